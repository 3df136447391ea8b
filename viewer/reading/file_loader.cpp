#include "reading/file_loader.h"

#include "messages/process_end.h"
#include "messages/progress_bar.h"
#include "messages/stop_signals.h"
#include "output/whole_io.h"
#include "reading/mesh_reader.h"
#include "reading/reading_thread.h"
#include "reading/texture_images.h"
#include "scene/all_cores.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <initializer_list>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace ovra_view {

namespace {

using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's shadow and quarantine make a process several times larger, and its
// shadow needs an address space no limit can allow: only the resident watch applies.
constexpr bool limit_address_space = false;
constexpr std::uint64_t resident_factor = 4;
constexpr bool sanitized = true;
#else
constexpr bool limit_address_space = true;
constexpr std::uint64_t resident_factor = 1;
constexpr bool sanitized = false;
#endif

std::uint64_t page_size() { return static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)); }

// Field `field` of /proc/PID/statm (0: address space, 1: resident), in bytes; 0 if unreadable.
std::uint64_t statm_bytes(pid_t pid, int field) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/statm", static_cast<int>(pid));
  FILE* f = std::fopen(path, "r");
  if (f == nullptr)
    return 0;
  unsigned long long values[2] = {0, 0};
  const int read = std::fscanf(f, "%llu %llu", &values[0], &values[1]);
  std::fclose(f);
  return read == 2 ? values[field] * page_size() : 0;
}

// Tells how much of the arrays has been copied, over all of them.
class CopyProgress {
public:
  CopyProgress(std::function<void(double)> copied, std::uint64_t total) : copied_(std::move(copied)), total_(total) {}
  void add(std::size_t bytes) {
    done_ += bytes;
    if (copied_ && total_ > 0)
      copied_(static_cast<double>(std::min(done_, total_)) / static_cast<double>(total_));
  }

private:
  std::function<void(double)> copied_; // none: nothing is told
  std::uint64_t total_;
  std::uint64_t done_ = 0;
};

// Reads `bytes` at `offset` into `to`, a part on each core, and gives each part's pages in the
// file back as soon as it is copied, so that a big mesh is not held twice while it is taken.
// False when the file cannot be read.
bool copy_out(int fd, void* to, std::size_t bytes, off_t offset, CopyProgress& progress) {
  constexpr std::size_t part = 16u << 20;
  auto* data = static_cast<char*>(to);
  std::atomic<bool> failed{false};
  std::atomic<std::size_t> copied{0};
  std::size_t reported = 0;
  on_all_cores((bytes + part - 1) / part,
               [&](std::size_t i) {
                 const std::size_t done = i * part, n = std::min(part, bytes - done);
                 const off_t at = offset + static_cast<off_t>(done);
                 if (failed || !read_all_at(fd, data + done, n, at)) {
                   failed = true;
                   return;
                 }
                 fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, at, static_cast<off_t>(n)); // at best
                 copied += n;
               },
               [&] {
                 const std::size_t now = copied;
                 progress.add(now - reported);
                 reported = now;
               });
  progress.add(copied - reported);
  return !failed;
}

// Reads `count` values at `offset` into `values`, sized to them, as copy_out reads, their
// pages made present first. Throws bad_alloc when there is no memory for the values.
template <class T>
bool take_array(int fd, std::vector<T>& values, std::size_t count, off_t offset, CopyProgress& progress) {
  std::vector<T>().swap(values);
  values.reserve(count);
  make_present_on_all_cores(values.data(), count * sizeof(T));
  values.resize(count);
  return copy_out(fd, values.data(), count * sizeof(T), offset, progress);
}

// The colours, as take_array reads them; where the reading process wrote none, none: every
// vertex is the mesh's one colour, the default grey.
bool take_colors(int fd, const ResultHeader& header, std::vector<float>& colors, off_t offset, CopyProgress& progress) {
  if (header.color_floats > 0)
    return take_array(fd, colors, header.color_floats, offset, progress);
  std::vector<float>().swap(colors); // Mesh::one_color, the default grey, stands for them
  return true;
}

// The packed textures in the shared file, read in order as take_array reads: the images, most
// of the bytes, straight into their own storage.
class SharedPacking : public PackedSource {
public:
  SharedPacking(int fd, off_t at, std::uint64_t bytes) : fd_(fd), at_(at), left_(bytes) {}
  std::uint64_t left() const override { return left_; }
  void prepare(void* storage, std::uint64_t bytes) override {
    make_present_on_all_cores(storage, static_cast<std::size_t>(bytes));
  }
  bool read(void* out, std::uint64_t size) override {
    if (!copy_out(fd_, out, static_cast<std::size_t>(size), at_, progress_))
      return false;
    at_ += static_cast<off_t>(size);
    left_ -= size;
    return true;
  }

private:
  int fd_;
  off_t at_;
  std::uint64_t left_;
  CopyProgress progress_{{}, 0};
};

constexpr int shared_fd = 3;   // where the reading process finds the shared file
constexpr int answer_fd = 4;   // its socket to the viewer: the requests after the first, and the answers
constexpr int progress_fd = 5; // where the reading process writes its progress

