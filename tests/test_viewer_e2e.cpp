// ovra-view's live window driven the way a person uses it, real X input from xdotool checked
// on screenshots of the window taken through the X server: its caption, its first picture the
// headless one, dragging, the keys that switch, print, save and end it, bursts of input drawn
// once, and a whole session under memcheck. (The live tests of a feature are in that feature's
// file: standard views, stepping through files, watching, traces and undo, the stand-in.)
#include "canvas_test.h"
#include "live_viewer.h"
#include "mesh_files.h"
#include "sphere.h"
#include "window/trace.h"
#include "windowed_program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace testing_support;

namespace {

TEST_F(LiveViewer, CaptionNamesTheFileAndItsTriangles) {
  EXPECT_EQ(window_name(viewer_.window_id()), "Wuson.ply - 3,732 triangles");
}

TEST_F(LiveViewer, FirstPictureIsTheHeadlessOne) {
  const std::string png = folder_ + "/headless.png";
  const ProcessResult r = run_process({OVRA_VIEWER_PATH, model, "-o", png});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const int differing = differing_pixels(viewer_.picture(), load_png(png));
  std::printf("pixels that differ between the live window and --output: %d\n", differing);
  EXPECT_EQ(differing, 0);
}

TEST_F(LiveViewer, DragTurnsAndRBringsTheFirstViewBack) {
  const Image first = viewer_.picture();
  const Image turned = viewer_.act({"mousedown", "1", "mousemove_relative", "--sync", "60", "25", "mouseup", "1"});
  EXPECT_GT(differing_pixels(turned, first), 1000);
  const Image slid = viewer_.act({"mousedown", "3", "mousemove_relative", "--sync", "--", "-30", "10", "mouseup", "3"});
  EXPECT_GT(differing_pixels(slid, turned), 1000);
  viewer_.act({"click", "5"});
  const Image back = viewer_.act({"key", "r"});
  const int differing = differing_pixels(back, first);
  std::printf("pixels that differ between the first view and R after a turn, a slide and a wheel notch: %d\n",
              differing);
  // Rounding in the carried matrix may move a few edge pixels, nothing more.
  EXPECT_LE(differing, 40);
}

TEST_F(LiveViewer, ADragShowsItsTurnBeforeTheButtonIsReleased) {
  const Image first = viewer_.picture();
  const Image held = viewer_.act({"mousedown", "1", "mousemove_relative", "--sync", "40", "0"});
  EXPECT_GT(differing_pixels(first, held), 1000) << "the turn shows while the button is still down";
  ASSERT_EQ(xdotool({"mouseup", "1"}), 0);
}

TEST_F(LiveViewer, CPrintsTheViewAsOptionsThatStartALaterRunThere) {
  viewer_.act({"mousedown", "1", "mousemove_relative", "--sync", "35", "20", "mouseup", "1"});
  viewer_.act({"mousedown", "3", "mousemove_relative", "--sync", "--", "-25", "10", "mouseup", "3"});
  const Image turned = viewer_.act({"click", "5"});
  ASSERT_TRUE(viewer_.act_until_output({"key", "c"}, "\n"));
  const std::string printed = viewer_.out().substr(0, viewer_.out().find('\n'));
  ASSERT_EQ(printed.rfind("--camera=", 0), 0u) << printed;
  const std::string png = folder_ + "/again.png";
  const ProcessResult r = run_process({"env", "-u", "DISPLAY", OVRA_VIEWER_PATH, printed, model, "-o", png});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(differing_pixels(load_png(png), turned), 0) << printed;
}

TEST_F(LiveViewer, WAndLSwitchTheViewAndSwitchBack) {
  const Image lit = viewer_.picture();
  EXPECT_GE(lit.distinct_levels(), 20) << "lit: many shades";
  // The background is dark grey, 51; what is neither it nor black is the mesh's lit faces or edges.
  auto lighter_than_black = [](const Image& picture) {
    return picture.count_not_black() - picture.count_grey_between(51, 51);
  };
  const Image hidden = viewer_.act({"key", "w"});
  EXPECT_LT(lighter_than_black(hidden), lighter_than_black(lit) / 2) << "hidden-line: black faces, grey edges";
  EXPECT_EQ(viewer_.act({"key", "w"}).rgb, lit.rgb);
  const Image unlit = viewer_.act({"key", "l"});
  EXPECT_EQ(unlit.distinct_levels(), 2) << "the mesh's grey and the background's";
  EXPECT_EQ(unlit.count_grey_between(204, 204) + unlit.count_grey_between(51, 51), unlit.count_not_black());
  EXPECT_EQ(viewer_.act({"key", "l"}).rgb, lit.rgb);
}

TEST_F(LiveViewer, SSavesThePictureOnScreenUnderTheNextFreeNumber) {
  const Image turned = viewer_.act({"mousedown", "1", "mousemove_relative", "--sync", "30", "0", "mouseup", "1"});
  ASSERT_TRUE(viewer_.act_until_output({"key", "s"}, ".png\n")) << viewer_.err();
  ASSERT_TRUE(viewer_.act_until_output({"key", "s"}, "Wuson-2.png\n")) << viewer_.out();
  EXPECT_EQ(viewer_.out(), folder_ + "/Wuson-1.png\n" + folder_ + "/Wuson-2.png\n");
  const Image saved = load_png(folder_ + "/Wuson-1.png");
  EXPECT_EQ(differing_pixels(saved, turned), 0);
  EXPECT_EQ(saved.rgb, viewer_.picture().rgb) << "saving does not change the picture";
}

TEST_F(LiveViewer, HAndF1PrintTheControls) {
  ASSERT_TRUE(viewer_.act_until_output({"key", "h"}, "Q or Escape")) << viewer_.out();
  ASSERT_TRUE(viewer_.act_until_output({"key", "F1"}, "Controls:\n")) << viewer_.out();
  const std::string out = viewer_.out();
  const std::size_t first = out.find("Controls:\n");
  EXPECT_NE(out.find("Controls:\n", first + 1), std::string::npos) << "printed twice: " << out;
  EXPECT_EQ(viewer_.err(), "");
}

TEST(LiveBursts, QueuedMotionIsAppliedWholeAndDrawnOnce) {
  const ScratchFolder scratch("ovra-view-live");
  const std::string& folder = scratch.path();
  const std::string sphere = slow_sphere_file();
  {
    // Without a stand-in, so that every frame draws the whole mesh.
    WindowedProgram viewer(OVRA_VIEWER_PATH, {"--record=burst.trace", "--verbose", "--lod=off", sphere}, {}, folder);
    ASSERT_TRUE(viewer.wait_for_first_picture());
    ASSERT_EQ(xdotool({"mousemove", "0", "0"}), 0);
    ASSERT_EQ(xdotool({"mousemove", "--sync", "--window", viewer.window(), "100", "240"}), 0);
    // Sixty motions sent as fast as xdotool sends them: far faster than the frames come.
    std::vector<std::string> burst = {"mousedown", "1"};
    for (int i = 0; i < 60; ++i)
      burst.insert(burst.end(), {"mousemove_relative", "3", "1"});
    burst.insert(burst.end(), {"mouseup", "1"});
    viewer.act(burst);
    // The burst may come in two or three reads, each drawn once, with tens of milliseconds
    // between: the last frame is the one drawn once the picture has stayed for a while.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const Image last = grab_window(viewer.window_id());
    ASSERT_EQ(xdotool({"key", "q"}), 0);
    ASSERT_TRUE(viewer.wait_for_exit(30));
    EXPECT_EQ(viewer.exit_status(), 0);
    const std::string err = viewer.err();
    long events = 0, frames = 0;
    ASSERT_EQ(std::sscanf(err.substr(err.find("events applied") - 12).c_str(), "%*[^0-9]%ld events applied, %ld",
                          &events, &frames),
              2)
        << err;
    std::printf("%ld events applied in %ld frames\n", events, frames);
    EXPECT_GE(events, 62);
    EXPECT_LT(frames, events / 3) << "a frame per burst, not per event";
    // The replay applies the same events one by one and checks the view after each; its frame
    // after the last is the live window's.
    const ProcessResult r =
        run_process({"env", "-u", "DISPLAY", OVRA_VIEWER_PATH, "--replay=" + folder + "/burst.trace",
                     "--output=" + folder + "/replayed.png", sphere});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(differing_pixels(load_png(folder + "/replayed.png"), last), 0);
  }
}

struct Ending {
  const char* name;
  const char* key; // null: the window manager's close request
  friend void PrintTo(const Ending& e, std::ostream* os) { *os << e.name; }
};

class LiveViewerEnds : public LiveViewer, public testing::WithParamInterface<Ending> {};

TEST_P(LiveViewerEnds, WithStatusZeroPromptlyAndSilently) {
  if (GetParam().key == nullptr) {
    ASSERT_TRUE(viewer_.close_and_wait(3.0)) << "still running 3 s after the close request";
  } else {
    ASSERT_EQ(xdotool({"key", GetParam().key}), 0);
    ASSERT_TRUE(viewer_.wait_for_exit(3.0)) << "still running 3 s after " << GetParam().key;
  }
  EXPECT_EQ(viewer_.exit_status(), 0);
  EXPECT_EQ(viewer_.err(), "");
  EXPECT_EQ(viewer_.out(), "");
}

INSTANTIATE_TEST_SUITE_P(Table, LiveViewerEnds,
                         testing::Values(Ending{"Q", "q"}, Ending{"Escape", "Escape"}, Ending{"CloseRequest", nullptr}),
                         [](const testing::TestParamInfo<Ending>& row) { return row.param.name; });

// Memcheck over a whole live session and over the reading process it starts: open a file, turn,
// slide, wheel, W, W, L, R, S, Q. Each process reports into a log of its own, and any invalid
// access or definite leak outside the narrow suppressions fails the run.
TEST(ViewerUnderValgrind, LiveSessionAndReaderHaveNoInvalidAccessAndNoDefiniteLeak) {
#ifdef OVRA_SANITIZED
  GTEST_SKIP() << "memcheck cannot run a program built with AddressSanitizer";
#endif
  const ScratchFolder scratch("ovra-view-live");
  const std::string& folder = scratch.path();
  WindowedProgram viewer(OVRA_VIEWER_PATH, {model},
                         {"valgrind", "--error-exitcode=99", "--leak-check=full", "--errors-for-leak-kinds=definite",
                          "--show-leak-kinds=definite", "--keep-debuginfo=yes", "--num-callers=30",
                          "--trace-children=yes", "--suppressions=" OVRA_VALGRIND_SUPPRESSIONS,
                          "--log-file=" + folder + "/valgrind-%p.log"},
                         folder);
  ASSERT_TRUE(viewer.wait_for_first_picture());
  xdotool({"mousemove", "--window", viewer.window(), "320", "240"});
  give_keyboard_to_pointer_window();
  viewer.act({"mousedown", "1", "mousemove_relative", "--sync", "30", "20", "mouseup", "1"});
  viewer.act({"mousedown", "3", "mousemove_relative", "--sync", "15", "0", "mouseup", "3"});
  viewer.act({"click", "4"});
  viewer.act({"key", "w"});
  viewer.act({"key", "w"});
  viewer.act({"key", "l"});
  viewer.act({"key", "r"});
  EXPECT_TRUE(viewer.act_until_output({"key", "s"}, ".png\n")) << viewer.err();
  ASSERT_EQ(xdotool({"key", "q"}), 0);
  ASSERT_TRUE(viewer.wait_for_exit(60.0));
  EXPECT_EQ(viewer.exit_status(), 0) << viewer.err();
  int viewer_logs = 0, reader_logs = 0;
  for (const std::string& name : names_in(folder))
    if (name.rfind("valgrind-", 0) == 0) {
      const std::string report = read_text_file(folder + "/" + name);
      const std::string command = report.substr(report.find("Command: "),
                                                report.find('\n', report.find("Command: ")) - report.find("Command: "));
      std::printf("%s: %s\n", name.c_str(), command.c_str());
      reader_logs += command.find(" --read-mesh-for-the-viewer ") != std::string::npos;
      viewer_logs += command == std::string("Command: ") + OVRA_VIEWER_PATH + " " + model;
      EXPECT_NE(report.find("ERROR SUMMARY: 0 errors"), std::string::npos) << name << ":\n" << report;
    }
  // The libraries under SDL fork a short-lived copy of each process as well, with the same command
  // line; those are checked too.
  EXPECT_GE(viewer_logs, 1);
  EXPECT_GE(reader_logs, 1);
}

} // namespace
