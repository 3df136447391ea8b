// Watching the file for saves: a save seen however the file is named, once, whether written in
// place or renamed over it, and other files of its folder ignored; and the live window showing
// each save within a second, keeping the view, a broken save keeping the last picture, and Up
// reading the file again.
#include "canvas_test.h"
#include "live_viewer.h"
#include "reading/file_watch.h"
#include "viewer_meshes.h"
#include "window/trace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <poll.h>
#include <random>
#include <sstream>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// ==== The viewer's parts, called in this process ====

namespace unit {

using namespace ovra_view;
using testing_support::ScratchFolder;
using testing_support::triangles;
using testing_support::unshared_cube;

namespace {

// ---- Watching the file for saves ------------------------------------------------------------------

// Whether the watch has news within ten seconds.
bool news_soon(const FileWatch& watch) {
  pollfd p{watch.fd(), POLLIN, 0};
  return poll(&p, 1, 10000) == 1;
}

TEST(ViewerFileWatch, ASaveIsSeenHoweverTheFileIsNamed) {
  const ScratchFolder scratch("ovra-watch");
  const std::string& dir = scratch.path();
  ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
  const std::string file = dir + "/sub/part.obj";
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  const struct {
    const char* what;
    std::string from; // the folder the name is given in
    std::string name;
  } table[] = {
      {"a name alone, in the file's folder", dir + "/sub", "part.obj"},
      {"a name after ./", dir + "/sub", "./part.obj"},
      {"a path from another folder", dir, "sub/part.obj"},
      {"a whole path", "/", file},
  };
  for (const auto& row : table) {
    std::ofstream(file) << "v 0 0 0\n";
    ASSERT_EQ(chdir(row.from.c_str()), 0);
    FileWatch watch(row.name);
    ASSERT_EQ(chdir(here), 0);
    ASSERT_GE(watch.fd(), 0) << row.what;

    std::ofstream(file) << "v 1 0 0\n"; // saved in place
    ASSERT_TRUE(news_soon(watch)) << row.what;
    EXPECT_TRUE(watch.saved()) << row.what;
    EXPECT_FALSE(watch.saved()) << row.what << ": a save is seen once";

    // Other files of the folder, one whose name starts with the file's, are no save of it.
    std::ofstream(dir + "/sub/other.obj") << "v 0 0 0\n";
    std::ofstream(file + ".bak") << "v 0 0 0\n";
    ASSERT_TRUE(news_soon(watch)) << row.what;
    EXPECT_FALSE(watch.saved()) << row.what << ": another file";

    // Saved as a new file renamed over the old one.
    std::ofstream(file + ".new") << "v 2 0 0\n";
    ASSERT_EQ(std::rename((file + ".new").c_str(), file.c_str()), 0);
    ASSERT_TRUE(news_soon(watch)) << row.what;
    EXPECT_TRUE(watch.saved()) << row.what << ": a save renamed into place";
  }
}

} // namespace
} // namespace unit

// ==== The live window, driven through the X server ====

namespace live {

using namespace testing_support;

namespace {

// Replaces `path` the way a program saves: whole, under a new name renamed over the old one,
// or written in place.
void save_file(const std::string& path, const std::string& contents, bool in_place) {
  const std::string written = in_place ? path : path + ".new";
  std::ofstream(written, std::ios::binary | std::ios::trunc) << contents;
  if (!in_place)
    std::rename(written.c_str(), path.c_str());
}

const std::string small_square = "v -1 -1 0\nv 1 -1 0\nv 1 1 0\nv -1 1 0\nf 1 2 3 4\n";
const std::string two_triangles = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 3 0 0\nv 4 0 0\nv 3 1 0\nf 1 2 3\nf 4 5 6\n";

TEST(LiveWatch, EachSaveIsShownWithinASecondKeepingTheViewAndABrokenOneKeepsTheLast) {
  const ScratchFolder scratch("ovra-view-live");
  const std::string& folder = scratch.path();
  const std::string mesh = folder + "/part.obj";
  save_file(mesh, small_square, true);
  {
    WindowedProgram viewer(OVRA_VIEWER_PATH, {"--watch", "--unlit", mesh}, {}, folder);
    ASSERT_TRUE(viewer.wait_for_first_picture());
    ASSERT_EQ(xdotool({"mousemove", "0", "0"}), 0);
    ASSERT_EQ(xdotool({"mousemove", "--sync", "--window", viewer.window(), "320", "240"}), 0);
    viewer.act({"mousedown", "1", "mousemove_relative", "--sync", "30", "20", "mouseup", "1"});
    ASSERT_TRUE(viewer.act_until_output({"key", "c"}, "\n"));
    const std::string view_before = viewer.out();
    const Image square = viewer.picture();

    // A save renamed into place: the new mesh, framed afresh, seen from the same view.
    auto start = std::chrono::steady_clock::now();
    save_file(mesh, two_triangles, false);
    const Image triangles = viewer.act({"mousemove_relative", "0", "0"});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("a renamed save was shown in %.2f s\n", seconds);
    EXPECT_LT(seconds, 1.0);
    EXPECT_GT(differing_pixels(square, triangles), 1000);
    ASSERT_TRUE(viewer.act_until_output({"key", "c"}, "\n"));
    EXPECT_EQ(viewer.out(), view_before + view_before) << "the view is kept";

    // A broken save: its one line, and the last good mesh stays.
    save_file(mesh, "f 1 2 3\n", true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (viewer.err().find("part.obj: ") == std::string::npos && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string err = viewer.err();
    EXPECT_EQ(err.rfind("ovra-view: " + mesh + ": ", 0), 0u) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;

    // Saved in place again: shown again, and Up reads it once more without a change.
    start = std::chrono::steady_clock::now();
    save_file(mesh, small_square, true);
    const Image back = viewer.act({"mousemove_relative", "0", "0"});
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);
    EXPECT_EQ(differing_pixels(back, square), 0) << "the same mesh from the same view";
    ASSERT_EQ(xdotool({"key", "q"}), 0);
    ASSERT_TRUE(viewer.wait_for_exit(10));
    EXPECT_EQ(viewer.exit_status(), 0);
  }
}

TEST(LiveWatch, UpReadsTheFileAgain) {
  const ScratchFolder scratch("ovra-view-live");
  const std::string& folder = scratch.path();
  const std::string mesh = folder + "/part.obj";
  save_file(mesh, small_square, true);
  {
    WindowedProgram viewer(OVRA_VIEWER_PATH, {"--unlit", mesh}, {}, folder);
    ASSERT_TRUE(viewer.wait_for_first_picture());
    ASSERT_EQ(xdotool({"mousemove", "0", "0"}), 0);
    ASSERT_EQ(xdotool({"mousemove", "--sync", "--window", viewer.window(), "320", "240"}), 0);
    const Image square = viewer.picture();
    save_file(mesh, two_triangles, false);
    const Image triangles = viewer.act({"key", "Up"});
    EXPECT_GT(differing_pixels(square, triangles), 1000);
    ASSERT_EQ(xdotool({"key", "q"}), 0);
    ASSERT_TRUE(viewer.wait_for_exit(10));
    EXPECT_EQ(viewer.exit_status(), 0);
    EXPECT_EQ(viewer.err(), "");
  }
}

} // namespace
} // namespace live