// What the viewer asks of a reading process after the first file: the budget and the path
// here, the shared file, the messages' file and the progress pipe's end passed with it.
struct Request {
  std::uint64_t budget_bytes;
  char path[4096];
};
constexpr int request_fds = 3;

// The share of the progress bar that taking the arrays from the reading process stands for:
// copying them costs a small share of what reading and converting the file costs.
constexpr double take_share = 0.05;

// Passes the read's progress to the viewer through the pipe on progress_fd, in thousandths,
// each time that grows: two bytes a value, which a pipe writes whole, and at most a thousand
// of them, which the pipe holds even when the viewer never reads them, so that the reading
// process is never held up. Where nothing is open there, the writes fail unseen.
class ProgressPipe {
public:
  void operator()(double fraction) {
    const auto value = static_cast<std::uint16_t>(std::clamp(fraction, 0.0, 1.0) * 1000);
    if (value <= sent_)
      return;
    sent_ = value;
    [[maybe_unused]] const ssize_t n = ::write(progress_fd, &value, sizeof value);
  }

private:
  std::uint16_t sent_ = 0;
};

// The latest that the reading process has said of its progress, 0 to 1, or `last` when it has
// said nothing new. Values past the end or going back, which only a failing reading process
// could send, change nothing.
double reported_progress(int fd, double last) {
  std::uint16_t values[64];
  for (;;) {
    const ssize_t n = ::read(fd, values, sizeof values);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < static_cast<ssize_t>(sizeof values[0]))
      break;
    const double latest = values[static_cast<std::size_t>(n) / sizeof values[0] - 1] / 1000.0;
    last = std::max(last, std::min(latest, 1.0));
  }
  return last;
}

// The arrays written straight into the shared file, after the room for its header: the
// reading process holds no copy of its own.
class SharedSink : public ArraySink {
public:
  explicit SharedSink(int fd) : fd_(fd) {}
  ~SharedSink() override { unmap(); }
  // An all-grey mesh has no colours here: the viewer gives its vertices the grey (600 MB fewer
  // to write and take at 1e8 triangles).
  bool reserve(std::size_t vertex_floats, std::size_t index_room, std::size_t normal_floats, bool grey) override {
    unmap();
    vertex_floats_ = vertex_floats;
    color_floats_ = grey ? 0 : vertex_floats;
    normal_floats_ = normal_floats;
    bytes_ = sizeof(ResultHeader) + 4 * (vertex_floats + color_floats_ + normal_floats + index_room);
    if (ftruncate(fd_, static_cast<off_t>(bytes_)) != 0)
      return false;
    void* at = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (at == MAP_FAILED)
      return false;
    base_ = static_cast<char*>(at);
    return true;
  }
  float* vertices() override { return reinterpret_cast<float*>(base_ + sizeof(ResultHeader)); }
  float* colors() override { return color_floats_ > 0 ? vertices() + vertex_floats_ : nullptr; }
  float* normals() override { return normal_floats_ > 0 ? vertices() + vertex_floats_ + color_floats_ : nullptr; }
  unsigned* indices() override {
    return reinterpret_cast<unsigned*>(vertices() + vertex_floats_ + color_floats_ + normal_floats_);
  }
  void finish(std::size_t index_count) override { index_count_ = index_count; }

  std::size_t vertex_floats() const { return vertex_floats_; }
  std::size_t color_floats() const { return color_floats_; }
  std::size_t normal_floats() const { return normal_floats_; }
  std::size_t index_count() const { return index_count_; }
  // Where the arrays end once closed with them, in bytes from the file's start.
  std::size_t arrays_end() const {
    return sizeof(ResultHeader) + 4 * (vertex_floats_ + color_floats_ + normal_floats_ + index_count_);
  }
  // Unmaps the arrays and cuts the file to the header and what was written.
  bool close(bool keep_arrays) {
    unmap();
    const std::size_t size =
        sizeof(ResultHeader) + (keep_arrays ? 4 * (vertex_floats_ + color_floats_ + normal_floats_ + index_count_) : 0);
    return ftruncate(fd_, static_cast<off_t>(size)) == 0;
  }

private:
  void unmap() {
    if (base_ != nullptr)
      munmap(base_, bytes_);
    base_ = nullptr;
  }
  int fd_;
  char* base_ = nullptr;
  std::size_t bytes_ = 0;
  std::size_t vertex_floats_ = 0;
  std::size_t color_floats_ = 0;
  std::size_t normal_floats_ = 0;
  std::size_t index_count_ = 0;
};

// Writes the packed textures at `at`, after the arrays and the opacities.
bool write_textures(int shared, const PackedTextures& textures, off_t at) {
  for (const auto& [data, size] : textures.pieces) {
    if (size > 0 && !write_all_at(shared, data, size, at))
      return false;
    at += static_cast<off_t>(size);
  }
  return true;
}

// The opacities, which the conversion keeps beside the sink's arrays, after the indices.
bool write_alphas(int shared, const SharedSink& sink, const ReadResult& r, const ResultHeader& header) {
  return header.alpha_floats == 0 ||
         write_all_at(shared, r.mesh.alphas.data(), 4 * r.mesh.alphas.size(), static_cast<off_t>(sink.arrays_end()));
}

