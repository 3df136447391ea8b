/*
 * Sleeps in select() until X input, a caller's descriptor, a timeout or a termination signal ends
 * the wait. The handler records the signal and writes to a pipe that wait() also watches, so a
 * signal landing just before select() still wakes it. The pipe and the recorded signal are shared
 * by the whole process.
 */
#include "input_wait.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <initializer_list>
#include <sys/select.h>
#include <unistd.h>

namespace ovra_view {

namespace {

int wake_pipe[2] = {-1, -1};
volatile std::sig_atomic_t signal_seen = 0;

void on_signal(int signal) {
  signal_seen = signal;
  const char byte = 1;
  // The pipe is non-blocking, so a full one cannot stall the handler; unread bytes already suffice
  // to wake select().
  const ssize_t ignored = ::write(wake_pipe[1], &byte, 1);
  (void)ignored;
}

} // namespace

InputWait::InputWait() {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWMInfo(&info) > 0 && info.subsystem == SDL_SYSWM_X11 && info.info.x11.display != nullptr)
    x_fd_ = ConnectionNumber(info.info.x11.display);
  if (wake_pipe[0] < 0 && pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) == 0) {
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
  }
}

InputWait::~InputWait() {
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
}

void InputWait::wait(std::initializer_list<int> also, int timeout_ms) {
  if (x_fd_ < 0 || signal_seen != 0)
    return;
  fd_set readable;
  FD_ZERO(&readable);
  int highest = -1;
  auto add = [&](int fd) {
    if (fd >= 0 && fd < FD_SETSIZE) {
      FD_SET(fd, &readable);
      highest = fd > highest ? fd : highest;
    }
  };
  add(x_fd_);
  add(wake_pipe[0]);
  for (const int fd : also)
    add(fd);
  // 1250 ms becomes 1 s and 250000 µs; a negative timeout passes a null pointer below instead,
  // which waits without limit.
  timeval timeout{timeout_ms / 1000, timeout_ms % 1000 * 1000};
  if (select(highest + 1, &readable, nullptr, nullptr, timeout_ms >= 0 ? &timeout : nullptr) > 0 && wake_pipe[0] >= 0 &&
      FD_ISSET(wake_pipe[0], &readable)) {
    char drained[64];
    while (::read(wake_pipe[0], drained, sizeof drained) > 0) {
    }
  }
}

int InputWait::interrupted() { return signal_seen; }

} // namespace ovra_view
