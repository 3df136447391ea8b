// The frame time of a sphere of 1e6 triangles in the looks a scan comes with: smooth (a normal
// at every vertex) and textured (a 2048 x 2048 photograph-like image over it, mipmapped), and
// each of the two alone, beside the same sphere flat and untextured, as the compact form held
// every mesh before it had normals and textures. In the window that ovra-view opens by default
// (640 x 480), lit by the balanced lights as ovra-view lights it, in one context. The cases
// alternate in blocks of frames, so that all of them see the same load of the machine.
#include "canvas_fixture.h"
#include "sphere.h"
#include "textured_scan.h"

#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

using namespace ovra;
using namespace testing_support;

namespace {

enum Look { flat = 0, smooth = 1, textured = 2, smooth_textured = 3 };

constexpr int texture_side = 2048;

// The photograph-like image of the textured scans, with an opaque alpha.
std::vector<unsigned char> photograph_rgba() {
  const std::vector<unsigned char> rgb = bench_support::photograph_like_image(texture_side);
  std::vector<unsigned char> rgba;
  rgba.reserve(rgb.size() / 3 * 4);
  for (std::size_t i = 0; i < rgb.size(); i += 3)
    rgba.insert(rgba.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 255});
  return rgba;
}

void prepare_sphere(Look look, std::size_t triangles) {
  SphereMesh sphere = sphere_mesh(triangles, 1.2f);
  // Wound counter-clockwise seen from outside, as files wind their faces, so that the normals
  // given (outward) agree with the faces'.
  for (std::size_t t = 0; t + 2 < sphere.indices.size(); t += 3)
    std::swap(sphere.indices[t + 1], sphere.indices[t + 2]);
  const bool with_normals = look == smooth || look == smooth_textured;
  const bool with_texture = look == textured || look == smooth_textured;
  std::vector<float> normals, uvs;
  std::vector<int> vertex_textures;
  const std::size_t vertices = sphere.vertices.size() / 3;
  if (with_normals)
    normals = sphere.vertices; // a sphere about the origin: the position is the normal's direction
  static const std::vector<unsigned char> image = photograph_rgba();
  if (with_texture) {
    uvs.reserve(2 * vertices);
    for (std::size_t v = 0; v < vertices; ++v) {
      const float x = sphere.vertices[3 * v], y = sphere.vertices[3 * v + 1], z = sphere.vertices[3 * v + 2];
      uvs.push_back(0.5f + std::atan2(z, x) / 6.2831853f);
      uvs.push_back(0.5f + std::asin(std::clamp(y / 1.2f, -1.0f, 1.0f)) / 3.1415927f);
    }
    vertex_textures.assign(vertices, 0);
  }
  GLcanvas::CompactTexture texture;
  texture.Width = texture_side;
  texture.Height = texture_side;
  texture.Pixels = image.data();
  glout.setCompactTriangles(
      sphere.vertices, sphere.colors, sphere.indices, DRAW_TRIANGLES, normals, uvs, vertex_textures,
      with_texture ? std::vector<GLcanvas::CompactTexture>{texture} : std::vector<GLcanvas::CompactTexture>{});
  glout.smoothShading(true);
  glout.showTextures(true);
}

using Clock = std::chrono::steady_clock;

// One frame drawn, finished and swapped: what the window waits for.
double frame_seconds() {
  const auto start = Clock::now();
  glout.refresh();
  glFinish();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Blocks of frames of each look in turn, the first look of a round turning every round; the
// median frame of each look, and each look's against the flat one.
void BM_LookFrames(benchmark::State& state) {
  const auto triangles = static_cast<std::size_t>(state.range(0));
  constexpr int rounds = 6, frames_a_block = 15;
  const Look looks[] = {flat, smooth, textured, smooth_textured};
  const char* names[] = {"flat_ms", "smooth_ms", "textured_ms", "smooth_textured_ms"};
  for (auto _ : state) {
    std::vector<double> times[4];
    for (int round = 0; round < rounds; ++round)
      for (int k = 0; k < 4; ++k) {
        const Look look = looks[(k + round) % 4];
        prepare_sphere(look, triangles);
        frame_seconds(); // the first frame after an upload touches its memory
        for (int f = 0; f < frames_a_block; ++f)
          times[look].push_back(frame_seconds());
      }
    double medians[4];
    for (int k = 0; k < 4; ++k) {
      std::sort(times[k].begin(), times[k].end());
      medians[k] = times[k][times[k].size() / 2];
      state.counters[names[k]] = 1000 * medians[k];
    }
    state.SetIterationTime(medians[smooth_textured]);
    state.counters["smooth_vs_flat"] = medians[smooth] / medians[flat];
    state.counters["textured_vs_flat"] = medians[textured] / medians[flat];
    state.counters["smooth_textured_vs_flat"] = medians[smooth_textured] / medians[flat];
  }
}

} // namespace

int main(int argc, char** argv) {
  set_frame_capture(false);
  open_canvas(640, 480);
  glout.translate_abs(0, 0, -3);
  glout.rotate_abs_OC(20, 30, 0);
  glout.lighting(true);
  glout.balancedLights(true, 32);
  glout.background(0.2f, 0.2f, 0.2f);
  for (int triangles : {100000, 1000000})
    benchmark::RegisterBenchmark("BM_LookFrames", BM_LookFrames)
        ->Arg(triangles)
        ->ArgName("triangles")
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
