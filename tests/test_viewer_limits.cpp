// ovra-view under an address-space limit (ulimit -v), as on a small machine or under a job's
// limit: OpenGL's own share (Mesa's llvmpipe: its libraries, its rasteriser threads, its code
// cache) is weighed with the mesh's, so that every run ends in a picture or in one line and
// status 2, never in a crash inside Mesa nor in a teardown waiting for ever.
#include "canvas_test.h"
#include "mesh_files.h"
#include "sphere.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace testing_support;

namespace {

using Scratch = ScratchFolder;

// A sphere of about `triangles` triangles as a binary PLY.
std::string sphere_ply(const Scratch& scratch, std::size_t triangles) {
  const SphereMesh m = sphere_mesh(triangles);
  const std::string path = scratch / ("sphere-" + std::to_string(triangles) + ".ply");
  write_binary_ply(path, m.vertices, m.indices);
  return path;
}

// The viewer rendering `file` to `png` under the limit, with no display; run_process kills it
// after 60 s, which reads as SIGKILL: a hang.
ProcessResult render_limited(std::uint64_t megabytes, const std::string& file, const std::string& png) {
  std::remove(png.c_str());
  return run_process({"env", "-u", "DISPLAY", "-u", "SDL_VIDEODRIVER", "prlimit",
                      "--as=" + std::to_string(megabytes << 20), OVRA_VIEWER_PATH, "--output=" + png, file},
                     {}, 60);
}

bool one_line(const std::string& text) { return !text.empty() && text.find('\n') == text.size() - 1; }

// Whether a run ended as it may under a limit: a whole picture and nothing said, or one line
// giving one of the two reasons and status 2 with no picture. Says which in `rendered`.
void expect_picture_or_one_line(const ProcessResult& r, const std::string& png, const std::string& what,
                                bool& rendered) {
  rendered = false;
  ASSERT_EQ(r.signal, 0) << what << ": ended by signal " << r.signal << (r.signal == 9 ? " (a hang)" : "") << ": "
                         << r.err;
  if (r.exit_status == 0) {
    EXPECT_EQ(r.err, "") << what;
    const Image picture = load_png(png);
    ASSERT_EQ(picture.width, 640) << what << ": a whole PNG";
    ASSERT_EQ(picture.height, 480) << what;
    EXPECT_GT(picture.count_not_black(), 640 * 480 / 50) << what << ": the mesh drawn";
    rendered = true;
    return;
  }
  EXPECT_EQ(r.exit_status, 2) << what << ": " << r.err;
  EXPECT_TRUE(one_line(r.err)) << what << ": " << r.err;
  const bool known = r.err.rfind("ovra-view: not enough address space for OpenGL: needs about ", 0) == 0 ||
                     r.err.find(": too large for memory (needs about ") != std::string::npos;
  EXPECT_TRUE(known) << what << ": " << r.err;
  EXPECT_FALSE(std::ifstream(png).good()) << what << ": no picture";
}

struct Cell {
  std::uint64_t megabytes;
  bool small_renders; // the small files must render: the limit leaves room for OpenGL and them
};

TEST(AddressSpaceLimit, EveryRunGivesAPictureOrOneLineAndStatusTwoNeverASignalOrAHang) {
#ifdef OVRA_SANITIZED
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any of these limits allows";
#endif
  Scratch scratch;
  // A 3,732-triangle file nobody here wrote, a file of a few triangles, and 2e6 triangles
  // (some 200 MB with the canvas's form), which fits only the larger limits.
  const std::string wuson = "/usr/share/assimp/models/PLY/Wuson.ply";
  const std::string small = OVRA_TEST_DATA "/pyramid.ply";
  const std::string big = sphere_ply(scratch, 2000000);
  const std::vector<Cell> cells = {{300, false}, {400, true}, {600, true}, {800, true}, {1024, true}};
  constexpr int runs = 3; // a cell's outcome can differ from run to run: threads start in any order
  for (const Cell& cell : cells) {
    for (const std::string& file : {small, wuson, big}) {
      int rendered_runs = 0;
      for (int run = 0; run < runs; ++run) {
        const std::string what = file + " under " + std::to_string(cell.megabytes) + " MB, run " + std::to_string(run);
        bool rendered = false;
        expect_picture_or_one_line(render_limited(cell.megabytes, file, scratch / "out.png"), scratch / "out.png", what,
                                   rendered);
        rendered_runs += rendered;
      }
      if (cell.small_renders && file != big) {
        EXPECT_EQ(rendered_runs, runs) << file << " under " << cell.megabytes << " MB: a small file renders";
      }
      std::printf("%s under %llu MB: %d of %d rendered\n", file.c_str(),
                  static_cast<unsigned long long>(cell.megabytes), rendered_runs, runs);
    }
  }
  // Room for a 2e6-triangle mesh beside OpenGL: it renders.
  bool rendered = false;
  expect_picture_or_one_line(render_limited(1024, big, scratch / "out.png"), scratch / "out.png", "big", rendered);
  EXPECT_TRUE(rendered) << "2e6 triangles under 1 GB";
}

TEST(AddressSpaceLimit, TooTightForOpenGLIsRefusedInOneLineBeforeReading) {
#ifdef OVRA_SANITIZED
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any of these limits allows";
#endif
  Scratch scratch;
  for (const std::uint64_t megabytes : {150, 250}) {
    const ProcessResult r = render_limited(megabytes, OVRA_TEST_DATA "/pyramid.ply", scratch / "out.png");
    EXPECT_EQ(r.signal, 0) << megabytes << " MB: " << r.err;
    EXPECT_EQ(r.exit_status, 2) << megabytes << " MB: " << r.err;
    EXPECT_TRUE(r.err.rfind("ovra-view: not enough address space for OpenGL: needs about ", 0) == 0 && one_line(r.err))
        << megabytes << " MB: " << r.err;
    EXPECT_NE(r.err.find(" MB available\n"), std::string::npos) << r.err;
    EXPECT_FALSE(std::ifstream(scratch / "out.png").good());
  }
}

} // namespace