// Reads the file and leaves the result in `shared`; returns the reading process's status. The
// address space allowed is set for each file, within the hard limit, from what the process
// holds as it starts on it.
// The metadata lines, bounded again and each ended by a newline, as far as they fit whole.
void put_metadata(const std::vector<std::string>& lines, ResultHeader& header) {
  std::string joined;
  for (std::size_t i = 0; i < lines.size() && i < metadata_lines; ++i) {
    const std::string line = bounded_metadata_line(lines[i]) + "\n";
    if (joined.size() + line.size() >= sizeof header.metadata)
      break;
    joined += line;
  }
  std::memcpy(header.metadata, joined.c_str(), joined.size() + 1);
}

// The lines back from the header, which the reading process may have left in any state: read
// up to its end whatever it holds, and bounded again.
std::vector<std::string> take_metadata(const ResultHeader& header) {
  const std::string held(header.metadata, strnlen(header.metadata, sizeof header.metadata));
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < held.size() && lines.size() < metadata_lines;) {
    const std::size_t end = std::min(held.find('\n', at), held.size());
    lines.push_back(bounded_metadata_line(held.substr(at, end - at)));
    at = end + 1;
  }
  return lines;
}

int read_into(const std::string& path, int shared, std::uint64_t budget_bytes) {
  if (limit_address_space) {
    rlimit rl{};
    getrlimit(RLIMIT_AS, &rl);
    rl.rlim_cur = std::min(static_cast<rlim_t>(statm_bytes(getpid(), 0) + budget_bytes), rl.rlim_max);
    setrlimit(RLIMIT_AS, &rl);
  }
  SharedSink sink(shared);
  const ReadResult r = read_mesh_file(path, sink, ProgressPipe());
  ResultHeader header{};
  header.magic = result_magic;
  header.ok = r.ok;
  header.out_of_memory = r.out_of_memory;
  header.primitive = static_cast<std::uint32_t>(r.mesh.primitive);
  header.vertex_floats = r.ok ? sink.vertex_floats() : 0;
  header.color_floats = r.ok ? sink.color_floats() : 0;
  header.index_count = r.ok ? sink.index_count() : 0;
  header.bad_faces = r.bad_faces;
  header.normal_floats = r.ok ? sink.normal_floats() : 0;
  header.up_axis = static_cast<std::uint32_t>(r.mesh.file_up_axis + 1);
  header.up_negative = r.mesh.file_up_sign < 0;
  std::snprintf(header.error, sizeof header.error, "%s", r.error.c_str());
  header.alpha_floats = r.ok ? r.mesh.alphas.size() : 0;
  put_metadata(r.mesh.file_metadata, header);
  bool written = sink.close(r.ok) && write_alphas(shared, sink, r, header);
  if (written && r.ok) {
    const PackedTextures textures = pack_textures(r.mesh);
    header.texture_bytes = textures.bytes;
    written = write_textures(shared, textures, static_cast<off_t>(sink.arrays_end() + 4 * header.alpha_floats));
  }
  written = written && write_all_at(shared, &header, sizeof header, 0);
  return written ? 0 : 3;
}

// The next request on the socket, its descriptors put in place; false when the viewer has
// closed its end or sent something else.
bool next_request(std::string& path, std::uint64_t& budget_bytes) {
  Request request{};
  iovec io{&request, sizeof request};
  alignas(cmsghdr) char control[CMSG_SPACE(request_fds * sizeof(int))];
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t n;
  do
    n = recvmsg(answer_fd, &message, MSG_CMSG_CLOEXEC);
  while (n < 0 && errno == EINTR);
  const cmsghdr* c = CMSG_FIRSTHDR(&message);
  if (n != static_cast<ssize_t>(sizeof request) || c == nullptr || c->cmsg_type != SCM_RIGHTS ||
      c->cmsg_len != CMSG_LEN(request_fds * sizeof(int)))
    return false;
  int fds[request_fds];
  std::memcpy(fds, CMSG_DATA(c), sizeof fds);
  const int targets[request_fds] = {shared_fd, STDERR_FILENO, progress_fd};
  for (int i = 0; i < request_fds; ++i) {
    dup2(fds[i], targets[i]);
    ::close(fds[i]);
  }
  request.path[sizeof request.path - 1] = '\0';
  path = request.path;
  budget_bytes = request.budget_bytes;
  return true;
}

// Lets go of what the viewer gave for a file and says how its reading ended.
bool answer(int status) {
  static const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  // The numbers stay taken, so that the next request's descriptors arrive above them.
  for (const int fd : {shared_fd, progress_fd, STDERR_FILENO})
    dup2(null, fd);
  const std::int32_t value = status;
  return send(answer_fd, &value, sizeof value, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof value);
}

std::string signal_reason(int signal) {
  const char* name = sigabbrev_np(signal);
  return std::string("the reader failed (") + (name ? std::string("SIG") + name : std::to_string(signal)) + ")";
}

