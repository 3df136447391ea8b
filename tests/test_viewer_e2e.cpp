// ovra-view's live window driven the way a person uses it: real X input from xdotool,
// checked on screenshots of the window taken through the X server.
#include "canvas_test.h"
#include "mesh_files.h"
#include "sphere.h"
#include "trace.h"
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

const std::string model = "/usr/share/assimp/models/PLY/Wuson.ply";

class LiveViewer : public testing::Test {
protected:
  // Runs in a folder of its own, where screenshots and traces land.
  explicit LiveViewer(const std::vector<std::string>& extra = {})
      : viewer_(OVRA_VIEWER_PATH, with_model(extra), {}, folder_) {}
  static std::vector<std::string> with_model(std::vector<std::string> arguments) {
    arguments.push_back(model);
    return arguments;
  }
  void SetUp() override {
    ASSERT_TRUE(viewer_.wait_for_first_picture()) << "the viewer's window never showed a picture";
    // Keys go to the window under the pointer. A plain motion changes nothing in the picture.
    // --sync waits for the pointer to arrive, for 15 s when it is already there, as it is on a
    // new display (sdl12-compat centres its window around the pointer's first place). So the
    // pointer first goes to a corner, without waiting.
    ASSERT_EQ(xdotool({"mousemove", "0", "0"}), 0);
    ASSERT_EQ(xdotool({"mousemove", "--sync", "--window", viewer_.window(), "320", "240"}), 0);
  }
  void TearDown() override {
    if (HasFailure())
      viewer_.save(std::string("viewer.") + testing::UnitTest::GetInstance()->current_test_info()->name());
    xdotool({"mousemove", "1200", "1000"});
  }

  ScratchFolder scratch_{"ovra-view-live"};
  std::string folder_ = scratch_.path();
  WindowedProgram viewer_;
};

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
  const Image hidden = viewer_.act({"key", "w"});
  EXPECT_LT(hidden.count_not_black(), lit.count_not_black() / 2) << "hidden-line: black faces, grey edges";
  EXPECT_EQ(viewer_.act({"key", "w"}).rgb, lit.rgb);
  const Image unlit = viewer_.act({"key", "l"});
  EXPECT_EQ(unlit.distinct_levels(), 1);
  EXPECT_EQ(unlit.count_grey_between(204, 204), unlit.count_not_black());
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

TEST(LiveViews, NumberKeysShowTheSidesAndUndoGoesBack) {
  // colour_cube.ply: +z red, -z green, +x blue, -x yellow, +y white, -y cyan.
  const ScratchFolder scratch("ovra-view-live");
  const std::string& folder = scratch.path();
  {
    WindowedProgram viewer(OVRA_VIEWER_PATH, {"--unlit", OVRA_TEST_DATA "/colour_cube.ply"}, {}, folder);
    ASSERT_TRUE(viewer.wait_for_first_picture());
    ASSERT_EQ(xdotool({"mousemove", "0", "0"}), 0);
    ASSERT_EQ(xdotool({"mousemove", "--sync", "--window", viewer.window(), "320", "240"}), 0);
    auto centre = [](const Image& picture) {
      const std::uint8_t* p = picture.at(picture.width / 2, picture.height / 2);
      return std::vector<int>{p[0], p[1], p[2]};
    };
    EXPECT_EQ(centre(viewer.picture()), (std::vector<int>{255, 0, 0})) << "the front";
    const struct {
      const char* key;
      std::vector<int> side;
    } table[] = {{"7", {255, 255, 255}},    {"ctrl+1", {0, 255, 0}},   {"3", {0, 0, 255}},
                 {"ctrl+3", {255, 255, 0}}, {"ctrl+7", {0, 255, 255}}, {"1", {255, 0, 0}},
                 {"ctrl+z", {0, 255, 255}}};
    for (const auto& row : table)
      EXPECT_EQ(centre(viewer.act({"key", row.key})), row.side) << row.key;
    ASSERT_EQ(xdotool({"key", "q"}), 0);
    ASSERT_TRUE(viewer.wait_for_exit(10));
    EXPECT_EQ(viewer.exit_status(), 0);
  }
}

