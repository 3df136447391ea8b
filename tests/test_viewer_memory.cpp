// Memory: the need of a mesh counted from the headers that give it and the canvas's compact
// form, the room left under the tightest control-group limit; and meshes too large for the
// memory left, refused in one line before they are taken, alone or in a batch. (Runs under an
// address-space limit are in test_viewer_limits.cpp.)
#include "canvas_test.h"
#include "command_line/options.h"
#include "headless_viewer.h"
#include "mesh_files.h"
#include "scene/memory_need.h"
#include "sphere.h"
#include "viewer_meshes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <poll.h>
#include <random>
#include <sstream>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// ==== The viewer's parts, called in this process ====

namespace unit {

using namespace ovra_view;
using testing_support::ScratchFolder;
using testing_support::triangles;
using testing_support::unshared_cube;

namespace {

// ---- Memory ---------------------------------------------------------------------------------

TEST(ViewerMemory, CountsFromTheHeadersThatGiveThem) {
  char name[] = "/tmp/ovra-view-header.XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  close(fd);
  const std::string binary_stl_of_two = std::string(80, 's') + std::string("\x02\0\0\0", 4) + std::string(100, '\0');
  const struct {
    const char* what;
    std::string contents;
    bool known;
    MeshCounts counts;
  } table[] = {
      {"a PLY surface",
       "ply\nformat ascii 1.0\nelement vertex 8\nproperty float x\nelement face 12\nproperty list uchar int "
       "vertex_indices\nend_header\n",
       true,
       {8, 12, Primitive::triangles}},
      {"a PLY cloud, CRLF",
       "ply\r\nformat ascii 1.0\r\nelement vertex 5\r\nend_header\r\n",
       true,
       {5, 5, Primitive::points}},
      {"a PLY without vertices", "ply\nformat ascii 1.0\nelement face 3\nend_header\n", false, {}},
      {"a PLY header that never ends", "ply\nelement vertex 5\n" + std::string(1 << 17, 'x'), false, {}},
      {"a binary STL", binary_stl_of_two, true, {6, 2, Primitive::triangles}},
      {"a binary STL a byte short", binary_stl_of_two.substr(1), false, {}},
      {"an ASCII STL", "solid x\nfacet normal 0 0 1\nendsolid x\n", false, {}},
      {"an OBJ", "v 0 0 0\n", false, {}},
  };
  for (const auto& row : table) {
    std::ofstream(name, std::ios::binary) << row.contents;
    MeshCounts counts;
    EXPECT_EQ(counts_from_header(name, counts), row.known) << row.what;
    if (row.known) {
      EXPECT_EQ(counts.vertices, row.counts.vertices) << row.what;
      EXPECT_EQ(counts.primitives, row.counts.primitives) << row.what;
      EXPECT_EQ(counts.primitive, row.counts.primitive) << row.what;
    }
  }
  unlink(name);
}

TEST(ViewerMemory, TheNeedFollowsTheCanvassCompactForm) {
  // A surface shown filled holds, besides the mesh, a vertex of 28 bytes for each vertex and for
  // each triangle, and 12 bytes of indices a triangle.
  const MeshCounts sphere{500000, 1000000, Primitive::triangles};
  const std::uint64_t filled = bytes_needed(sphere, ViewMode::triangles);
  EXPECT_GE(filled, 28ull * 1500000 + 12ull * 1000000 + (24ull * 500000 + 12ull * 1000000));
  EXPECT_LT(filled, 120ull * 1000000);
  EXPECT_EQ(bytes_needed(sphere, ViewMode::automatic), filled);
  EXPECT_EQ(bytes_needed(sphere, ViewMode::hidden_line), filled);
  EXPECT_LT(bytes_needed(sphere, ViewMode::points), filled);
  EXPECT_EQ(too_large_reason(5ull << 29, 3ull << 28), "too large for memory (needs about 2.50 GB, 0.75 GB available)");
  EXPECT_EQ(too_large_reason(25ull << 30, 1ull << 30), "too large for memory (needs about 25.0 GB, 1.00 GB available)");
  EXPECT_GT(bytes_available(), 0u);
}

TEST(ViewerMemory, TheRoomUnderTheTightestControlGroupLimit) {
  // Each case is a folder standing for "/": its proc/self/cgroup names the process's group, and
  // sys/fs/cgroup holds the groups' memory.max and memory.current.
  constexpr std::uint64_t none = std::numeric_limits<std::uint64_t>::max();
  const struct {
    const char* what;
    std::string self;
    std::vector<std::pair<std::string, std::string>> files; // under sys/fs/cgroup
    std::uint64_t room;
  } table[] = {
      {"a limit, partly used",
       "0::/app.slice/view.scope\n",
       {{"app.slice/view.scope/memory.max", "8000000\n"}, {"app.slice/view.scope/memory.current", "3000000\n"}},
       5000000},
      {"no limit",
       "0::/app.slice/view.scope\n",
       {{"app.slice/view.scope/memory.max", "max\n"}, {"app.slice/view.scope/memory.current", "3000000\n"}},
       none},
      {"used beyond the limit",
       "0::/view.scope\n",
       {{"view.scope/memory.max", "4096\n"}, {"view.scope/memory.current", "10000\n"}},
       0},
      {"the group's own limit the tighter",
       "0::/a/b\n",
       {{"a/memory.max", "9000\n"},
        {"a/memory.current", "2000\n"},
        {"a/b/memory.max", "5000\n"},
        {"a/b/memory.current", "1500\n"}},
       3500},
      {"a limit above the tighter, counting its other groups' use too",
       "0::/a/b\n",
       {{"a/memory.max", "9000\n"},
        {"a/memory.current", "8000\n"},
        {"a/b/memory.max", "5000\n"},
        {"a/b/memory.current", "1500\n"}},
       1000},
      {"a limit two groups up, none between",
       "0::/a/b/c\n",
       {{"a/memory.max", "70000\n"}, {"a/memory.current", "20000\n"}, {"a/b/c/memory.current", "100\n"}},
       50000},
      {"the limit of the group named on the 0:: line of a mixed hierarchy",
       "12:memory:/other\n1:name=systemd:/other\n0::/mine\n",
       {{"mine/memory.max", "6000\n"},
        {"mine/memory.current", "1000\n"},
        {"other/memory.max", "2000\n"},
        {"other/memory.current", "1000\n"}},
       5000},
      {"only the older hierarchies",
       "12:memory:/app\n1:name=systemd:/app\n",
       {{"app/memory.max", "6000\n"}, {"app/memory.current", "1000\n"}},
       none},
      {"the root group, which has no limit files", "0::/\n", {}, none},
      {"a path that climbs out", "0::/a/../b\n", {{"b/memory.max", "6000\n"}, {"b/memory.current", "1000\n"}}, none},
      {"a limit file that says nothing readable",
       "0::/app\n",
       {{"app/memory.max", "lots\n"}, {"app/memory.current", "1000\n"}},
       none},
  };
  for (const auto& row : table) {
    const ScratchFolder scratch("ovra-cgroup");
    const std::filesystem::path root = scratch.path();
    std::filesystem::create_directories(root / "proc/self");
    std::ofstream(root / "proc/self/cgroup") << row.self;
    for (const auto& [file, contents] : row.files) {
      const std::filesystem::path path = root / "sys/fs/cgroup" / file;
      std::filesystem::create_directories(path.parent_path());
      std::ofstream(path) << contents;
    }
    EXPECT_EQ(cgroup_room(root.string()), row.room) << row.what;
    EXPECT_EQ(cgroup_room(root.string() + "/"), row.room) << row.what << ", the root given with its slash";
  }
}

} // namespace
} // namespace unit