// Why the file cannot be read at all, before any reading; empty when it can be.
std::string check_file(const std::string& path, std::uint64_t& size) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0)
    return std::strerror(errno);
  if (S_ISDIR(st.st_mode))
    return std::strerror(EISDIR);
  if (!S_ISREG(st.st_mode))
    return "not a regular file";
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return std::strerror(errno);
  ::close(fd);
  if (st.st_size == 0)
    return "the file is empty";
  size = static_cast<std::uint64_t>(st.st_size);
  return {};
}

// The descriptor moved above the numbers the reading process is given (2 to 5), so that
// putting one in place in the reading process cannot overwrite another still to be placed.
int above_child_numbers(int fd) {
  if (fd < 0 || fd > progress_fd)
    return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, progress_fd + 1);
  ::close(fd);
  return moved;
}

// The reading process's environment: the viewer's own. Under AddressSanitizer, whose handler
// would turn a crash inside the uninstrumented format library into a report and status 1, the
// crash signals are left to end the reading process, as they do in a normal build; its checks
// on the viewer's own code still report.
std::vector<std::string> reader_environment() {
  std::vector<std::string> environment;
  bool asan_options = false;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    if (sanitized && entry.rfind("ASAN_OPTIONS=", 0) == 0) {
      entry += ":handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_abort=0";
      asan_options = true;
    }
    environment.push_back(std::move(entry));
  }
  if (sanitized && !asan_options)
    environment.emplace_back("ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_abort=0");
  return environment;
}

// The start of what the reading process wrote to its error output.
std::string messages_of(int fd) {
  std::string text(64 << 10, '\0');
  const ssize_t n = pread(fd, text.data(), text.size(), 0);
  text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return text;
}

// A reading process between files, and the viewer's end of its socket.
struct ReadingProcess {
  pid_t pid = -1;
  int socket = -1;
};

// The reading process that served the last file, kept for the next one (see keep_reader).
ReadingProcess kept_reader;