// ---- Several files -----------------------------------------------------------------------------

// The picture of `file` as a run of its own draws it to PNG.
Image headless_picture(const std::string& folder, const std::string& file, const std::vector<std::string>& extra = {}) {
  const std::string png = folder + "/headless.png";
  std::vector<std::string> line = {OVRA_VIEWER_PATH, file, "-o", png};
  line.insert(line.end(), extra.begin(), extra.end());
  const ProcessResult r = run_process(line);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  return load_png(png);
}

class LiveFiles : public testing::Test {
protected:
  void start(const std::vector<std::string>& files) {
    viewer_ = std::make_unique<WindowedProgram>(OVRA_VIEWER_PATH, files, std::vector<std::string>{}, folder_);
    ASSERT_TRUE(viewer_->wait_for_first_picture());
    ASSERT_EQ(xdotool({"mousemove", "0", "0"}), 0);
    ASSERT_EQ(xdotool({"mousemove", "--sync", "--window", viewer_->window(), "320", "240"}), 0);
  }
  void TearDown() override {
    if (viewer_ != nullptr) {
      if (HasFailure())
        viewer_->save(std::string("viewer.") + testing::UnitTest::GetInstance()->current_test_info()->name());
      xdotool({"key", "q"});
      EXPECT_TRUE(viewer_->wait_for_exit(10));
      EXPECT_EQ(viewer_->exit_status(), 0);
    }
    xdotool({"mousemove", "1200", "1000"});
    viewer_.reset();
  }
  std::string caption() const { return window_name(viewer_->window_id()); }

  ScratchFolder scratch_{"ovra-view-live"};
  std::string folder_ = scratch_.path();
  std::unique_ptr<WindowedProgram> viewer_;
};

TEST_F(LiveFiles, PageKeysStepBothWaysWrappingAroundAndSkipWhatCannotBeRead) {
  const std::string missing = std::string(OVRA_TEST_DATA) + "/missing.obj";
  const std::string cube = OVRA_TEST_DATA "/colour_cube.ply";
  start({OVRA_TEST_DATA "/pyramid.obj", missing, cube, model});
  EXPECT_EQ(caption().rfind("pyramid.obj (1/4) - ", 0), 0u) << caption();
  const Image pyramid = viewer_->picture();
  const struct {
    const char* key;
    std::string caption;
    std::string file; // whose own headless picture the window must show, pixel for pixel
  } steps[] = {
      {"Next", "colour_cube.ply (3/4) - 12 triangles", cube},
      {"Right", "Wuson.ply (4/4) - 3,732 triangles", model},
      {"Next", "", OVRA_TEST_DATA "/pyramid.obj"}, // around to the first
      {"Left", "Wuson.ply (4/4) - 3,732 triangles", model},
      {"Prior", "colour_cube.ply (3/4) - 12 triangles", cube},
      {"Prior", "", OVRA_TEST_DATA "/pyramid.obj"}, // past the file that cannot be read
  };
  for (const auto& step : steps) {
    const Image shown = viewer_->act({"key", step.key});
    if (!step.caption.empty())
      EXPECT_EQ(caption(), step.caption) << step.key;
    else
      EXPECT_EQ(caption().rfind("pyramid.obj (1/4) - ", 0), 0u) << step.key << ": " << caption();
    EXPECT_EQ(differing_pixels(shown, headless_picture(folder_, step.file)), 0) << step.key << " to " << step.file;
  }
  EXPECT_EQ(differing_pixels(viewer_->picture(), pyramid), 0);
  const std::string line = "ovra-view: " + missing + ": No such file or directory\n";
  EXPECT_EQ(viewer_->err(), line) << "the file that cannot be read is told once, and nothing else is";
}

