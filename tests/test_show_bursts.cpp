// The viewing loop under real X input sent from a thread through XTest, over a mesh that takes
// 40 ms or more to draw: a drag of 300 motions at 60 a second, which one frame per event would
// leave seconds behind, overflowing SDL's queue and losing the button's release.
#include "canvas_test.h"
#include "matrix4.h"
#include "sphere.h"
#include "xtest_drag.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

using namespace testing_support;
using namespace ovra;
using Clock = std::chrono::steady_clock;

namespace {

// A sphere whose frame takes at least `least_ms` here, from 100,000 triangles up: a machine with
// many cores draws the smallest in a few motions' time, and would draw a frame per motion.
void upload_slow_mesh(double least_ms) {
  for (std::size_t triangles = 100000;; triangles *= 2) {
    SphereMesh sphere = sphere_mesh(triangles);
    glout.setVertices(sphere.vertices, sphere.colors, sphere.indices, DRAW_TRIANGLES);
    glout.refresh(); // the first frame after a change compiles the renderer's shaders
    const auto start = Clock::now();
    glout.refresh();
    glFinish();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (ms >= least_ms || triangles >= 3200000) {
      std::printf("%zu triangles, %.0f ms a frame\n", triangles, ms);
      return;
    }
  }
}

TEST(ShowBursts, ADragOf300MotionsOverASlowMeshLosesNothing) {
  open_canvas();
  upload_slow_mesh(40); // about two and a half motions
  set_frame_capture(false);
  std::atomic<int> frames{0};
  set_frame_observer([&] { ++frames; });
  const CanvasWindows windows = canvas_windows();
  ASSERT_NE(windows.window, 0u);
  const unsigned long close_target = windows.wmwindow ? windows.wmwindow : windows.window;

  const int motions = 300;
  std::atomic<bool> finished{false};
  std::atomic<bool> shown{false}; // show has returned
  double first_frame_ms = 0;
  std::thread hand([&] {
    const auto start = Clock::now();
    while (frames == 0 && Clock::now() - start < std::chrono::seconds(30))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    first_frame_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    drag_with_xtest(windows.window, motions, 2, 25);
    // Everything the drag sent has reached the server, so the close request comes after it.
    send_close_request(close_target);
    finished = true;
  });
  // Bounds the whole run, so that a lost close request fails the test instead of hanging it.
  // Whether it had to end the run is its own flag: the request can end show before the hand
  // has returned from sending it.
  std::atomic<bool> watchdog_ended_it{false};
  std::thread watchdog([&] {
    const auto deadline = Clock::now() + std::chrono::seconds(90);
    while (!finished && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (int i = 0; i < 100 && !shown; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (shown)
      return;
    watchdog_ended_it = true;
    SDL_Event quit = quit_event();
    SDL_PushEvent(&quit);
  });
  glout.show();
  shown = true;
  const bool closed_by_the_request = !watchdog_ended_it;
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
