// ovra-view's live window driven the way a person uses it: real X input from xdotool,
// checked on screenshots of the window taken through the X server.
#include "canvas_test.h"
#include "windowed_program.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

using namespace testing_support;

namespace {

const std::string model = "/usr/share/assimp/models/PLY/Wuson.ply";

std::string scratch_folder() {
  char name[] = "/tmp/ovra-view-live.XXXXXX";
  return mkdtemp(name);
}

int differing_pixels(const Image& a, const Image& b) {
  if (a.width != b.width || a.height != b.height)
    return a.width * a.height;
  int n = 0;
  for (std::size_t i = 0; i < a.rgb.size(); i += 3)
    n += a.rgb[i] != b.rgb[i] || a.rgb[i + 1] != b.rgb[i + 1] || a.rgb[i + 2] != b.rgb[i + 2];
  return n;
}

class LiveViewer : public testing::Test {
protected:
  LiveViewer() : folder_(scratch_folder()), viewer_(OVRA_VIEWER_PATH, {model}, {}, folder_) {}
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
    std::system(("rm -rf '" + folder_ + "'").c_str());
  }

  std::string folder_;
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

} // namespace
