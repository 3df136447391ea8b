#include "batch_jobs.h"

#include "batch_order.h"
#include "messages/report.h"
#include "messages/stop_signals.h"
#include "output/output_file.h"
#include "output/png_file.h"
#include "output/whole_io.h"
#include "reading/file_loader.h"
#include "reading/file_sequence.h"
#include "window/viewer_window.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <optional>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ovra_view {

const char* const batch_worker_flag = "--render-batch-for-the-viewer";

namespace {

using Clock = std::chrono::steady_clock;

constexpr int paths_fd = 3;    // the worker's list of the batch's files, each ended by a NUL
constexpr int requests_fd = 4; // the numbers of the files it is to render, 4 bytes each
constexpr int answers_fd = 5;  // its answers, one a file, in the order asked

// What a worker says of a file: why it could not be drawn, or the stem and its PNG, written
// whole and unnamed in the folder (or why that could not be written), and what it printed. The
// picture comes as a descriptor passed along with the answer, so that no named temporary is
// ever left by a run that is killed; where the folder's file system has no unnamed files, as
// the hidden name it was written under.
struct Answer {
  std::uint32_t index = 0;
  double read_seconds = 0;
  double draw_seconds = 0;
  std::string refusal;
  std::string stem;
  OutputFile::Unnamed picture;
  std::string save_error;
  std::string messages;
};

template <class T> void put(std::string& out, const T& value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}
void put_text(std::string& out, const std::string& text) {
  put(out, static_cast<std::uint32_t>(text.size()));
  out += text;
}
template <class T> bool get(const std::string& in, std::size_t& at, T& value) {
  if (in.size() - at < sizeof value)
    return false;
  std::memcpy(&value, in.data() + at, sizeof value);
  at += sizeof value;
  return true;
}
bool get_text(const std::string& in, std::size_t& at, std::string& text) {
  std::uint32_t size = 0;
  if (!get(in, at, size) || in.size() - at < size)
    return false;
  text.assign(in, at, size);
  at += size;
  return true;
}

// The answer's bytes in one message, the picture's descriptor (if any) riding on its first.
bool send_answer(const Answer& a) {
  std::string body;
  put(body, a.index);
  put(body, a.read_seconds);
  put(body, a.draw_seconds);
  for (const std::string* text : {&a.refusal, &a.stem, &a.picture.temporary, &a.save_error, &a.messages})
    put_text(body, *text);
  std::string frame;
  put(frame, static_cast<std::uint32_t>(body.size()));
  frame += body;
  iovec io{frame.data(), frame.size()};
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (a.picture.fd >= 0) {
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &a.picture.fd, sizeof(int));
  }
  ssize_t n = -1;
  do
    n = sendmsg(answers_fd, &message, MSG_NOSIGNAL);
  while (n < 0 && errno == EINTR);
  return n >= 0 && write_all(answers_fd, frame.data() + n, frame.size() - static_cast<std::size_t>(n));
}

// Reads the answer's size with the descriptor that may ride on it, then the rest.
bool receive_answer(int fd, Answer& a) {
  std::uint32_t size = 0;
  iovec io{&size, sizeof size};
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t n = -1;
  do
    n = recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
  while (n < 0 && errno == EINTR);
  if (n <= 0)
    return false;
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c))
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len == CMSG_LEN(sizeof(int)))
      std::memcpy(&a.picture.fd, CMSG_DATA(c), sizeof(int));
  if (!read_all(fd, reinterpret_cast<char*>(&size) + n, sizeof size - static_cast<std::size_t>(n)) ||
      size > (64u << 20))
    return false;
  std::string body(size, '\0');
  if (!read_all(fd, body.data(), size))
    return false;
  std::size_t at = 0;
  return get(body, at, a.index) && get(body, at, a.read_seconds) && get(body, at, a.draw_seconds) &&
         get_text(body, at, a.refusal) && get_text(body, at, a.stem) && get_text(body, at, a.picture.temporary) &&
         get_text(body, at, a.save_error) && get_text(body, at, a.messages) && at == body.size();
}

// The numbers waiting on the requests, into `queue`: with `wait`, at least one. False at the
// end of the requests, or when a stop signal interrupts the wait.
bool take_requests(std::deque<std::uint32_t>& queue, bool wait) {
  if (!wait) {
    pollfd p{requests_fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || (p.revents & POLLIN) == 0)
      return true;
  }
  std::uint32_t index = 0;
  if (!read_all(requests_fd, reinterpret_cast<char*>(&index), sizeof index))
    return false;
  queue.push_back(index);
  return take_requests(queue, false);
}

