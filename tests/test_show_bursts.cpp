// The viewing loop under real X input sent from a thread through XTest, over a mesh that takes
// about a tenth of a second to draw: a drag of 300 motions at 60 a second, which one frame per
// event would leave 30 s behind, overflowing SDL's queue and losing the button's release.
#include "canvas_test.h"
#include "matrix4.h"
#include "sphere.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

// Last: Xlib's macros clash with names in gtest.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

using namespace testing_support;
using namespace ovra;
using Clock = std::chrono::steady_clock;

namespace {

// A drag as a person's hand makes it, through the X server: press, `motions` steps of `step`
// pixels to the right at 60 a second, release, then `after` plain motions back.
void drag_with_xtest(unsigned long window, int motions, int step, int after) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  int x0 = 0, y0 = 0;
  Window child;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x0, &y0, &child);
  const int y = y0 + 240;
  int x = x0 + 20;
  XTestFakeMotionEvent(display, -1, x, y, 0);
  XSync(display, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  XTestFakeButtonEvent(display, 1, True, 0);
  const auto start = Clock::now();
  const auto period = std::chrono::microseconds(1000000 / 60);
  for (int i = 0; i < motions; ++i) {
    std::this_thread::sleep_until(start + (i + 1) * period);
    x += step;
    XTestFakeMotionEvent(display, -1, x, y, 0);
    XFlush(display);
  }
  XTestFakeButtonEvent(display, 1, False, 0);
  for (int i = 0; i < after; ++i) {
    std::this_thread::sleep_for(period);
    x -= step;
    XTestFakeMotionEvent(display, -1, x, y, 0);
    XFlush(display);
  }
  // Everything above has reached the server, so the close request comes after it.
  XSync(display, False);
  XCloseDisplay(display);
}

TEST(ShowBursts, ADragOf300MotionsOverASlowMeshLosesNothing) {
  open_canvas();
  SphereMesh sphere = sphere_mesh(100000);
  glout.setVertices(sphere.vertices, sphere.colors, sphere.indices, DRAW_TRIANGLES);
  set_frame_capture(false);
  std::atomic<int> frames{0};
  set_frame_observer([&] { ++frames; });
  const CanvasWindows windows = canvas_windows();
  ASSERT_NE(windows.window, 0u);
  const unsigned long close_target = windows.wmwindow ? windows.wmwindow : windows.window;

  const int motions = 300;
  std::atomic<bool> finished{false};
  double first_frame_ms = 0;
  std::thread hand([&] {
    const auto start = Clock::now();
    while (frames == 0 && Clock::now() - start < std::chrono::seconds(30))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    first_frame_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    drag_with_xtest(windows.window, motions, 2, 25);
    send_close_request(close_target);
    finished = true;
  });
  // Bounds the whole run, so that a lost close request fails the test instead of hanging it.
  std::thread watchdog([&] {
    const auto deadline = Clock::now() + std::chrono::seconds(90);
    while (!finished && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::seconds(5));
    SDL_Event quit = quit_event();
    SDL_PushEvent(&quit);
  });
  glout.show();
  const bool closed_by_the_request = finished;
  hand.join();
  finished = true;
  watchdog.join();
  set_frame_observer(nullptr);
  set_frame_capture(true);
  park_pointer();
  std::printf("first frame after %.0f ms; %d frames for a drag of %d motions\n", first_frame_ms, frames.load(),
              motions);
  EXPECT_TRUE(closed_by_the_request) << "show did not end on the close request";
  EXPECT_FALSE(Access::LeftButtonHeldDown()) << "the button's release was lost";
  // Every motion turned the object by half a degree per pixel about the vertical axis, and
  // the plain motions after the release turned nothing.
  EXPECT_LT(max_abs_difference(M4::from(modelview_matrix()), T(0, 0, -6) * Ry(0.5 * 2 * motions)), 1e-3);
  EXPECT_LT(frames, motions) << "one frame per burst, not per event";
  EXPECT_GT(frames, 1);
}

} // namespace
