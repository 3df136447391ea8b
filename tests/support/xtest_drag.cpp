/*
 * Plays a drag over an X connection of its own, and returns default times if the display cannot be
 * opened.
 */
#include "xtest_drag.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <thread>

namespace testing_support {

DragTimes drag_with_xtest(unsigned long window, int motions, int step, int after) {
  using Clock = std::chrono::steady_clock;
  DragTimes times;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr)
    return times;
  int x0 = 0, y0 = 0;
  Window child;
  // XTest motion takes screen positions, so the window's corner is turned into root coordinates: a
  // window at (100, 50) is pressed at (120, 290).
  XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x0, &y0, &child);
  const int y = y0 + 240;
  int x = x0 + 20;
  XTestFakeMotionEvent(display, -1, x, y, 0);
  XSync(display, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  XTestFakeButtonEvent(display, 1, True, 0);
  XSync(display, False);
  times.press = Clock::now();
  const auto period = std::chrono::microseconds(1000000 / 60);
  for (int i = 0; i < motions; ++i) {
    // Each deadline counts from the press, so late wake-ups do not add up: the third motion is due
    // 49.998 ms after it.
    std::this_thread::sleep_until(times.press + (i + 1) * period);
    x += step;
    XTestFakeMotionEvent(display, -1, x, y, 0);
    XSync(display, False);
  }
  times.last_motion = Clock::now();
  XTestFakeButtonEvent(display, 1, False, 0);
  for (int i = 0; i < after; ++i) {
    std::this_thread::sleep_for(period);
    x -= step;
    XTestFakeMotionEvent(display, -1, x, y, 0);
  }
  XSync(display, False);
  XCloseDisplay(display);
  return times;
}

} // namespace testing_support