std::vector<std::string> paths_of_list() {
  std::string text;
  char buffer[65536];
  for (off_t at = 0;;) {
    const ssize_t n = pread(paths_fd, buffer, sizeof buffer, at);
    if (n <= 0)
      break;
    text.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  std::vector<std::string> paths;
  for (std::size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
    paths.push_back(text.substr(start, end - start));
  return paths;
}

// The contents of a file of messages, which is emptied.
std::string take_messages(int fd) {
  std::string text;
  char buffer[4096];
  for (off_t at = 0;;) {
    const ssize_t n = pread(fd, buffer, sizeof buffer, at);
    if (n <= 0)
      break;
    text.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0)
    text += ""; // at worst the next file's messages follow these
  return text;
}

// A worker as the first process sees it.
struct Worker {
  pid_t pid = -1;
  int requests = -1;
  int answers = -1;
  std::deque<std::size_t> asked; // the files asked for and not answered, in order
  bool answered = false;         // whether it has answered any
};

int moved_up(int fd) {
  if (fd < 0 || fd > answers_fd)
    return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, answers_fd + 1);
  ::close(fd);
  return moved;
}

bool start_worker(Worker& w, int list, const std::vector<std::string>& arguments, const std::string& folder) {
  int requests[2], answers[2];
  if (pipe2(requests, O_CLOEXEC) != 0)
    return false;
  // A socket, not a pipe: the pictures' descriptors come over it.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, answers) != 0) {
    ::close(requests[0]);
    ::close(requests[1]);
    return false;
  }
  for (int* fd : {&requests[0], &requests[1], &answers[0], &answers[1]})
    *fd = moved_up(*fd);
  const std::string self = running_program_path();
  std::vector<std::string> words = {self, batch_worker_flag, folder};
  words.insert(words.end(), arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, list, paths_fd);
  posix_spawn_file_actions_adddup2(&actions, requests[0], requests_fd);
  posix_spawn_file_actions_adddup2(&actions, answers[1], answers_fd);
  pid_t pid = -1;
  const int error = self.empty() ? ENOENT : posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(requests[0]);
  ::close(answers[1]);
  if (error != 0) {
    ::close(requests[1]);
    ::close(answers[0]);
    return false;
  }
  w = Worker{};
  w.pid = pid;
  w.requests = requests[1];
  w.answers = answers[0];
  return true;
}

// Ends a worker: its requests end, a stop signal asks it to end the file under way, and the
// pictures it still answers with are removed.
void end_worker(Worker& w, bool stop) {
  if (w.pid < 0)
    return;
  ::close(w.requests);
  if (stop)
    kill(w.pid, SIGTERM);
  for (Answer a; receive_answer(w.answers, a); a = Answer{})
    OutputFile::discard(a.picture);
  ::close(w.answers);
  while (waitpid(w.pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  w = Worker{};
}

Answer renderer_failed(std::size_t index) {
  Answer a;
  a.index = static_cast<std::uint32_t>(index);
  a.refusal = "the renderer failed";
  return a;
}

} // namespace

int cores_available() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return CPU_COUNT(&set);
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

int serve_batch(const Options& options, const std::string& folder) {
  const std::vector<std::string> paths = paths_of_list();
  ::close(paths_fd);
  keep_batch_buffers();
  FileSequence files(paths, options.mode, true);
  open_canvas(options);
  BatchDrawer drawer;
  // What the worker prints while it renders a file goes back with the file's answer, so that
  // the first process prints it in its place.
  const int messages = memfd_create("ovra-view-batch-messages", MFD_CLOEXEC);
  const int own_errors = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, answers_fd + 1);
  std::deque<std::uint32_t> queue;
  while (stop_signal() == 0 && (!queue.empty() || take_requests(queue, true)) && take_requests(queue, false)) {
    const std::uint32_t i = queue.front();
    queue.pop_front();
    if (i >= paths.size())
      break;
    Answer a;
    a.index = i;
    std::fflush(stderr);
    dup2(messages, STDERR_FILENO);
    LoadResult loaded = files.take(i);
    if (!queue.empty())
      files.start(queue.front()); // read while this one is drawn
    const auto draw_start = Clock::now();
    Image frame;
    a.read_seconds = loaded.seconds;
    a.refusal = drawer.draw(options, paths[i], loaded, a.stem, frame);
    if (a.refusal.empty() && stop_signal() == 0)
      a.save_error = save_png_unnamed(frame, folder, a.picture);
    a.draw_seconds = std::chrono::duration<double>(Clock::now() - draw_start).count();
    std::fflush(stderr);
    dup2(own_errors, STDERR_FILENO);
    a.messages = take_messages(messages);
    const bool sent = stop_signal() == 0 && send_answer(a);
    if (sent)
      a.picture.temporary.clear(); // the first process's to name or remove now
    OutputFile::discard(a.picture);
    if (!sent)
      break;
  }
  return stop_signal() != 0 ? stopped_status(stop_signal()) : 0;
}