// Ends a reading process and reaps it: one that has answered, and waits for a request, ends
// of itself once its socket closes; `at_once`, it is killed however far it is.
void end_process(ReadingProcess process, bool at_once = true) {
  if (process.pid <= 0)
    return;
  ::close(process.socket);
  if (at_once)
    kill(process.pid, SIGKILL);
  while (waitpid(process.pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

bool send_request(int socket, const std::string& path, std::uint64_t budget_bytes,
                  const std::array<int, request_fds>& fds) {
  Request request{};
  if (path.size() >= sizeof request.path)
    return false;
  request.budget_bytes = budget_bytes;
  std::memcpy(request.path, path.c_str(), path.size() + 1);
  iovec io{&request, sizeof request};
  alignas(cmsghdr) char control[CMSG_SPACE(request_fds * sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&message);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(request_fds * sizeof(int));
  std::memcpy(CMSG_DATA(c), fds.data(), request_fds * sizeof(int));
  ssize_t n;
  do
    n = sendmsg(socket, &message, MSG_NOSIGNAL);
  while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof request);
}

} // namespace

const char* const reader_flag = "--read-mesh-for-the-viewer";

void run_reader(int argc, char** argv) {
  if (argc != 4)
    _exit(2);
  // The first file is named on the command line, the others come as requests, until the viewer
  // closes its end. _exit: nothing of this process's own needs tidying, and the exit handlers
  // would shut SDL.
  // The format library's buffers of a few megabytes a file (OBJ's is 16 MB) are taken from
  // pages kept from the file before rather than from fresh ones, which cost more to fault in
  // than to read a small file; at most 64 MB lie unused between files.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  std::string path = argv[2];
  std::uint64_t budget = std::strtoull(argv[3], nullptr, 10);
  // The viewer waits for this process's end before it goes on: it hears of it before the memory
  // of the file's read is freed.
  do
    if (!answer(read_into(path, shared_fd, budget)))
      end_process_leaving_teardown(0);
  while (next_request(path, budget));
  end_process_leaving_teardown(0);
}

namespace {

// Reads the header of the shared file and checks every size it gives against the file's own;
// says why the result cannot be taken ("the reader failed", or the reading process's own
// reason), or nothing.
std::string header_problem(int shared, ResultHeader& header) {
  struct stat st {};
  if (fstat(shared, &st) != 0 || static_cast<std::size_t>(st.st_size) < sizeof header ||
      !read_all_at(shared, &header, sizeof header, 0) || header.magic != result_magic)
    return "the reader failed";
  header.error[sizeof header.error - 1] = '\0';
  if (!header.ok)
    return header.out_of_memory ? "too large for memory" : header.error;
  const std::uint64_t limit = static_cast<std::uint64_t>(st.st_size) / 4;
  const bool sizes_fit =
      header.vertex_floats <= limit && header.color_floats <= limit && header.index_count <= limit &&
      header.normal_floats <= limit && header.alpha_floats <= limit &&
      header.texture_bytes <= static_cast<std::uint64_t>(st.st_size) &&
      sizeof header +
              4 * (header.vertex_floats + header.color_floats + header.normal_floats + header.index_count +
                   header.alpha_floats) +
              header.texture_bytes ==
          static_cast<std::uint64_t>(st.st_size) &&
      (header.alpha_floats == 0 || 3 * header.alpha_floats == header.vertex_floats) && header.vertex_floats % 3 == 0 &&
      (header.color_floats == 0 || header.color_floats == header.vertex_floats) &&
      (header.normal_floats == 0 || header.normal_floats == header.vertex_floats) && header.up_axis <= 3 &&
      header.up_negative <= 1 && header.primitive <= static_cast<std::uint32_t>(Primitive::points);
  return sizes_fit ? std::string() : "the reader failed";
}

MeshCounts counts_of(const ResultHeader& header) {
  const auto primitive = static_cast<Primitive>(header.primitive);
  const std::uint64_t corners = primitive == Primitive::triangles ? 3 : (primitive == Primitive::lines ? 2 : 1);
  const std::uint64_t vertices = header.vertex_floats / 3;
  return {vertices, primitive == Primitive::points ? vertices : header.index_count / corners, primitive,
          header.normal_floats > 0, header.texture_bytes};
}

// Copies the arrays the header announces into `mesh`, in the order the reading process wrote
// them: vertices, colours, normals, indices; false when the file cannot be read. Throws
// bad_alloc when there is no memory for them.
bool take_arrays(int shared, const ResultHeader& header, Mesh& mesh, const std::function<void(double)>& copied) {
  const off_t at = sizeof header;
  const off_t normals_at = at + static_cast<off_t>(4 * (header.vertex_floats + header.color_floats));
  CopyProgress progress(copied, 4 * (header.vertex_floats + header.color_floats + header.normal_floats +
                                     header.index_count + header.alpha_floats));
  return take_array(shared, mesh.vertices, header.vertex_floats, at, progress) &&
         take_colors(shared, header, mesh.colors, at + static_cast<off_t>(4 * header.vertex_floats), progress) &&
         take_array(shared, mesh.normals, header.normal_floats, normals_at, progress) &&
         take_array(shared, mesh.indices, header.index_count, normals_at + static_cast<off_t>(4 * header.normal_floats),
                    progress) &&
         take_array(shared, mesh.alphas, header.alpha_floats,
                    normals_at + static_cast<off_t>(4 * (header.normal_floats + header.index_count)), progress);
}

// Takes the textures packed after the arrays and the opacities into `mesh`; false when they are not a packing
// for it. Throws bad_alloc when there is no memory for them.
bool take_textures(int shared, const ResultHeader& header, Mesh& mesh) {
  if (header.texture_bytes == 0)
    return true;
  const off_t at = static_cast<off_t>(sizeof header + 4 * (header.vertex_floats + header.color_floats +
                                                            header.normal_floats + header.index_count +
                                                            header.alpha_floats));
  SharedPacking packing(shared, at, header.texture_bytes);
  return unpack_textures(packing, mesh);
}

// Whether every index names a vertex the mesh holds: the largest of each piece of the indices,
// on every core (1.2 GB of them at 1e8 triangles).
bool indices_in_range(const Mesh& mesh) {
  const std::size_t vertices = mesh.vertex_count(), count = mesh.indices.size();
  constexpr std::size_t piece = std::size_t{1} << 20;
  std::atomic<bool> outside{false};
  on_all_cores((count + piece - 1) / piece, [&](std::size_t i) {
    const unsigned* first = mesh.indices.data() + i * piece;
    const unsigned* last = mesh.indices.data() + std::min(count, (i + 1) * piece);
    unsigned largest = 0;
    for (const unsigned* index = first; index != last; ++index)
      largest = std::max(largest, *index);
    if (largest >= vertices)
      outside.store(true, std::memory_order_relaxed);
  });
  return !outside.load();
}

LoadResult refused(std::string reason) {
  LoadResult result;
  result.reason = std::move(reason);
  return result;
}

} // namespace

LoadResult take_result(int shared, const Admission& admit, const std::function<void(double)>& copied) {
  ResultHeader header{};
  if (std::string problem = header_problem(shared, header); !problem.empty())
    return refused(std::move(problem));
  if (admit)
    if (std::string refusal = admit(counts_of(header)); !refusal.empty())
      return refused(std::move(refusal));
  LoadResult result;
  result.mesh.primitive = static_cast<Primitive>(header.primitive);
  result.mesh.file_up_axis = static_cast<int>(header.up_axis) - 1;
  result.mesh.file_up_sign = header.up_negative != 0 ? -1 : 1;
  result.mesh.file_metadata = take_metadata(header);
  try {
    if (!take_arrays(shared, header, result.mesh, copied) || !indices_in_range(result.mesh) ||
        !take_textures(shared, header, result.mesh))
      return refused("the reader failed");
  } catch (const std::bad_alloc&) {
    return refused("too large for memory");
  }
  result.bad_faces = header.bad_faces;
  result.ok = true;
  return result;
}

ReadBudget read_budget(std::uint64_t file_size) {
  const std::uint64_t machine = static_cast<std::uint64_t>(sysconf(_SC_PHYS_PAGES)) * page_size();
  ReadBudget budget;
  budget.memory_bytes = (256ull << 20) + 64 * file_size;
  if (machine > 0 && budget.memory_bytes > machine / 4 * 3)
    budget.memory_bytes = machine / 4 * 3;
  budget.seconds = 10 + static_cast<double>(file_size) / (4 << 20);
  return budget;
}

namespace {

// Why `path` is refused before any reading: it cannot be read at all, or the counts its header
// claims are not admitted; empty when reading can start. Gives the file's size.
std::string refusal_before_reading(const std::string& path, const Admission& admit, std::uint64_t& size) {
  std::string refusal = check_file(path, size);
  if (refusal.empty())
    refusal = stl_refusal(path);
  MeshCounts claimed;
  if (refusal.empty() && admit && counts_from_header(path, claimed))
    refusal = admit(claimed);
  return refusal;
}

void close_all(std::initializer_list<int> fds) {
  for (int fd : fds)
    if (fd >= 0)
      ::close(fd);
}

std::string cannot_start(int error) { return std::string("cannot start the reader: ") + std::strerror(error); }

// What a read gives the reading process: the shared file, the file for its messages, and the
// progress pipe, all above the numbers it is given.
struct ReaderFiles {
  int shared = -1;
  int messages = -1;
  int progress_read = -1;  // the viewer's end
  int progress_write = -1; // the reading process's end, closed here once it is passed on
};

// Opens a read's files; 0, or the error, with none left open, when one cannot be opened.
int open_reader_files(ReaderFiles& files) {
  files.shared = above_child_numbers(memfd_create("ovra-view-mesh", MFD_CLOEXEC));
  // What the format library writes (an assertion's text before it aborts) is kept apart, so
  // that the viewer's refusal stays one line.
  files.messages = above_child_numbers(memfd_create("ovra-view-reader-messages", MFD_CLOEXEC));
  // Neither end ever waits: the viewer looks at what is there, and the reading process writes
  // too little to fill the pipe.
  int progress[2] = {-1, -1};
  if (pipe2(progress, O_CLOEXEC | O_NONBLOCK) == 0) {
    files.progress_read = above_child_numbers(progress[0]);
    files.progress_write = above_child_numbers(progress[1]);
  }
  if (files.shared >= 0 && files.messages >= 0 && files.progress_read >= 0 && files.progress_write >= 0)
    return 0;
  const int error = errno;
  close_all({files.shared, files.messages, files.progress_read, files.progress_write});
  return error;
}

// The reading process, started as the viewer's own program again with the read's files in
// place and `socket` as its end of the socket; -1, with `error` set, when it cannot start.
pid_t spawn_reader(const std::string& path, std::uint64_t budget_bytes, const ReaderFiles& files, int socket,
                   int& error) {
  // A new program rather than a bare fork: the viewer has threads by now (SDL's, the
  // renderer's), and a forked copy could inherit a lock one of them held, as AddressSanitizer's
  // allocator lock was seen to be, and hang.
  const std::string self = running_program_path();
  error = ENOENT;
  if (self.empty())
    return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, files.messages, STDERR_FILENO);
  posix_spawn_file_actions_adddup2(&actions, files.shared, shared_fd);
  posix_spawn_file_actions_adddup2(&actions, socket, answer_fd);
  posix_spawn_file_actions_adddup2(&actions, files.progress_write, progress_fd);
  const std::string budget_text = std::to_string(budget_bytes);
  const char* argv[] = {self.c_str(), reader_flag, path.c_str(), budget_text.c_str(), nullptr};
  std::vector<std::string> environment = reader_environment();
  std::vector<char*> envp;
  for (std::string& e : environment)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t child = -1;
  error = posix_spawn(&child, self.c_str(), &actions, nullptr, const_cast<char**>(argv), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? child : -1;
}

void reading_in(PendingRead& pending, ReadingProcess process) {
  pending.child = process.pid;
  pending.done = process.socket;
  pending.resident_limit = statm_bytes(process.pid, 1) + resident_factor * pending.budget.memory_bytes;
}

// Hands the read to the reading process kept from the last file; false when there is none, or
// it has gone meanwhile (it is then let go).
bool read_in_kept_reader(PendingRead& pending, const ReaderFiles& files) {
  const ReadingProcess kept = std::exchange(kept_reader, ReadingProcess{});
  if (kept.pid <= 0)
    return false;
  if (!send_request(kept.socket, pending.path, pending.budget.memory_bytes,
                    {files.shared, files.messages, files.progress_write})) {
    end_process(kept);
    return false;
  }
  reading_in(pending, kept);
  return true;
}

// Starts a new reading process for the read; false, with `pending.refusal` saying why, when
// it cannot start.
bool read_in_new_reader(PendingRead& pending, const ReaderFiles& files) {
  int sockets[2] = {-1, -1}; // the viewer's end is readable once the reading process answers or ends
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) == 0) {
    sockets[0] = above_child_numbers(sockets[0]);
    sockets[1] = above_child_numbers(sockets[1]);
  }
  if (sockets[0] < 0 || sockets[1] < 0) {
    pending.refusal = cannot_start(errno);
    close_all({sockets[0], sockets[1]});
    return false;
  }
  int error = 0;
  const pid_t child = spawn_reader(pending.path, pending.budget.memory_bytes, files, sockets[1], error);
  ::close(sockets[1]);
  if (child < 0) {
    pending.refusal = cannot_start(error);
    ::close(sockets[0]);
    return false;
  }
  reading_in(pending, {child, sockets[0]});
  return true;
}

// Hands the read to a reading process, the one kept from the last file or a new one;
// `pending.refusal` says why when none can start.
void read_in_process(PendingRead& pending) {
  ReaderFiles files;
  if (const int error = open_reader_files(files); error != 0) {
    pending.refusal = cannot_start(error);
    return;
  }
  if (!read_in_kept_reader(pending, files) && !read_in_new_reader(pending, files)) {
    close_all({files.shared, files.messages, files.progress_read, files.progress_write});
    return;
  }
  ::close(files.progress_write);
  pending.shared = files.shared;
  pending.messages = files.messages;
  pending.progress = files.progress_read;
}

// Hands a PLY or STL file to the readers of our own in a thread; false when it is not one, or
// no thread can be had (a reading process then reads it).
bool read_in_thread(PendingRead& pending) {
  if (!is_scan_file(pending.path))
    return false;
  try {
    pending.thread = std::make_shared<ReadingThread>(pending.path, pending.budget.memory_bytes);
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

} // namespace

PendingRead start_reading(const std::string& path, Admission admit) {
  PendingRead pending;
  pending.start = Clock::now();
  pending.path = path;
  pending.admit = std::move(admit);
  std::uint64_t size = 0;
  pending.refusal = refusal_before_reading(path, pending.admit, size);
  if (!pending.refusal.empty())
    return pending;
  pending.budget = read_budget(size);
  if (!read_in_thread(pending))
    read_in_process(pending);
  return pending;
}

bool read_under_way(const PendingRead& pending) { return pending.thread != nullptr || pending.child > 0; }

int read_end_fd(const PendingRead& pending) {
  if (pending.thread)
    return pending.thread->fd();
  return pending.child > 0 ? pending.done : -1;
}

bool read_has_ended(PendingRead& pending) {
  if (pending.thread) {
    if (!pending.thread->ended())
      return false;
    if (!pending.stopped.empty())
      return true;
    // Whether the readers leave the file to the format library is known only at their end.
    if (!pending.thread->left_to_library())
      return true;
    pending.thread.reset();
    read_in_process(pending);
  }
  if (pending.child < 0)
    return true; // refused before any reading process started
  pollfd p{pending.done, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

void stop_reading(PendingRead& pending) {
  if (pending.thread)
    pending.thread->cancel();
  else if (pending.child > 0)
    kill(pending.child, SIGKILL);
  if (read_under_way(pending))
    finish_reading(pending); // waits for the thread, or reaps the reading process and closes its descriptors
  pending = PendingRead{};
}

void end_kept_reader() { end_process(std::exchange(kept_reader, ReadingProcess{}), false); }

bool enforce_budget(PendingRead& pending) {
  if (!read_under_way(pending) || !pending.stopped.empty())
    return false;
  const double elapsed = std::chrono::duration<double>(Clock::now() - pending.start).count();
  if (elapsed > pending.budget.seconds)
    pending.stopped = "took longer than " + std::to_string(static_cast<int>(pending.budget.seconds)) + " s to read";
  else if (!pending.thread && statm_bytes(pending.child, 1) > pending.resident_limit)
    pending.stopped = "too large for memory";
  if (pending.stopped.empty())
    return false;
  if (pending.thread)
    pending.thread->cancel();
  else
    kill(pending.child, SIGKILL);
  return true;
}

namespace {

// Waits until the reading process has answered or ended, a signal asks the run to stop, or a
// budget is over (pending.stopped then says why). With a bar, shows the progress meanwhile.
void wait_for_reader(PendingRead& pending, std::optional<ProgressBar>& bar, double& reader_progress) {
  for (;;) {
    pollfd p[2] = {{pending.done, POLLIN, 0}, {stop_fd(), POLLIN, 0}};
    if (poll(p, 2, 10) > 0 && p[0].revents != 0)
      return; // the reading process has ended
    // A run asked to stop ends its read with it.
    if (stop_signal() != 0) {
      pending.stopped = "stopped by a signal";
      kill(pending.child, SIGKILL);
      return;
    }
    if (enforce_budget(pending))
      return;
    if (bar) {
      reader_progress = reported_progress(pending.progress, reader_progress);
      bar->show((1 - take_share) * reader_progress);
    }
  }
}

// Ends a reading process that was stopped, ended before answering, or failed to write its
// result (this process serves no other file), and says why the read failed.
std::string end_failed_reader(PendingRead& pending, bool answer_came) {
  int status = 0;
  if (!pending.stopped.empty() || answer_came)
    kill(pending.child, SIGKILL);
  while (waitpid(pending.child, &status, 0) < 0 && errno == EINTR) {
  }
  ::close(pending.done);
  if (!pending.stopped.empty())
    return pending.stopped;
  if (!answer_came && WIFSIGNALED(status))
    return signal_reason(WTERMSIG(status));
  return "the reader failed";
}

// Takes the result of a reading process that answered, the bar, if any, showing the copy's
// progress after the reading's.
LoadResult take_answered_result(const PendingRead& pending, std::optional<ProgressBar>& bar, double reader_progress) {
  if (!bar)
    return take_result(pending.shared, pending.admit);
  reader_progress = reported_progress(pending.progress, reader_progress);
  bar->show((1 - take_share) * reader_progress);
  return take_result(pending.shared, pending.admit,
                     [&](double copied) { bar->show((1 - take_share) * reader_progress + take_share * copied); });
}

// The process that read the file serves the next one only when asked to, and only after a
// file it read: after one it failed on, a fresh one serves the rest.
void keep_or_end(ReadingProcess process, const PendingRead& pending, bool file_read) {
  if (pending.keep_reader && file_read && kept_reader.pid < 0)
    kept_reader = process;
  else
    end_process(process, false);
}

// Lets go of the read's files, keeping what the reading process wrote to its error output.
void release_files(PendingRead& pending, LoadResult& result) {
  ::close(pending.shared);
  ::close(pending.progress);
  result.reader_messages = messages_of(pending.messages);
  ::close(pending.messages);
  pending.child = -1;
}

} // namespace

namespace {

// The result of the readers in the thread as the viewer takes it: the counts put to the
// admission first. The readers' own checks hold every index within the vertices.
LoadResult taken_from_thread(std::optional<ReadResult> read, const Admission& admit) {
  if (!read->ok)
    return refused(read->out_of_memory ? "too large for memory" : read->error);
  const Mesh& mesh = read->mesh;
  if (admit)
    if (std::string refusal =
            admit({mesh.vertex_count(), mesh.primitive_count(), mesh.primitive, !mesh.normals.empty(), 0});
        !refusal.empty())
      return refused(std::move(refusal));
  LoadResult result;
  result.mesh = std::move(read->mesh);
  result.bad_faces = read->bad_faces;
  result.ok = true;
  return result;
}

// Waits for the read in the thread, within its time budget, showing its progress on the bar if
// there is one, and takes its result; empty when the readers leave the file to the format
// library.
std::optional<LoadResult> finish_in_thread(PendingRead& pending, std::optional<ProgressBar>& bar) {
  ReadingThread& thread = *pending.thread;
  for (;;) {
    // A run asked to stop ends its read with it.
    if (stop_signal() != 0 && pending.stopped.empty()) {
      pending.stopped = "stopped by a signal";
      thread.cancel();
    }
    enforce_budget(pending);
    if (!pending.stopped.empty() || thread.ended())
      break;
    pollfd p[2] = {{thread.fd(), POLLIN, 0}, {stop_fd(), POLLIN, 0}};
    poll(p, 2, 10);
    if (bar)
      bar->show(thread.progress());
  }
  const bool cancelled = thread.cancelled();
  std::optional<ReadResult> read = thread.take();
  pending.thread.reset();
  if (!pending.stopped.empty())
    return refused(pending.stopped);
  if (cancelled)
    return refused("stopped");
  if (!read)
    return std::nullopt;
  return taken_from_thread(std::move(read), pending.admit);
}

// Waits for the reading process, within the budgets, and takes its result.
LoadResult finish_in_process(PendingRead& pending, std::optional<ProgressBar>& bar) {
  double reader_progress = 0;
  wait_for_reader(pending, bar, reader_progress);
  std::int32_t answered = -1;
  const bool answer_came =
      pending.stopped.empty() && recv(pending.done, &answered, sizeof answered, MSG_DONTWAIT) == sizeof answered;
  LoadResult result;
  if (!answer_came || answered != 0) {
    result = refused(end_failed_reader(pending, answer_came));
  } else {
    result = take_answered_result(pending, bar, reader_progress);
    keep_or_end({pending.child, pending.done}, pending, result.ok);
  }
  release_files(pending, result);
  return result;
}

} // namespace

LoadResult finish_reading(PendingRead& pending, ShowProgress show) {
  if (!read_under_way(pending))
    return refused(pending.refusal.empty() ? "the reader was not started" : pending.refusal);
  // The bar's time runs from the start of the wait: a read that went on ahead while the user
  // looked at another file shows one only if it keeps the user waiting.
  std::optional<ProgressBar> bar;
  if (show == ShowProgress::on_terminal)
    bar.emplace(pending.path);
  std::optional<LoadResult> in_thread;
  if (pending.thread) {
    in_thread = finish_in_thread(pending, bar);
    if (!in_thread)
      read_in_process(pending); // the budgets run on from the start
  }
  LoadResult result;
  if (in_thread)
    result = std::move(*in_thread);
  else if (pending.child < 0)
    result = refused(pending.refusal.empty() ? "the reader was not started" : pending.refusal);
  else
    result = finish_in_process(pending, bar);
  // Whatever follows (the file's line if it failed) starts at the line's first column.
  if (bar)
    bar->erase();
  if (result.ok && result.mesh.primitive_count() == 0)
    result = refused("holds no geometry");
  result.seconds = std::chrono::duration<double>(Clock::now() - pending.start).count();
  return result;
}

std::string running_program_path() {
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

LoadResult load_mesh_file(const std::string& path) {
  PendingRead pending = start_reading(path);
  return finish_reading(pending);
}

} // namespace ovra_view