TEST_F(LiveFiles, EachFileStartsAtItsOwnFirstViewWithAHistoryOfItsOwn) {
  const std::string cube = OVRA_TEST_DATA "/colour_cube.ply";
  start({model, cube});
  const Image first = viewer_->picture();
  // Two turns, so that the bull's history holds a view other than the first one.
  viewer_->act({"mousedown", "1", "mousemove_relative", "--sync", "60", "25", "mouseup", "1"});
  const Image turned = viewer_->act({"mousedown", "1", "mousemove_relative", "--sync", "30", "0", "mouseup", "1"});
  EXPECT_GT(differing_pixels(turned, first), 1000);
  // The cube from its own first view, though the bull was turned; rounding in the carried matrix
  // may move a few edge pixels.
  const Image cube_shown = viewer_->act({"key", "Next"});
  EXPECT_LE(differing_pixels(cube_shown, headless_picture(folder_, cube)), 40);
  // Undo has nothing to undo on the cube: the bull's turn is not its history. W then shows the
  // cube's hidden lines from where it stands, its first view.
  const Image lines = viewer_->act({"key", "ctrl+z", "key", "w"});
  EXPECT_LE(differing_pixels(lines, headless_picture(folder_, cube, {"--mode=hidden-line"})), 40)
      << "undo crossed files";
  // Back on the bull: its first view, not the turned one, and still the hidden-line view.
  const Image back = viewer_->act({"key", "Prior"});
  EXPECT_LE(differing_pixels(back, headless_picture(folder_, model, {"--mode=hidden-line"})), 40);
}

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
    ASSERT_TRUE(viewer.act_until_output({"key", "c"}, view_before + view_before.substr(0, 9)));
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

// ---- Traces and undo -------------------------------------------------------------------------

class RecordingViewer : public LiveViewer {
protected:
  RecordingViewer() : LiveViewer({"--record=session.trace", "--verbose"}) {}
  std::string trace_path() const { return folder_ + "/session.trace"; }
  // Ends the session with Q and reads its trace.
  ovra_view::Trace finish() {
    EXPECT_EQ(xdotool({"key", "q"}), 0);
    EXPECT_TRUE(viewer_.wait_for_exit(10.0));
    EXPECT_EQ(viewer_.exit_status(), 0) << viewer_.err();
    const ovra_view::TraceReading r = ovra_view::read_trace_file(trace_path());
    EXPECT_TRUE(r.ok) << r.line << ": " << r.reason;
    return r.trace;
  }
  ProcessResult replay(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> line = {"env", "-u", "DISPLAY", OVRA_VIEWER_PATH, "--replay=" + trace_path()};
    line.insert(line.end(), extra.begin(), extra.end());
    line.push_back(model);
    return run_process(line);
  }
};

TEST_F(RecordingViewer, ASessionReplaysWithoutADisplayToTheSamePicture) {
  viewer_.act({"mousedown", "1", "mousemove_relative", "--sync", "40", "15", "mouseup", "1"});
  viewer_.act({"mousedown", "2", "mousemove_relative", "--sync", "25", "0", "mouseup", "2"});
  viewer_.act({"mousedown", "3", "mousemove_relative", "--sync", "--", "-20", "10", "mouseup", "3"});
  viewer_.act(
      {"mousedown", "1", "mousedown", "3", "mousemove_relative", "--sync", "15", "5", "mouseup", "3", "mouseup", "1"});
  viewer_.act({"click", "4"});
  viewer_.act({"key", "l"});
  viewer_.act({"key", "w"});
  viewer_.act({"key", "r"});
  viewer_.act({"key", "ctrl+z"});
  viewer_.act({"key", "ctrl+y"});
  viewer_.act({"key", "ctrl+z"});
  const Image last = viewer_.act({"key", "w"});
  const ovra_view::Trace trace = finish();
  EXPECT_NE(viewer_.err().find("frames drawn"), std::string::npos) << viewer_.err();
  const std::string png = folder_ + "/replayed.png";
  const ProcessResult r = replay({"--output=" + png});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "replay: " + std::to_string(trace.steps.size()) + " events, every view matches\n");
  EXPECT_EQ(r.err, "");
  const int differing = differing_pixels(load_png(png), last);
  std::printf("pixels that differ between the live window's last picture and the replay's: %d\n", differing);
  EXPECT_EQ(differing, 0);
}

