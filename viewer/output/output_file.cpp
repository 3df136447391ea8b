#include "output/output_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace ovra_view {

namespace {

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string error_text(int error) { return error != 0 ? std::strerror(error) : "cannot write the file"; }

// `path` with its symbolic links followed, as far as they lead: to a file, or to the name a new
// file would take. Fails only on a loop.
bool follow_links(std::string& path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
      return true;
    char target[PATH_MAX];
    const ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
    if (length <= 0)
      return true;
    const std::string to(target, static_cast<std::size_t>(length));
    path = to[0] == '/' ? to : folder_of(path) + "/" + to;
  }
  errno = ELOOP;
  return false;
}

// A hidden name beside `target` that no file has, for as long as it takes to rename it.
std::string hidden_name_beside(const std::string& target) {
  static std::mt19937_64 random{std::random_device{}()};
  constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string name = folder_of(target) + "/.ovra-view-";
  for (int i = 0; i < 12; ++i)
    name += letters[random() % (sizeof letters - 1)];
  return name;
}

// Gives the unnamed file open as `fd` the name `name`; fails with EEXIST where a file has it.
bool link_unnamed(int fd, const std::string& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// Names the unnamed file `fd` as `target`, replacing any file there; the error number, or 0.
int name_unnamed(int fd, const std::string& target) {
  if (link_unnamed(fd, target))
    return 0;
  // A file is there already: the whole new one takes its place in one rename.
  int error = errno;
  for (int tries = 0; error == EEXIST && tries < 100; ++tries) {
    const std::string hidden = hidden_name_beside(target);
    if (!link_unnamed(fd, hidden)) {
      error = errno;
      continue;
    }
    error = std::rename(hidden.c_str(), target.c_str()) == 0 ? 0 : errno;
    if (error != 0)
      ::unlink(hidden.c_str());
  }
  return error;
}

} // namespace

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard() {
  if (file_ != nullptr)
    std::fclose(file_);
  file_ = nullptr;
  if (!temporary_.empty())
    ::unlink(temporary_.c_str());
  temporary_.clear();
}

std::string OutputFile::open(const std::string& path) {
  discard();
  target_ = path;
  struct stat st {};
  // A device, a FIFO or /dev/stdout is written through its name as given, links and all.
  direct_ = stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
  if (direct_ && S_ISDIR(st.st_mode))
    return std::strerror(EISDIR);
  if (!direct_ && !follow_links(target_))
    return error_text(errno);
  int fd = -1;
  if (direct_) {
    fd = ::open(target_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  } else {
    // An unnamed file is named through /proc, which a bare chroot may lack.
    static const bool nameable = access("/proc/self/fd", F_OK) == 0;
    errno = EOPNOTSUPP;
    fd = nameable ? ::open(folder_of(target_).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666) : -1;
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
      // No unnamed files here: a hidden name, made private by mkstemp and opened up on success.
      std::string name = folder_of(target_) + "/.ovra-view-XXXXXX";
      fd = mkstemp(name.data());
      if (fd >= 0)
        temporary_ = name;
    }
  }
  if (fd < 0)
    return error_text(errno);
  file_ = fdopen(fd, "wb");
  if (file_ == nullptr) {
    const int error = errno;
    ::close(fd);
    discard();
    return error_text(error);
  }
  return {};
}

std::string OutputFile::flush_and_close() {
  errno = 0;
  const bool flushed = std::fflush(file_) == 0 && (direct_ || fsync(fileno(file_)) == 0);
  const int error = errno;
  if (!flushed) {
    discard();
    return error_text(error);
  }
  // mkstemp makes a hidden temporary private; a whole file is as readable as any the user makes.
  if (!temporary_.empty()) {
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fileno(file_), 0666 & ~mask);
  }
  return {};
}

std::string OutputFile::put_in_place() {
  if (file_ == nullptr)
    return "the file was not opened";
  if (std::string error = flush_and_close(); !error.empty())
    return error;
  int error = 0;
  if (!temporary_.empty()) {
    if (std::rename(temporary_.c_str(), target_.c_str()) == 0)
      temporary_.clear();
    else
      error = errno;
  } else if (!direct_) {
    error = name_unnamed(fileno(file_), target_);
  }
  const bool closed = std::fclose(file_) == 0;
  const int close_error = errno;
  file_ = nullptr;
  if (error == 0 && !closed)
    error = close_error != 0 ? close_error : EIO;
  if (error != 0) {
    discard();
    return error_text(error);
  }
  return {};
}

std::string OutputFile::put_in_place_numbered(const std::function<std::string(unsigned)>& name_of,
                                              std::string& placed) {
  if (file_ == nullptr)
    return "the file was not opened";
  if (std::string error = flush_and_close(); !error.empty())
    return error;
  // link() refuses an existing name, so two savers can never take the same N.
  for (unsigned n = 1; n < 1000000; ++n) {
    const std::string name = name_of(n);
    const bool linked =
        temporary_.empty() ? link_unnamed(fileno(file_), name) : ::link(temporary_.c_str(), name.c_str()) == 0;
    if (linked) {
      placed = name;
      discard();
      return {};
    }
    if (errno != EEXIST) {
      const int error = errno;
      discard();
      return error_text(error);
    }
  }
  discard();
  return "no free number";
}

std::string OutputFile::hand_over(Unnamed& unnamed) {
  unnamed = Unnamed{};
  if (file_ == nullptr || direct_)
    return "the file was not opened";
  if (std::string error = flush_and_close(); !error.empty())
    return error;
  if (!temporary_.empty()) {
    unnamed.temporary = temporary_;
    temporary_.clear(); // the receiver's now
  } else {
    unnamed.fd = fcntl(fileno(file_), F_DUPFD_CLOEXEC, 0);
    if (unnamed.fd < 0) {
      const int error = errno;
      discard();
      return error_text(error);
    }
  }
  discard();
  return {};
}

std::string OutputFile::put_in_place(Unnamed& unnamed, const std::string& path) {
  std::string target = path;
  int error = follow_links(target) ? 0 : errno;
  if (error == 0 && !unnamed.temporary.empty())
    error = std::rename(unnamed.temporary.c_str(), target.c_str()) == 0 ? 0 : errno;
  else if (error == 0)
    error = unnamed.fd >= 0 ? name_unnamed(unnamed.fd, target) : EBADF;
  if (error == 0)
    unnamed.temporary.clear();
  discard(unnamed);
  return error != 0 ? error_text(error) : std::string();
}

void OutputFile::discard(Unnamed& unnamed) {
  if (unnamed.fd >= 0)
    ::close(unnamed.fd);
  if (!unnamed.temporary.empty())
    ::unlink(unnamed.temporary.c_str());
  unnamed = Unnamed{};
}

std::string cannot_write(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : std::string(); // not opened: a FIFO would wait
  OutputFile probe;
  return probe.open(path); // dropped unnamed: nothing is left
}

} // namespace ovra_view
