// Waiting for input without SDL's poll: SDL 1.2's event wait sleeps in 10 ms steps while its
// queue is empty, so input would be seen 5 ms late on average. The live loop instead blocks
// in select() on the X connection and on a pipe of its own, which a signal handler writes to
// (the X connection does not wake for what is not X input).
#pragma once

#include <initializer_list>

namespace ovra_view {

class InputWait {
public:
  // Finds the X connection of SDL's window; without one (another video driver), wait()
  // falls back to reporting at once, and the caller's blocking read waits instead.
  InputWait();
  ~InputWait();
  InputWait(const InputWait&) = delete;
  InputWait& operator=(const InputWait&) = delete;

  bool has_connection() const { return x_fd_ >= 0; }

  // Blocks until the X connection has data, the pipe is written to, one of the other
  // descriptors given (a reading process's end, a file watch; -1 for none) is readable, or
  // `timeout_ms` has passed (never, when negative).
  void wait(std::initializer_list<int> also = {}, int timeout_ms = -1);

  // Whether SIGINT or SIGTERM arrived; the signal that did, or 0.
  static int interrupted();

private:
  int x_fd_ = -1;
};

} // namespace ovra_view
