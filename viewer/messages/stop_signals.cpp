/*
 * Turns the first SIGINT, SIGTERM or SIGHUP into a number to ask for and a byte in a pipe that
 * wakes select() or poll(). Nothing here reads the byte, so the descriptor stays readable.
 */
#include "messages/stop_signals.h"

#include <csignal>
#include <fcntl.h>
#include <initializer_list>
#include <unistd.h>

namespace ovra_view {

namespace {

int wake_pipe[2] = {-1, -1};
volatile std::sig_atomic_t signal_seen = 0;

void on_stop_signal(int signal) {
  if (signal_seen != 0)
    _exit(stopped_status(signal)); // asked again while the first is put in order
  signal_seen = signal;
  const char byte = 1;
  const ssize_t ignored = ::write(wake_pipe[1], &byte, 1);
  (void)ignored;
}

} // namespace

void catch_stop_signals() {
  // The pipe's read end doubles as the mark that this was done; without a pipe no handler is
  // installed.
  if (wake_pipe[0] >= 0 || pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
    return;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
      continue;
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
  }
}

int stop_signal() { return signal_seen; }

int stop_fd() { return wake_pipe[0]; }

} // namespace ovra_view
