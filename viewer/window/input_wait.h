// Waiting for input without SDL's poll: SDL 1.2's event wait sleeps in 10 ms steps while its
// queue is empty, so input would be seen 5 ms late on average. The live loop instead blocks
// in select() on the X connection and on the stop signals' descriptor (the X connection does
// not wake for what is not X input).
#pragma once

#include <functional>
#include <vector>

namespace ovra_view {

// Once the window is open: should its X connection be lost (a logout, a dropped ssh -X, a
// display shut down), the program ends with one line and status 1 rather than hang in the
// tear-down of what drew on it.
void end_on_lost_display();

class InputWait {
public:
  // Finds the X connection of SDL's window; without one (another video driver), wait()
  // falls back to reporting at once, and the caller's blocking read waits instead. Should the
  // connection be lost, the program ends with one line and status 1, after
  // `on_lost_display_first` (completing what must not be lost).
  explicit InputWait(std::function<void()> on_lost_display_first = {});
  ~InputWait();
  InputWait(const InputWait&) = delete;
  InputWait& operator=(const InputWait&) = delete;

  bool has_connection() const { return x_fd_ >= 0; }

  // Blocks until the X connection has data, a stop signal has come, one of the other
  // descriptors given (a reading process's end, a file watch; -1 for none) is readable, or
  // `timeout_ms` has passed (never, when negative).
  void wait(const std::vector<int>& also = {}, int timeout_ms = -1);

private:
  int x_fd_ = -1;
};

} // namespace ovra_view
