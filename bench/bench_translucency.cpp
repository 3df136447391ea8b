// The frame time of a sphere of 1e5 and 1e6 triangles, every one translucent (opacity 0.5), in
// the window that ovra-view opens by default (640 x 480), lit, in the compact form with
// opacities as ovra-view holds it: with the view held still (the order is kept) and with the
// view turned a little before every frame (sorted again every frame), beside the same sphere
// opaque.
#include "canvas_fixture.h"
#include "sphere.h"

#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

using namespace ovra;
using namespace testing_support;

namespace {

enum Case { opaque = 0, translucent_still = 1, translucent_turning = 2 };

void prepare_sphere(std::size_t triangles, bool translucent) {
  const SphereMesh sphere = sphere_mesh(triangles, 1.2f);
  const std::vector<float> alphas(translucent ? sphere.vertices.size() / 3 : 0, 0.5f);
  glout.setCompactTriangles(sphere.vertices, sphere.colors, sphere.indices, DRAW_TRIANGLES, {}, alphas);
}

using Clock = std::chrono::steady_clock;

// One frame drawn and swapped, and finished: what the window waits for.
void BM_TranslucentFrame(benchmark::State& state) {
  const auto which = static_cast<Case>(state.range(0));
  prepare_sphere(static_cast<std::size_t>(state.range(1)), which != opaque);
  glout.refresh(); // the first sort, or none
  for (auto _ : state) {
    const auto start = Clock::now();
    if (which == translucent_turning)
      glout.rotate_rel_OC(0, 1, 0);
    glout.refresh();
    glFinish();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}

} // namespace

int main(int argc, char** argv) {
  set_frame_capture(false);
  open_canvas(640, 480);
  glout.translate_abs(0, 0, -3);
  glout.rotate_abs_OC(20, 30, 0);
  glout.lighting(true);
  for (int triangles : {100000, 1000000})
    for (int which : {opaque, translucent_still, translucent_turning})
      benchmark::RegisterBenchmark("BM_TranslucentFrame", BM_TranslucentFrame)
          ->Args({which, triangles})
          ->ArgNames({"case", "triangles"})
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond)
          ->MinTime(1.0);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
