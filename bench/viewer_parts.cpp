// The parts of ovra-view's way from a mesh file to a PNG, each timed on its own in one fresh
// process, with the viewer's own functions: reading the file (assimp and the conversion, here
// in this process), the upload in the mode the file opens in, and one lit frame read back.
// Opening OpenGL is timed as well, apart: the viewer does it while the file is read.
//
//   viewer_parts FILE
// Prints "READ UPLOAD FRAME OPEN" in seconds on one line. Run it as the viewer runs without a
// window: SDL_VIDEODRIVER=offscreen.
//   viewer_parts --stand-in=BUDGET FILE
// Reads and frames the file as the viewer does, then builds its stand-in of at most BUDGET
// primitives as the viewer's building thread does, and prints "SECONDS PRIMITIVES": the time
// of the build alone, and the stand-in's size.
#include "OpenGL_lib.h"
#include "reading/mesh_reader.h"
#include "scene/framing.h"
#include "scene/scene_setup.h"
#include "scene/stand_in.h"
#include "window/frame_capture.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace ovra_view;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

} // namespace

// The stand-in's build alone, on a mesh read and framed as the viewer has it.
int time_stand_in(const char* file, std::size_t budget) {
  ReadResult read = read_mesh_file(file);
  if (!read.ok) {
    std::fprintf(stderr, "%s: %s\n", file, read.error.c_str());
    return 1;
  }
  Mesh mesh = std::move(read.mesh);
  const Readied readied = ready_for_view(mesh, FirstView{ViewMode::automatic, 0, 0, 640.0 / 480});
  if (!readied.refusal.empty()) {
    std::fprintf(stderr, "%s: %s\n", file, readied.refusal.c_str());
    return 1;
  }
  const auto start = Clock::now();
  const Mesh stand_in = simplified(mesh, budget);
  const double seconds = seconds_since(start);
  std::printf("%.6f %zu\n", seconds, stand_in.primitive_count());
  return 0;
}

int main(int argc, char** argv) {
  const std::string stand_in_option = "--stand-in=";
  if (argc == 3 && std::string(argv[1]).rfind(stand_in_option, 0) == 0)
    return time_stand_in(argv[2], std::strtoull(argv[1] + stand_in_option.size(), nullptr, 10));
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s [--stand-in=BUDGET] FILE\n", argv[0]);
    return 2;
  }
  constexpr int width = 640, height = 480;

  const auto read_start = Clock::now();
  ReadResult read = read_mesh_file(argv[1]);
  const double read_seconds = seconds_since(read_start);
  if (!read.ok) {
    std::fprintf(stderr, "%s: %s\n", argv[1], read.error.c_str());
    return 1;
  }
  Mesh mesh = std::move(read.mesh);
  const Readied readied = ready_for_view(mesh, FirstView{ViewMode::automatic, 0, 0, double(width) / height});
  if (!readied.refusal.empty()) {
    std::fprintf(stderr, "%s: %s\n", argv[1], readied.refusal.c_str());
    return 1;
  }

  const auto open_start = Clock::now();
  ovra::glout.open(width, height);
  const double open_seconds = seconds_since(open_start);
  ovra::glout.lighting(true);

  const auto upload_start = Clock::now();
  upload_to_canvas(mesh, readied.mode);
  const double upload_seconds = seconds_since(upload_start);
  ovra::glout.translate_abs(0, 0, -view_distance);

  const auto frame_start = Clock::now();
  capture_next_frame();
  ovra::glout.refresh();
  const Image frame = take_captured_frame();
  const double frame_seconds = seconds_since(frame_start);
  if (frame.rgb.empty()) {
    std::fprintf(stderr, "%s: no frame was read back\n", argv[1]);
    return 1;
  }
  std::printf("%.6f %.6f %.6f %.6f\n", read_seconds, upload_seconds, frame_seconds, open_seconds);
  return 0;
}
