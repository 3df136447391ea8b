// A drag as a person makes it, through the X server (XTest from a thread): 120 motions 2 px
// apart at 60 a second, over a grey sphere of 1e4, 1e5 and 1e6 triangles. `show`, which applies
// every waiting event and draws once per burst, runs beside the reference: the same handling
// drawing one frame per event, as the viewing loop did before. Figures: the frames drawn from
// the press to the frame that shows the last motion, and the lag from the last motion reaching
// the X server to the end of the swap that presents it (the benchmark's time).
#include "canvas_test.h"
#include "sphere.h"
#include "xtest_drag.h"

#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <thread>

using namespace testing_support;
using namespace ovra;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kMotions = 120;
constexpr int kStep = 2;
// Half a degree per pixel about the vertical axis, over the whole drag.
constexpr double kFinalTurnDegrees = 0.5 * kStep * kMotions;

void upload_sphere(std::size_t triangles) {
  static std::size_t uploaded = 0;
  if (uploaded == triangles)
    return;
  SphereMesh m = sphere_mesh(triangles);
  glout.setVertices(std::move(m.vertices), std::move(m.colors), std::move(m.indices), DRAW_TRIANGLES);
  uploaded = triangles;
}

// Every run starts from the view that `open` sets, so that each draws at the same distance.
void reset_view() {
  glLoadIdentity();
  float* inverse = Access::InvProjMat();
  std::memset(inverse, 0, 16 * sizeof(float));
  inverse[0] = inverse[5] = inverse[10] = inverse[15] = 1;
  Access::LeftButtonHeldDown() = Access::MiddleButtonHeldDown() = Access::RightButtonHeldDown() = false;
  Access::quit() = false;
}

// Whether the view now shows the end of the drag: the object turned by the whole drag.
bool at_final_turn() {
  float m[16];
  glGetFloatv(GL_MODELVIEW_MATRIX, m);
  const double a = kFinalTurnDegrees * 3.141592653589793 / 180;
  return std::fabs(m[0] - std::cos(a)) < 1e-3 && std::fabs(m[8] - std::sin(a)) < 1e-3;
}

// The reference: the same handling, one frame after every event.
void frame_per_event_loop() {
  glout.translate_abs(0, 0, -6);
  glout.refresh();
  glout.lighting(true);
  event ev;
  while (glout >> ev) {
    if (ev.type == ev_mouse)
      glout.mouseEventHandler(ev);
    glout.refresh();
  }
}

template <class Loop> void drag(benchmark::State& state, Loop loop) {
  upload_sphere(static_cast<std::size_t>(state.range(0)));
  const unsigned long window = canvas_windows().window;
  double frames_during_drags = 0;
  for (auto _ : state) {
    reset_view();
    drain_sdl_queue();
    std::atomic<int> swaps{0};
    int frames_during_drag = 0;
    std::atomic<bool> final_shown{false};
    std::atomic<int64_t> final_at{0};
    set_after_swap_observer([&] {
      ++swaps;
      if (final_shown)
        return;
      // Frames presented while the button is held, up to the one that shows the last motion.
      frames_during_drag += Access::LeftButtonHeldDown();
      if (at_final_turn()) {
        final_at = Clock::now().time_since_epoch().count();
        final_shown = true;
      }
    });
    DragTimes times;
    std::thread hand([&] {
      while (swaps == 0)
        std::this_thread::yield();
      times = drag_with_xtest(window, kMotions, kStep, 0);
      const auto give_up = Clock::now() + std::chrono::seconds(120);
      while (!final_shown && Clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      SDL_Event quit = quit_event();
      SDL_PushEvent(&quit);
    });
    loop();
    hand.join();
    set_after_swap_observer(nullptr);
    if (!final_shown) {
      state.SkipWithError("the last motion was never shown");
      break;
    }
    const double lag = static_cast<double>(final_at - times.last_motion.time_since_epoch().count()) * 1e-9;
    state.SetIterationTime(lag);
    frames_during_drags += frames_during_drag;
  }
  state.counters["frames"] = frames_during_drags / static_cast<double>(state.iterations());
}

void BM_DragInShow(benchmark::State& state) {
  drag(state, [] { glout.show(); });
}
void BM_DragFramePerEvent(benchmark::State& state) { drag(state, frame_per_event_loop); }

BENCHMARK(BM_DragInShow)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DragFramePerEvent)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
  set_frame_capture(false);
  open_canvas(640, 480);
  benchmark::AddCustomContext("renderer", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
