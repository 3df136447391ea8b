#include "messages/process_end.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ovra_view {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' runtimes keep state per thread that a second process running in the same
// memory would share; their builds end as _exit does.
constexpr bool helper_allowed = false;
#else
constexpr bool helper_allowed = true;
#endif

// The helper's state lives in the shared memory itself: it has no heap or stack of its own
// beyond this.
alignas(64) char helper_stack[64 * 1024];
int helper_wait_fd = -1;
std::atomic<bool> helper_ready{false};

// The helper: lets go of every open file (a caller reading the process's output waits for all
// of its copies to close), then waits for the process to end, which closes the pipe's other end.
// Raw system calls only: it runs on the thread storage of the thread that started it.
int hold_address_space(void*) {
  const auto fd = static_cast<unsigned>(helper_wait_fd);
  if (fd > 0)
    syscall(SYS_close_range, 0u, fd - 1, 0u);
  syscall(SYS_close_range, fd + 1, ~0u, 0u);
  helper_ready.store(true, std::memory_order_release);
  char byte;
  while (syscall(SYS_read, fd, &byte, 1) > 0) {
  }
  syscall(SYS_exit, 0);
  return 0;
}

// Starts the helper, where it can, and waits until it has closed its files.
void start_helper() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0)
    return;
  helper_wait_fd = fds[0];
  // No exit signal: the helper outlives this process, and whoever inherits it reaps it.
  if (clone(hold_address_space, helper_stack + sizeof helper_stack, CLONE_VM, nullptr) < 0)
    return;
  // The helper needs microseconds; a machine too loaded to give them within a second gets the
  // caller waiting on the output's last copy for as long, never a lost status.
  for (int i = 0; i < 1'000'000 && !helper_ready.load(std::memory_order_acquire); ++i)
    sched_yield();
}

// Valgrind runs no process that shares memory with another and ends the run at such a clone;
// its preloaded library names it.
bool under_valgrind() {
  const char* preloaded = std::getenv("LD_PRELOAD");
  return preloaded != nullptr && std::strstr(preloaded, "/vgpreload_") != nullptr;
}

} // namespace

void end_process_leaving_teardown(int status) {
  if (helper_allowed && !under_valgrind()) {
    // Signals are the helper's as much as this process's (it inherits the handlers, pointing into
    // the same memory); blocked here, the helper inherits the mask, and nothing runs a handler
    // in either after this point.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    start_helper();
  }
  _exit(status);
}

} // namespace ovra_view