TEST_F(RecordingViewer, ATraceOfAnotherMeshIsRefusedAsUnusable) {
  viewer_.act({"mousedown", "1", "mousemove_relative", "--sync", "30", "0", "mouseup", "1"});
  finish();
  const std::string other = "/usr/share/assimp/models/OFF/Wuson.off";
  const ProcessResult r = run_process({"env", "-u", "DISPLAY", OVRA_VIEWER_PATH, "--replay=" + trace_path(), other});
  EXPECT_EQ(r.exit_status, 2) << r.err;
  EXPECT_EQ(r.err.rfind("ovra-view: " + trace_path() + ":4: recorded on Wuson.ply with ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line";
  EXPECT_EQ(r.out, "");
}

TEST_F(RecordingViewer, SigtermEndsTheSessionWithItsTraceWritten) {
  viewer_.act({"mousedown", "1", "mousemove_relative", "--sync", "30", "0", "mouseup", "1"});
  ASSERT_EQ(kill(viewer_.pid(), SIGTERM), 0);
  ASSERT_TRUE(viewer_.wait_for_exit(10.0));
  EXPECT_EQ(viewer_.exit_status(), 128 + SIGTERM) << viewer_.err();
  const ovra_view::TraceReading r = ovra_view::read_trace_file(trace_path());
  ASSERT_TRUE(r.ok) << r.line << ": " << r.reason;
  EXPECT_GE(r.trace.steps.size(), 3u) << "the drag's press, motion and release";
}

TEST_F(RecordingViewer, AChangedNumberIsNamedByItsLine) {
  viewer_.act({"mousedown", "1", "mousemove_relative", "--sync", "30", "0", "mouseup", "1"});
  const ovra_view::Trace trace = finish();
  ASSERT_GE(trace.steps.size(), 3u);
  // The view after the middle event: its first matrix element, nudged by a hundredth.
  const ovra_view::TraceStep& victim = trace.steps[trace.steps.size() / 2];
  std::string text = read_text_file(trace_path());
  std::size_t at = 0;
  for (int line = 1; line < victim.line; ++line)
    at = text.find('\n', at) + 1;
  const std::size_t end = text.find('\n', at);
  std::string line = text.substr(at, end - at);
  const std::size_t mode = line.find(" triangles 1 ");
  ASSERT_NE(mode, std::string::npos) << line;
  const std::size_t element = mode + std::string(" triangles 1 ").size();
  const std::size_t element_end = line.find(' ', element);
  const float recorded = std::stof(line.substr(element, element_end - element));
  line.replace(element, element_end - element, std::to_string(recorded + 0.01f));
  text.replace(at, end - at, line);
  std::ofstream(trace_path()) << text;
  const ProcessResult r = replay();
  EXPECT_EQ(r.exit_status, 1);
  const std::string start = "ovra-view: " + trace_path() + ":" + std::to_string(victim.line) + ": event ";
  EXPECT_EQ(r.err.rfind(start, 0), 0u) << r.err;
  EXPECT_NE(r.err.find("the view differs by"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line";
  // Cut in half, the same trace cannot be read at all.
  std::ofstream(trace_path()) << text.substr(0, text.size() / 2);
  const ProcessResult cut = replay();
  EXPECT_EQ(cut.exit_status, 2);
  EXPECT_EQ(cut.err.rfind("ovra-view: " + trace_path() + ":", 0), 0u) << cut.err;
}

// A grey sphere of about `triangles` triangles as a binary PLY file, written once per run.
std::string sphere_file(std::size_t triangles) {
  return write_once("/tmp/ovra-view-e2e-sphere-" + std::to_string(triangles) + ".ply", [&](const std::string& path) {
    const SphereMesh m = sphere_mesh(triangles);
    write_binary_ply(path, m.vertices, m.indices);
  });
}

// A sphere big enough that a frame takes tens of milliseconds.
std::string slow_sphere_file() { return sphere_file(400000); }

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

// Undo and redo through real keys, checked on the views the trace recorded after each event.
struct UndoCase {
  const char* name;
  std::vector<std::vector<std::string>> gestures; // xdotool arguments, one gesture each
  std::vector<int>
      same_as; // per gesture: the earlier gesture whose view it gives (-1: the first view), or -2 for a new view
  friend void PrintTo(const UndoCase& c, std::ostream* os) { *os << c.name; }
};

const std::vector<std::string> drag_a = {"mousedown", "1", "mousemove_relative", "--sync", "30", "10", "mouseup", "1"};
const std::vector<std::string> drag_b = {"mousedown", "3", "mousemove_relative", "--sync", "20", "20", "mouseup", "3"};
const std::vector<std::string> roll = {"mousedown", "2", "mousemove_relative", "--sync", "25", "0", "mouseup", "2"};
const std::vector<std::string> undo = {"key", "ctrl+z"};
const std::vector<std::string> redo = {"key", "ctrl+y"};
const std::vector<std::string> wheel = {"click", "4"};
const std::vector<std::string> reset = {"key", "r"};
const std::vector<std::string> click = {"click", "1"};

class LiveUndo : public RecordingViewer, public testing::WithParamInterface<UndoCase> {};

// The view after each gesture: after its last event.
std::vector<ovra_view::Matrix> views_after_gestures(const ovra_view::Trace& trace, const UndoCase& c) {
  // Every gesture ends in an event of its own kind: a button's release, a wheel press, or the
  // press of R, Z or Y.
  std::vector<ovra_view::Matrix> views;
  for (const ovra_view::TraceStep& step : trace.steps) {
    const ovra::event& ev = step.ev;
    const bool release = ev.type == ovra::ev_mouse && (ev.button == -1 || ev.button == -2 || ev.button == -3);
    const bool notch = ev.type == ovra::ev_mouse && ev.button == 4;
    const bool key = ev.type == ovra::ev_key && (ev.keycode == 'r' || ev.keycode == 'z' || ev.keycode == 'y');
    if (release || notch || key)
      views.push_back(step.after.modelview);
  }
  EXPECT_EQ(views.size(), c.gestures.size()) << c.name;
  return views;
}

TEST_P(LiveUndo, GivesBackTheViewsOfEarlierSteps) {
  const UndoCase& c = GetParam();
  for (const auto& gesture : c.gestures)
    ASSERT_EQ(xdotool(gesture), 0);
  const ovra_view::Trace trace = finish();
  const std::vector<ovra_view::Matrix> views = views_after_gestures(trace, c);
  ASSERT_EQ(views.size(), c.same_as.size());
  for (std::size_t i = 0; i < views.size(); ++i) {
    if (c.same_as[i] == -2) {
      const ovra_view::Matrix& before = i == 0 ? trace.header.start.modelview : views[i - 1];
      EXPECT_GT(ovra_view::view_difference(before, views[i]).amount, 1e-3)
          << "gesture " << i + 1 << " changes the view";
      continue;
    }
    const ovra_view::Matrix& expected =
        c.same_as[i] == -1 ? trace.header.start.modelview : views[static_cast<std::size_t>(c.same_as[i])];
    EXPECT_LT(ovra_view::view_difference(expected, views[i]).amount, 1e-5) << "gesture " << i + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LiveUndo,
    testing::Values(UndoCase{"UndoADrag", {drag_a, undo}, {-2, -1}},
                    UndoCase{"BackAndForth", {drag_a, drag_b, undo, undo, redo, redo}, {-2, -2, 0, -1, 0, 1}},
                    UndoCase{"ANewChangeDropsTheRedo", {drag_a, undo, drag_b, redo}, {-2, -1, -2, 2}},
                    UndoCase{"WheelNotchesAreStepsOfTheirOwn", {wheel, wheel, undo, undo}, {-2, -2, 0, -1}},
                    UndoCase{"ResetIsAStep", {drag_a, roll, reset, undo, undo}, {-2, -2, -1, 1, 0}},
                    UndoCase{"NothingToUndoOrRedo", {undo, redo}, {-1, -1}},
                    UndoCase{"AClickWithoutMotionIsNoStep", {drag_a, click, undo}, {-2, 0, -1}}),
    [](const testing::TestParamInfo<UndoCase>& row) { return std::string(row.param.name); });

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
// ---- The stand-in while the view moves ------------------------------------------------------

// The closing report of --verbose: frames drawn, and how many of them with the stand-in.
struct FrameCounts {
  long frames = -1;
  long with_stand_in = -1;
};

FrameCounts frame_counts(const std::string& err) {
  FrameCounts c;
  const std::size_t at = err.find(" frames drawn, ");
  if (at == std::string::npos)
    return c;
  const std::size_t line = err.rfind('\n', at) + 1;
  std::sscanf(err.c_str() + line, "ovra-view: %*d events applied, %ld frames drawn, %ld of them with the stand-in",
              &c.frames, &c.with_stand_in);
  return c;
}

// A live window on a mesh, in a folder of its own, with the pointer in it.
class StandInSession {
public:
  explicit StandInSession(const std::vector<std::string>& arguments)
      : file_(arguments.back()),
        viewer_(OVRA_VIEWER_PATH, with_verbose_and_trace(arguments, folder_), {}, folder_) {}
  ~StandInSession() {
    xdotool({"mousemove", "1200", "1000"});
  }

  // Waits for the first picture, and for the stand-in's build when `stand_in` is set.
  ::testing::AssertionResult start(bool stand_in) {
    if (!viewer_.wait_for_first_picture())
      return ::testing::AssertionFailure() << "no first picture";
    xdotool({"mousemove", "0", "0"});
    xdotool({"mousemove", "--sync", "--window", viewer_.window(), "200", "240"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (stand_in && viewer_.err().find("stand-in of") == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline)
        return ::testing::AssertionFailure() << "no stand-in was built: " << viewer_.err();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ::testing::AssertionSuccess();
  }

  // A left drag of `motions` steps of 4 by 1 pixels, about 60 a second, in one xdotool run.
  void drag(int motions) {
    std::vector<std::string> gesture = {"mousedown", "1"};
    for (int i = 0; i < motions; ++i)
      gesture.insert(gesture.end(), {"mousemove_relative", "4", "1", "sleep", "0.016"});
    gesture.insert(gesture.end(), {"mouseup", "1"});
    ASSERT_EQ(xdotool(gesture), 0);
  }

  // The picture once nothing has been drawn for a while: the last frame, whichever it is.
  Image settled_picture() {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    return grab_window(viewer_.window_id());
  }

  // What --output draws, without a display, for the view after the recorded session's events
  // up to the first release of a button (all of them when `whole`): the session's trace, cut
  // there, replayed. The replay applies the very same steps, so the view is the same to the bit.
  Image headless_picture(bool whole) {
    std::ifstream recorded(folder_ + "/session.trace");
    std::string text, line;
    int events = 0;
    while (std::getline(recorded, line) && line.rfind("end ", 0) != 0) {
      text += line + "\n";
      if (line.rfind("event ", 0) != 0)
        continue;
      ++events;
      std::istringstream fields(line);
      std::string word, n, keycode, x, y, button;
      fields >> word >> n >> keycode >> x >> y >> button;
      if (!whole && button == "-1")
        break;
    }
    std::ofstream(folder_ + "/cut.trace") << text << "end " << events << "\n";
    const std::string png = folder_ + "/headless.png";
    const ProcessResult r = run_process(
        {"env", "-u", "DISPLAY", OVRA_VIEWER_PATH, "--replay=" + folder_ + "/cut.trace", "--output=" + png, file_});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    return load_png(png);
  }

  // The trace as written, once the session has ended.
  ovra_view::Trace trace() const {
    const ovra_view::TraceReading r = ovra_view::read_trace_file(folder_ + "/session.trace");
    EXPECT_TRUE(r.ok) << r.line << ": " << r.reason;
    return r.trace;
  }

  FrameCounts quit() {
    EXPECT_EQ(xdotool({"key", "q"}), 0);
    EXPECT_TRUE(viewer_.wait_for_exit(60));
    EXPECT_EQ(viewer_.exit_status(), 0);
    return frame_counts(viewer_.err());
  }

  WindowedProgram& viewer() { return viewer_; }

private:
  static std::vector<std::string> with_verbose_and_trace(std::vector<std::string> arguments,
                                                         const std::string& folder) {
    arguments.insert(arguments.begin(), {"--verbose", "--record=" + folder + "/session.trace"});
    return arguments;
  }
  ScratchFolder scratch_{"ovra-view-live"};
  std::string folder_ = scratch_.path();
  std::string file_;
  WindowedProgram viewer_;
};

TEST(LiveStandIn, ADragDrawsItAndTheReleaseTheWholeMeshAsTheHeadlessPictureThenUndoGoesBack) {
  StandInSession session({"--lod=50000", sphere_file(1000000)});
  ASSERT_TRUE(session.start(true));
  const Image first = session.viewer().picture();
  session.drag(40);
  const Image released = session.settled_picture();
  EXPECT_GT(differing_pixels(released, first), 1000) << "the drag turned the sphere";
  const Image undone = session.viewer().act({"key", "ctrl+z"});
  const FrameCounts counts = session.quit();
  EXPECT_GE(counts.with_stand_in, 5) << "the frames during the drag: " << session.viewer().err();
  EXPECT_LE(counts.with_stand_in, counts.frames - 3) << "the first, the release's and the undo's are whole";
  EXPECT_EQ(differing_pixels(released, session.headless_picture(false)), 0)
      << "the frame after the release is the whole mesh's";
  // Undo gives the start view, as the trace recorded it, and its picture is the whole mesh's.
  const ovra_view::Trace trace = session.trace();
  ASSERT_FALSE(trace.steps.empty());
  EXPECT_LT(ovra_view::view_difference(trace.header.start.modelview, trace.steps.back().after.modelview).amount, 1e-5);
  EXPECT_LE(differing_pixels(undone, first), 640 * 480 / 10000) << "the start view, to float rounding";
  EXPECT_EQ(differing_pixels(undone, session.headless_picture(true)), 0);
}

TEST(LiveStandIn, WheelNotchesDrawItAndTheirEndTheWholeMesh) {
  StandInSession session({"--lod=50000", sphere_file(1000000)});
  ASSERT_TRUE(session.start(true));
  ASSERT_EQ(xdotool({"click", "--repeat", "4", "--delay", "60", "5"}), 0);
  const Image rested = session.settled_picture();
  EXPECT_GT(differing_pixels(rested, session.viewer().picture()), 1000) << "the sphere moved away";
  const FrameCounts counts = session.quit();
  EXPECT_GE(counts.with_stand_in, 1) << session.viewer().err();
  EXPECT_EQ(differing_pixels(rested, session.headless_picture(true)), 0) << "the frame after the notches";
}

// S while the button is held, the stand-in on the screen: the screenshot is the whole mesh's
// frame of that view, as --output draws it.
TEST(LiveStandIn, SInTheMiddleOfADragSavesTheWholeMesh) {
  StandInSession session({"--lod=50000", sphere_file(1000000)});
  ASSERT_TRUE(session.start(true));
  WindowedProgram& viewer = session.viewer();
  const Image held = viewer.act({"mousedown", "1", "mousemove_relative", "--sync", "40", "10"});
  const bool saved = viewer.act_until_output({"key", "s"}, ".png\n");
  ASSERT_EQ(xdotool({"mouseup", "1"}), 0);
  ASSERT_TRUE(saved) << viewer.err();
  const std::string out = viewer.out();
  const Image screenshot = load_png(out.substr(0, out.find('\n')));
  session.settled_picture();
  const FrameCounts counts = session.quit();
  EXPECT_GE(counts.with_stand_in, 1) << "the drag drew the stand-in: " << viewer.err();
  // No motion came after S: the release's view is the screenshot's.
  const Image whole = session.headless_picture(false);
  EXPECT_GT(differing_pixels(held, whole), 1000) << "the stand-in on the screen is not the whole mesh";
  EXPECT_EQ(differing_pixels(screenshot, whole), 0) << out;
}

// The threads of a process, from /proc; -1 when it cannot be read.
int thread_count(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Threads:", 0) == 0)
      return std::stoi(line.substr(8));
  return -1;
}

// A step to the next file while the stand-in of the first is still being built lets that build
// go: once it has ended, a drag on the second file still draws the second file, whole.
TEST_F(LiveFiles, AStandInStillBuildingForTheFileLeftIsNeverDrawn) {
  const std::string sphere = sphere_file(1000000); // its stand-in takes a second or more to build
  const std::string cube = OVRA_TEST_DATA "/colour_cube.ply";
  start({"--verbose", "--lod=2000", sphere, cube});
  // The build starts right after the first frame, on a thread of its own.
  const int building = thread_count(viewer_->pid());
  viewer_->act({"key", "Next"});
  EXPECT_EQ(caption(), "colour_cube.ply (2/2) - 12 triangles");
  ASSERT_EQ(viewer_->err().find("stand-in of"), std::string::npos)
      << "the build ended before the step, which this test needs to come first: " << viewer_->err();
  viewer_->act({"mousedown", "1", "mousemove_relative", "--sync", "40", "10"});
  // The abandoned build ends on its own; the drag goes on after it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (thread_count(viewer_->pid()) >= building && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_LT(thread_count(viewer_->pid()), building) << "the build's thread never ended";
  const Image dragged = viewer_->act({"mousemove_relative", "--sync", "10", "0"});
  const bool printed = viewer_->act_until_output({"key", "c"}, "\n");
  ASSERT_EQ(xdotool({"mouseup", "1"}), 0);
  ASSERT_TRUE(printed);
  const std::string camera = viewer_->out().substr(0, viewer_->out().find('\n'));
  EXPECT_EQ(differing_pixels(dragged, headless_picture(folder_, cube, {camera})), 0)
      << "the drag's frame is the cube's, whole, from " << camera;
  EXPECT_EQ(viewer_->err().find("stand-in of"), std::string::npos) << viewer_->err();
}

// A mesh within the budget, and --lod=off, have no stand-in: a drag draws the whole mesh.
TEST(LiveStandIn, IsNeverDrawnForAMeshWithinTheBudgetNorWithLodOff) {
  const std::vector<std::vector<std::string>> runs = {
      {model},                                // 11,184 triangles, below any budget
      {"--lod=1000000", sphere_file(400000)}, // within the budget asked for
      {"--lod=off", sphere_file(1000000)},
  };
  for (const auto& arguments : runs) {
    StandInSession session(arguments);
    ASSERT_TRUE(session.start(false));
    session.drag(20);
    ASSERT_EQ(xdotool({"click", "4"}), 0);
    session.settled_picture();
    const FrameCounts counts = session.quit();
    EXPECT_EQ(counts.with_stand_in, 0) << arguments.front() << ": " << session.viewer().err();
    EXPECT_GE(counts.frames, 3) << arguments.front();
    EXPECT_EQ(session.viewer().err().find("stand-in of"), std::string::npos) << session.viewer().err();
  }
}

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
