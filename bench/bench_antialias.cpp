// The frame time of a sphere of 1e5 (and 1e6) triangles with anti-aliasing (2 and 4 samples a
// pixel), beside the same frame without it, in alternating blocks of the same run, in the window
// that ovra-view opens by default (640 x 480), lit, held in the compact form as ovra-view holds
// it. The viewer's default is on where 4 samples cost at most 1.3 times the frame without.
#include "canvas_fixture.h"
#include "sphere.h"

#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

using namespace ovra;
using namespace testing_support;

namespace {

void prepare_sphere(std::size_t triangles) {
  static std::size_t prepared = 0;
  if (prepared == triangles)
    return;
  const SphereMesh sphere = sphere_mesh(triangles, 1.2f);
  glout.setCompactTriangles(sphere.vertices, sphere.colors, sphere.indices, DRAW_TRIANGLES);
  prepared = triangles;
}

using Clock = std::chrono::steady_clock;

// One frame drawn, resolved and swapped, and finished: what the window waits for; in ms.
double frame_ms() {
  const auto start = Clock::now();
  glout.refresh();
  glFinish();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
  return values[values.size() / 2];
}

// Blocks of frames with and without anti-aliasing, alternating, so that both see the same load
// of a shared machine; the first frame of a block, which pays for the switch, is not counted.
// The time reported is the frame with anti-aliasing; the counters hold both medians and their
// ratio.
void BM_AntialiasFrame(benchmark::State& state) {
  prepare_sphere(static_cast<std::size_t>(state.range(1)));
  const int asked = static_cast<int>(state.range(0));
  constexpr int block = 8;
  std::vector<double> with, without;
  int made = 0;
  for (auto _ : state) {
    for (bool on : {false, true}) {
      made = std::max(made, glout.antialias(on ? asked : 0));
      frame_ms();
      for (int i = 0; i < block; ++i)
        (on ? with : without).push_back(frame_ms());
    }
    state.SetIterationTime(median({with.end() - block, with.end()}) / 1000);
  }
  glout.antialias(0);
  state.counters["samples_made"] = made;
  state.counters["frame_ms"] = median(with);
  state.counters["frame_ms_without"] = median(without);
  state.counters["ratio"] = median(with) / median(without);
}

} // namespace

int main(int argc, char** argv) {
  set_frame_capture(false);
  open_canvas(640, 480);
  glout.translate_abs(0, 0, -3);
  glout.rotate_abs_OC(20, 30, 0);
  glout.lighting(true);
  for (int triangles : {100000, 1000000})
    for (int samples : {2, 4})
      benchmark::RegisterBenchmark("BM_AntialiasFrame", BM_AntialiasFrame)
          ->Args({samples, triangles})
          ->ArgNames({"samples", "triangles"})
          ->Unit(benchmark::kMillisecond)
          ->UseManualTime()
          ->Iterations(triangles > 100000 ? 6 : 20);
  benchmark::AddCustomContext("renderer", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
  char driver[32] = "";
  benchmark::AddCustomContext("video driver", SDL_VideoDriverName(driver, sizeof driver) ? driver : "unknown");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
