// The real demo program driven the way a person uses it: real X input from xdotool, checked
// on screenshots of its window taken through the X server.
#include "canvas_test.h"
#include "windowed_program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace testing_support;
using Clock = std::chrono::steady_clock;

namespace {

// The demo as a windowed program; the arguments it must ignore may be given.
class Demo : public WindowedProgram {
public:
  explicit Demo(const std::vector<std::string>& extra_arguments = {}, const std::vector<std::string>& launcher = {})
      : WindowedProgram(OVRA_DEMO_PATH, extra_arguments, launcher) {}
};

class DemoEndToEnd : public testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(demo_.wait_for_first_picture()) << "the demo's window never showed a picture"; }
  void TearDown() override {
    if (HasFailure()) {
      const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
      demo_.save(std::string("demo.") + info->name());
    }
    xdotool({"mousemove", "1200", "1000"});
  }
  // Moving the pointer into the window is the first event: from then on the picture is lit.
  const Image& point_into_window() {
    return demo_.act({"mousemove", "--sync", "--window", demo_.window(), "320", "240"});
  }

  Demo demo_;
};

} // namespace

TEST_F(DemoEndToEnd, FirstPictureIsTheGreyStackAboveTheCentre) {
  const Image& first = demo_.picture();
  const Image::Box box = first.bounding_box_not_black();
  // The big cube's front face, 5 units from the eye, spans y 0 to 1: 116 pixels above the centre.
  EXPECT_NEAR(box.y0, 240 - 116, 3);
  EXPECT_LE(box.y1, 240);
  EXPECT_GT(box.y1, 230);
  EXPECT_NEAR(box.x0, 320 - 116, 3) << "the left edge at x = -1";
  EXPECT_GT(box.x1, 380) << "the small cubes reach to the right of the centre";
  EXPECT_EQ(first.distinct_levels(), 1) << "the first frame comes before lighting is switched on";
  EXPECT_EQ(first.count_grey_between(203, 205), first.count_not_black());
}

TEST_F(DemoEndToEnd, LeftDragTurnsTheStackTheWayThePointerWent) {
  const Image lit = point_into_window();
  const Image::Box before = lit.bounding_box_not_black();
  const Image& turned = demo_.act({"mousedown", "1", "mousemove_relative", "--sync", "40", "0", "mouseup", "1"});
  const Image::Box after = turned.bounding_box_not_black();
  EXPECT_NE(turned.rgb, lit.rgb);
  EXPECT_GT(after.centre_x(), before.centre_x() + 5) << "the side facing the viewer follows the pointer right";
  EXPECT_GT(after.width(), before.width()) << "the turned stack shows its side";
}

TEST_F(DemoEndToEnd, RightDragSlidesTheStackWithThePointer) {
  const Image::Box before = point_into_window().bounding_box_not_black();
  const Image::Box after = demo_.act({"mousedown", "3", "mousemove_relative", "--sync", "60", "40", "mouseup", "3"})
                               .bounding_box_not_black();
  // A pixel of pointer motion slides the object by what one pixel spans at the object origin,
  // 6 units from the eye. The outline is the stack's front faces, 5 units away, where that
  // slide spans 6/5 as many pixels: (72, 48) for (60, 40).
  for (auto [moved, expected] : {std::pair{after.x0 - before.x0, 72}, std::pair{after.x1 - before.x1, 72},
                                 std::pair{after.y0 - before.y0, 48}, std::pair{after.y1 - before.y1, 48}})
    EXPECT_NEAR(moved, expected, 2);
}

TEST_F(DemoEndToEnd, WheelUpBringsTheStackNearer) {
  const Image::Box before = point_into_window().bounding_box_not_black();
  const Image::Box after = demo_.act({"click", "4"}).bounding_box_not_black();
  // A notch moves the object one unit nearer: the front faces, 5 units away, come to 4, and
  // their outline grows by 5/4.
  EXPECT_NEAR(static_cast<double>(after.width()) / before.width(), 1.25, 0.03);
  EXPECT_NEAR(static_cast<double>(after.height()) / before.height(), 1.25, 0.03);
}

TEST_F(DemoEndToEnd, WShowsBlackFacesWithGreyEdgesAndBack) {
  const Image shaded = point_into_window();
  const std::uint8_t* face = shaded.at(260, 180); // inside the big cube's front face
  EXPECT_GT(face[0], 150);
  const Image hidden_line = demo_.act({"key", "w"});
  EXPECT_EQ(hidden_line.at(260, 180)[0], 0) << "the face is filled black";
  const int edges = hidden_line.count_not_black();
  EXPECT_GT(edges, 1500) << "every cube shows its square and diagonal";
  EXPECT_LT(edges, shaded.count_not_black() / 3);
  EXPECT_EQ(hidden_line.count_grey_between(150, 255), edges) << "the edges are grey";
  const Image& back = demo_.act({"key", "w"});
  EXPECT_EQ(back.rgb, shaded.rgb) << "a second W brings the shaded faces back";
}

