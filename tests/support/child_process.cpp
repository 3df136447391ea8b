/*
 * Runs a program in a forked child and gathers its two output streams, its way of ending, its time
 * and its peak memory into one result. The parent polls both pipes and appends what arrives until
 * both are closed or the time is up, then reaps the child and reads its status. The child's side
 * ends either in the new program or in an exit with status 127.
 */
#include "child_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support {

namespace {

void read_available(int fd, std::string& into, bool& open) {
  char buffer[4096];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  if (n > 0)
    into.append(buffer, static_cast<std::size_t>(n));
  else if (n == 0 || (errno != EINTR && errno != EAGAIN))
    open = false;
}

} // namespace

void exec_or_exit(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  std::fprintf(stderr, "cannot run %s: %s\n", args[0], std::strerror(errno));
  _exit(127);
}

ProcessResult run_process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
                          int timeout_seconds) {
  ProcessResult result;
  int out_pipe[2], err_pipe[2];
  // Without pipes no child is started, and the caller gets the default result, whose exit_status
  // is -1.
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0)
    return result;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    close(out_pipe[0]);
    close(err_pipe[0]);
    // Set after the fork, so the additions and replacements reach the child while the test's own
    // environment stays as it was.
    for (const auto& [name, value] : environment)
      setenv(name.c_str(), value.c_str(), 1);
    exec_or_exit(argv);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  bool out_open = true, err_open = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  while (out_open || err_open) {
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    const int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    if (left <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    // A time-out or an interrupted poll goes round again, where the remaining time is worked out
    // anew and ends the loop once less than a millisecond is left.
    if (poll(fds, 2, left) <= 0)
      continue;
    if (out_open && (fds[0].revents & (POLLIN | POLLHUP)))
      read_available(out_pipe[0], result.out, out_open);
    if (err_open && (fds[1].revents & (POLLIN | POLLHUP)))
      read_available(err_pipe[0], result.err, err_open);
  }
  close(out_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  // Measured after the wait, so it covers the child's whole life and not just the time its pipes
  // were open.
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.peak_kilobytes = usage.ru_maxrss;
  if (WIFEXITED(status))
    result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status))
    result.signal = WTERMSIG(status);
  return result;
}

} // namespace testing_support
