// A left drag as a person's hand makes it, sent through the X server with XTest, so that it
// reaches SDL exactly as real input does. Safe to call from a thread of its own.
#pragma once

#include <chrono>

namespace testing_support {

struct DragTimes {
  std::chrono::steady_clock::time_point press;       // the button went down
  std::chrono::steady_clock::time_point last_motion; // the last motion of the drag reached the server
};

// Moves the pointer to (20, 240) in `window`, presses the left button, makes `motions` steps of
// `step` pixels to the right at 60 a second, releases, and makes `after` plain steps back.
// Everything has reached the X server when it returns.
DragTimes drag_with_xtest(unsigned long window, int motions, int step, int after);

} // namespace testing_support