namespace {

// The workers as the batch's order drives them: asked through their requests, waited on
// through their answers, and each answer printed and its picture named as one process does.
class JobRenderers : public BatchRenderers {
public:
  JobRenderers(const Options& options, const std::vector<std::string>& arguments, const std::vector<std::string>& paths,
               const std::string& folder, int list, int jobs)
      : options_(options), arguments_(arguments), paths_(paths), folder_(folder), list_(list),
        workers_(static_cast<std::size_t>(jobs)), answers_(paths.size()) {
    for (Worker& w : workers_)
      start_worker(w, list_, arguments_, folder_);
  }
  ~JobRenderers() override {
    for (std::optional<Answer>& a : answers_)
      if (a)
        OutputFile::discard(a->picture);
  }

  std::size_t renderers() const { return workers_.size(); }
  std::size_t failed() const { return failed_; }
  std::size_t written() const { return written_by_.size(); }

  bool alive(std::size_t k) const override { return workers_[k].pid > 0; }

  bool ask(std::size_t k, std::size_t file) override {
    const auto index = static_cast<std::uint32_t>(file);
    return write_all(workers_[k].requests, reinterpret_cast<const char*>(&index), sizeof index);
  }

  void fail(std::size_t file) override { answers_[file] = renderer_failed(file); }

  void show(std::size_t file) override {
    Answer& a = *answers_[file];
    const std::string& path = paths_[file];
    if (!a.messages.empty())
      write_all(STDERR_FILENO, a.messages.data(), a.messages.size());
    if (!a.refusal.empty()) {
      report_file(path, a.refusal);
      ++failed_;
    } else {
      const std::string png = batch_png_path(folder_, a.stem, written_by_);
      report_batch_png(path, folder_, png, written_by_);
      std::string error = a.save_error;
      if (error.empty())
        error = OutputFile::put_in_place(a.picture, png);
      if (!error.empty()) {
        report_file(png, error);
        ++failed_;
      } else {
        written_by_[png] = path;
        if (options_.verbose)
          report_batch_times(path, a.read_seconds, a.draw_seconds);
      }
    }
    answers_[file].reset();
  }

  bool wait(BatchOrder& order) override {
    std::vector<pollfd> waits{{stop_fd(), POLLIN, 0}};
    for (const Worker& w : workers_)
      waits.push_back({w.pid > 0 ? w.answers : -1, POLLIN, 0});
    if (poll(waits.data(), waits.size(), -1) < 0 && errno != EINTR)
      return false;
    if (stop_signal() != 0)
      return false;
    for (std::size_t k = 0; k < workers_.size(); ++k)
      if (workers_[k].pid > 0 && waits[k + 1].revents != 0)
        take_answer(order, k);
    return true;
  }

  // Ends the workers: stopped, the file under way in each is abandoned.
  void end_all(bool stopped) {
    for (Worker& w : workers_)
      end_worker(w, stopped);
  }

private:
  void take_answer(BatchOrder& order, std::size_t k) {
    Worker& w = workers_[k];
    Answer a;
    if (receive_answer(w.answers, a) && order.answered(k, a.index)) {
      w.answered = true;
      answers_[a.index] = std::move(a);
      return;
    }
    // A worker that ended without answering: what it was asked fails, and one that had
    // rendered files before is started again for the rest.
    OutputFile::discard(a.picture);
    for (const std::size_t asked : order.lost(k)) {
      answers_[asked] = renderer_failed(asked);
      order.settled(asked);
    }
    const bool again = w.answered;
    end_worker(w, true);
    if (again)
      start_worker(w, list_, arguments_, folder_);
  }

  const Options& options_;
  const std::vector<std::string>& arguments_;
  const std::vector<std::string>& paths_;
  const std::string& folder_;
  int list_;
  std::vector<Worker> workers_;
  std::vector<std::optional<Answer>> answers_; // those in and not yet shown
  std::map<std::string, std::string> written_by_;
  std::size_t failed_ = 0;
};

} // namespace

int render_files_in_jobs(const Options& options, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& paths, const std::string& folder, int jobs) {
  if (options.verbose)
    std::fprintf(stderr, "%s: rendering in %d jobs\n", program_name, jobs);
  const int list = moved_up(memfd_create("ovra-view-batch-files", MFD_CLOEXEC));
  std::string text;
  for (const std::string& path : paths)
    text += path + '\0';
  if (list < 0 || !write_all(list, text.data(), text.size())) {
    report(std::string("cannot start the renderers: ") + std::strerror(errno));
    return 2;
  }
  std::size_t written = 0, failed = 0;
  {
    JobRenderers renderers(options, arguments, paths, folder, list, jobs);
    // Two files asked of each worker at a time, so that it reads the second while it draws the
    // first; answers wait for those before them, a bounded number of them.
    BatchOrder order(paths.size(), renderers.renderers(), 2, 4 * renderers.renderers());
    run_batch(order, renderers);
    renderers.end_all(stop_signal() != 0);
    written = renderers.written();
    failed = renderers.failed();
  }
  ::close(list);
  if (const int stopped = stop_signal(); stopped != 0)
    return stopped_status(stopped); // what is written stays: each PNG is whole
  if (options.verbose)
    report_batch_counts(paths.size(), written, folder, failed);
  return failed > 0 ? 2 : 0;
}

} // namespace ovra_view