TEST_F(DemoEndToEnd, LSwitchesBetweenLitAndUnlit) {
  const Image lit = point_into_window();
  EXPECT_GE(lit.distinct_levels(), 2) << "lit: several grey levels";
  const Image unlit = demo_.act({"key", "l"});
  EXPECT_EQ(unlit.distinct_levels(), 1);
  EXPECT_EQ(unlit.count_grey_between(203, 205), unlit.count_not_black()) << "unlit: the single grey 204";
  EXPECT_EQ(demo_.act({"key", "l"}).rgb, lit.rgb);
}

TEST_F(DemoEndToEnd, CloseRequestEndsWithStatusZeroPromptlyAndSilently) {
  ASSERT_TRUE(demo_.close_and_wait(3.0)) << "the demo did not end within 3 seconds of the close request";
  EXPECT_EQ(demo_.exit_status(), 0);
  EXPECT_EQ(demo_.err(), "");
  EXPECT_EQ(demo_.out(), "");
}

TEST(DemoArguments, ExtraArgumentsChangeNothing) {
  Image plain, with_arguments;
  {
    Demo demo;
    ASSERT_TRUE(demo.wait_for_first_picture());
    plain = demo.picture();
    ASSERT_TRUE(demo.close_and_wait(3.0));
    EXPECT_EQ(demo.exit_status(), 0);
  }
  {
    Demo demo({"--help", "-x", "640", "extra words"});
    ASSERT_TRUE(demo.wait_for_first_picture());
    with_arguments = demo.picture();
    ASSERT_TRUE(demo.close_and_wait(3.0));
    EXPECT_EQ(demo.exit_status(), 0);
    EXPECT_EQ(demo.err(), "");
  }
  EXPECT_EQ(plain.rgb, with_arguments.rgb);
}

// Memcheck over one whole run: open, a few drags, W, L, close. It reports into its own log,
// and any invalid access or definite leak outside the narrow suppressions fails the run.
TEST(DemoUnderValgrind, RunHasNoInvalidAccessAndNoDefiniteLeak) {
#ifdef OVRA_SANITIZED
  GTEST_SKIP() << "memcheck cannot run a program built with AddressSanitizer";
#endif
  const std::string log = "valgrind-demo.log";
  Demo demo({}, {"valgrind", "--error-exitcode=99", "--leak-check=full", "--errors-for-leak-kinds=definite",
                 "--show-leak-kinds=definite", "--keep-debuginfo=yes", "--num-callers=30",
                 "--suppressions=" OVRA_VALGRIND_SUPPRESSIONS, "--log-file=" + log});
  ASSERT_TRUE(demo.wait_for_first_picture());
  const std::string w = demo.window();
  demo.act({"mousemove", "--sync", "--window", w, "320", "240"});
  demo.act({"mousedown", "1", "mousemove_relative", "--sync", "30", "20", "mouseup", "1"});
  demo.act({"mousedown", "2", "mousemove_relative", "--sync", "15", "0", "mouseup", "2"});
  demo.act({"mousedown", "3", "mousemove_relative", "--sync", "10", "10", "mouseup", "3"});
  demo.act({"key", "w"});
  xdotool({"key", "l"}); // in the hidden-line view L changes no picture, only the next W shows it
  demo.act({"key", "w"});
  ASSERT_TRUE(demo.close_and_wait(60.0));
  const std::string report = read_text_file(log);
  EXPECT_EQ(demo.exit_status(), 0) << report;
  EXPECT_NE(report.find("ERROR SUMMARY: 0 errors"), std::string::npos) << report;
  xdotool({"mousemove", "1200", "1000"});
}

struct FatalCase {
  const char* name;
  std::map<std::string, std::string> environment;
  const char* message_start;
  friend void PrintTo(const FatalCase& c, std::ostream* os) { *os << c.name; }
};

class DemoFatal : public testing::TestWithParam<FatalCase> {};

TEST_P(DemoFatal, PrintsOneLineWithSdlsReasonAndExitsOne) {
  const ProcessResult r = run_process({OVRA_DEMO_PATH}, GetParam().environment);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err.rfind(GetParam().message_start, 0), 0u) << r.err;
  EXPECT_GT(r.err.size(), std::strlen(GetParam().message_start) + 1) << "SDL's reason follows";
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
  EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, DemoFatal,
    testing::Values(FatalCase{"NoDisplay", {{"DISPLAY", ""}, {"SDL_VIDEODRIVER", "x11"}}, "Couldn't initialize SDL: "},
                    FatalCase{"NoOpenGL", {{"SDL_VIDEODRIVER", "dummy"}}, "Couldn't set video mode: "}),
    [](const testing::TestParamInfo<FatalCase>& row) { return row.param.name; });