// ==== ovra-view run as a program, with no display ====

namespace headless {

using namespace testing_support;

namespace {

// ---- Meshes too large for the memory left -----------------------------------------------------

// A sphere of about `triangles` triangles as a binary PLY, whose header gives the counts, or as
// an OFF file, whose counts only the reading process reports.
std::string sphere_file(const Scratch& scratch, std::size_t triangles, const std::string& format) {
  const SphereMesh m = sphere_mesh(triangles);
  const std::string path = scratch / ("sphere-" + std::to_string(triangles) + "." + format);
  if (format == "ply")
    write_binary_ply(path, m.vertices, m.indices);
  else
    write_off(path, m.vertices, m.indices);
  return path;
}

// The viewer under an address-space limit, as on a smaller machine or under a job's limit. The
// viewer gives OpenGL fewer rasteriser threads the tighter the limit: two threads, which every
// limit here allows, keep OpenGL's share the same under each.
ProcessResult view_limited(std::uint64_t address_space_bytes, const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {
      "env",           "-u", "DISPLAY", "LP_NUM_THREADS=2", "prlimit", "--as=" + std::to_string(address_space_bytes),
      OVRA_VIEWER_PATH};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return run_process(argv);
}

TEST(TooLargeForMemory, RefusedInOneLineBeforeTakingItAndAFileThatFitsStillRenders) {
#ifdef OVRA_SANITIZED
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit allows";
#endif
  Scratch scratch;
  const std::string small = sphere_file(scratch, 20000, "ply");
  // What the viewer's own program and OpenGL take, read off its report of the room left under
  // a generous limit; the test's limit leaves 150 MB on top of that.
  const std::uint64_t generous = 8ull << 30;
  const ProcessResult probe = view_limited(generous, {"--verbose", small, "-o", scratch / "probe.png"});
  ASSERT_EQ(probe.exit_status, 0) << probe.err;
  const std::size_t at = probe.err.find(", ", probe.err.find("memory: needs about "));
  ASSERT_NE(at, std::string::npos) << probe.err;
  const std::string room = probe.err.substr(at + 2);
  const double available_gb = std::stod(room) * (room.find(" MB") < room.find(" GB") ? 1.0 / 1024 : 1.0);
  const auto used = generous - static_cast<std::uint64_t>(available_gb * (1ull << 30));
  const std::uint64_t limit = used + (150ull << 20);

  // About 180 MB for 2e6 triangles: the mesh, and the canvas's compact form of 40 bytes and more a
  // triangle. Under this limit the header's counts still fit the room left before OpenGL is set
  // up, so both are refused once read, with OpenGL's share taken; the file that claims more
  // below is refused on its header's word.
  for (const char* format : {"ply", "off"}) {
    const std::string big = sphere_file(scratch, 2000000, format);
    const ProcessResult whole = view({big, "-o", scratch / "whole.png"});
    ASSERT_EQ(whole.exit_status, 0) << format << ": without a limit it renders: " << whole.err;
    const ProcessResult r = view_limited(limit, {big, "-o", scratch / "big.png"});
    EXPECT_EQ(r.exit_status, 2) << format << ": " << r.err << " (signal " << r.signal << ")";
    EXPECT_TRUE(one_line_starting(r.err, "ovra-view: " + big + ": too large for memory (needs about 0."))
        << format << ": " << r.err;
    EXPECT_NE(r.err.find(" GB available)\n"), std::string::npos) << r.err;
    EXPECT_FALSE(std::ifstream(scratch / "big.png").good()) << format << ": no picture";
    std::printf("%s: refused in %.2f s, rendered without the limit in %.2f s\n", format, r.seconds, whole.seconds);
  }
  // A header that claims twenty million faces over a body of a few bytes: refused on the
  // header's word, before any reading could find the body short.
  const std::string claims = scratch / "claims.ply";
  std::ofstream(claims) << "ply\nformat binary_little_endian 1.0\nelement vertex 10000000\nproperty float x\n"
                           "property float y\nproperty float z\nelement face 20000000\n"
                           "property list uchar int vertex_indices\nend_header\n0123456789";
  const ProcessResult claimed = view_limited(limit, {claims, "-o", scratch / "claims.png"});
  EXPECT_EQ(claimed.exit_status, 2);
  EXPECT_TRUE(one_line_starting(claimed.err, "ovra-view: " + claims + ": too large for memory (needs about "))
      << claimed.err;
  const ProcessResult fits =
      view_limited(limit, {sphere_file(scratch, 200000, "ply"), "--background=0,0,0", "-o", scratch / "fits.png"});
  EXPECT_EQ(fits.exit_status, 0) << fits.err;
  expect_framed(load_png(scratch / "fits.png"), "a sphere of 2e5 triangles under the same limit");

  // In a batch, each file is weighed the same, and the batch goes on past those refused.
  const std::string fit = sphere_file(scratch, 200000, "ply");
  const ProcessResult batch =
      view_limited(limit, {"--output=" + scratch / "batch/", "--background=0,0,0", small,
                           scratch / "sphere-2000000.ply", scratch / "sphere-2000000.off", fit});
  EXPECT_EQ(batch.exit_status, 2) << batch.err;
  for (const char* file : {"sphere-2000000.ply", "sphere-2000000.off"}) {
    const std::string line = "ovra-view: " + scratch / file + ": too large for memory (needs about 0.";
    EXPECT_NE(batch.err.find(line), std::string::npos) << batch.err;
  }
  EXPECT_EQ(std::count(batch.err.begin(), batch.err.end(), '\n'), 2) << batch.err;
  expect_framed(load_png(scratch / "batch/sphere-20000.png"), "the small sphere, before the refused ones");
  expect_framed(load_png(scratch / "batch/sphere-200000.png"), "the sphere that fits, after them");
}

TEST(TooLargeForMemory, InABatchEachRefusalQuotesTheFiguresOfItsOwnFile) {
#ifdef OVRA_SANITIZED
  GTEST_SKIP() << "without an address-space limit the reader runs out of memory only when the watch on its "
                  "resident memory stops it, after seconds that a loaded machine can stretch past the time budget";
#endif
  Scratch scratch;
  // A header that claims a billion points over a body of three: refused on its header's word.
  const std::string claims = scratch / "claims.ply";
  std::ofstream(claims) << "ply\nformat ascii 1.0\nelement vertex 1000000000\nproperty float x\nproperty float y\n"
                           "property float z\nend_header\n0 0 0\n1 0 0\n0 1 0\n";
  // Two billion vertices claimed in a format whose counts only its reader knows: it runs out of
  // memory before it counts anything, so no figures are known.
  const std::string past = scratch / "past.off";
  std::ofstream(past) << "OFF\n2000000000 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n";
  // The claim's line as a run of it alone gives it, up to the memory available, which can change.
  auto need = [](const std::string& line) { return line.substr(0, line.find(" GB, ")); };
  const ProcessResult claims_alone = view({claims, "-o", scratch / "alone.png"});
  ASSERT_TRUE(one_line_starting(claims_alone.err, "ovra-view: " + claims + ": too large for memory (needs about "))
      << claims_alone.err;
  // Each refused file follows one that was counted: the small pyramid, then the claim.
  const ProcessResult batch =
      view({"--output=" + scratch / "out/", data + "pyramid.ply", claims, past, data + "two_colours.ply"});
  EXPECT_EQ(batch.exit_status, 2) << batch.err;
  std::istringstream lines(batch.err);
  std::string claims_line, past_line, more;
  std::getline(lines, claims_line);
  std::getline(lines, past_line);
  EXPECT_EQ(need(claims_line), need(claims_alone.err)) << batch.err;
  EXPECT_EQ(past_line, "ovra-view: " + past + ": too large for memory") << "no figures of another file";
  EXPECT_FALSE(std::getline(lines, more)) << batch.err;
  EXPECT_EQ(names_in(scratch / "out"), (std::vector<std::string>{"pyramid.png", "two_colours.png"}));
}

} // namespace
} // namespace headless
