// The fatal set-up failures, each in a child process: the exact one-line message on the
// standard error stream and exit status 1.
#include "canvas_test.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace testing_support;

namespace {

std::string probe() { return OVRA_PROBE_PATH; }

} // namespace

TEST(FatalSetup, SdlThatCannotStartEndsTheProcessBeforeMain) {
  // No size arguments are needed: had set-up let the probe reach main, its "main ran" line would
  // show up in r.out.
  const ProcessResult r = run_process({probe()}, {{"SDL_VIDEODRIVER", "no_such_driver"}});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "") << "main must not run";
  // Searching backwards from position 0 can only match at the very start, so this is a starts-with
  // test; a miss gives npos, not 0.
  EXPECT_EQ(r.err.rfind("Couldn't initialize SDL: ", 0), 0u) << r.err;
  EXPECT_GT(r.err.size(), std::string("Couldn't initialize SDL: \n").size()) << "SDL's reason is given";
  // The first newline must also be the last character. On empty output both sides would be npos,
  // so the prefix check above is what catches that case.
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
}

TEST(FatalSetup, VideoModeWithoutOpenGLEndsTheProcess) {
  // SDL's dummy video driver works but offers no OpenGL.
  const ProcessResult r = run_process({probe(), "640", "480"}, {{"SDL_VIDEODRIVER", "dummy"}});
  EXPECT_EQ(r.exit_status, 1);
  // Unlike the SDL start-up failure, this one comes after main has begun, when the window is asked
  // for.
  EXPECT_EQ(r.out, "main ran\n");
  EXPECT_EQ(r.err.rfind("Couldn't set video mode: ", 0), 0u) << r.err;
  EXPECT_GT(r.err.size(), std::string("Couldn't set video mode: \n").size()) << "SDL's reason is given";
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
}

// Width and height stay text because they are handed to the probe as command-line arguments.
struct BadSize {
  const char* width;
  const char* height;
  friend void PrintTo(const BadSize& size, std::ostream* os) { *os << size.width << " x " << size.height; }
};

class FatalWindowSize : public testing::TestWithParam<BadSize> {};

TEST_P(FatalWindowSize, IsRefusedWithOneLine) {
  const ProcessResult r = run_process({probe(), GetParam().width, GetParam().height});
  EXPECT_EQ(r.exit_status, 1);
  // A window that did open would add a second line, "window open", as in the last test of the
  // file.
  EXPECT_EQ(r.out, "main ran\n") << "no window was opened";
  EXPECT_EQ(r.err.rfind("Couldn't set video mode: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("window size must be positive"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
}

// Cases are named by index, case0 to case4, since a minus sign is not allowed in a gtest name.
INSTANTIATE_TEST_SUITE_P(ZeroOrNegative, FatalWindowSize,
                         testing::Values(BadSize{"0", "480"}, BadSize{"640", "0"}, BadSize{"-640", "480"},
                                         BadSize{"640", "-1"}, BadSize{"0", "0"}),
                         [](const testing::TestParamInfo<BadSize>& row) { return "case" + std::to_string(row.index); });

TEST(FatalSetup, APositiveSizeOpensAndExitsCleanly) {
  const ProcessResult r = run_process({probe(), "64", "48"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "main ran\nwindow open\n");
  EXPECT_EQ(r.err, "");
}
