// ovra-view's anti-aliasing: the edges of a light quad on the dark background have levels
// between the two in the live window's frame and in --output's PNG with --antialias=N, and
// none by default and with --antialias=off; the A key switches it in the live window;
// --transparent gives the outline partly transparent pixels over a clear background; bad
// values of --antialias are usage errors. The canvas's part is tested in test_antialias.cpp.
#include "command_line/options.h"
#include "headless_viewer.h"
#include "live_viewer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <ostream>
#include <set>

using namespace testing_support;
using ovra_view::CommandLine;
using ovra_view::parse_command_line;

namespace {

constexpr int kQuadLevel = 204; // grey 0.8, unlit

// A square turned by 20 degrees in its plane, facing the viewer, so that its edges cross the
// pixel grid at every fraction; written once per run.
std::string slanted_quad_file() {
  return write_once("/tmp/ovra-view-antialias-quad.obj", [](const std::string& path) {
    std::ofstream obj(path);
    obj << "v -1.2817 -0.5977 0\nv 0.5977 -1.2817 0\nv 1.2817 0.5977 0\nv -0.5977 1.2817 0\nf 1 2 3 4\n";
  });
}

// Pixels strictly between the background and the quad: what only partly covered pixels give.
int intermediate_pixels(const Image& picture) {
  int count = 0;
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x)
      if (picture.at(x, y)[0] > 0 && picture.at(x, y)[0] < kQuadLevel)
        ++count;
  return count;
}

// The quad's outline is some 900 pixels long at the size it is framed to.
void expect_smooth(const Image& picture, bool smooth, const std::string& what) {
  ASSERT_GT(picture.count_grey_between(kQuadLevel, kQuadLevel), 20000) << what << ": the quad is not in the frame";
  if (smooth)
    EXPECT_GT(intermediate_pixels(picture), 500) << what << ": the edges are not smoothed";
  else
    EXPECT_EQ(intermediate_pixels(picture), 0) << what << ": the edges are smoothed";
}

struct Case {
  const char* name;
  std::vector<std::string> options;
  bool smooth;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

const std::vector<Case> cases = {
    {"default", {}, false},
    {"four", {"--antialias=4"}, true},
    {"two", {"--antialias=2"}, true},
    {"sixteen", {"--antialias=16"}, true}, // held to what the driver offers
    {"one", {"--antialias=1"}, false},
    {"off", {"--antialias=off"}, false},
};

std::string case_name(const testing::TestParamInfo<Case>& param) { return param.param.name; }

std::vector<std::string> with_quad(std::vector<std::string> options) {
  options.insert(options.end(), {"--unlit", slanted_quad_file()});
  return options;
}

class PictureAntialias : public testing::TestWithParam<Case> {};

TEST_P(PictureAntialias, EdgesOfTheOutputAreSmoothedAsAsked) {
  Scratch scratch;
  expect_smooth(render(scratch, with_quad(GetParam().options)), GetParam().smooth, "--output");
}

INSTANTIATE_TEST_SUITE_P(Options, PictureAntialias, testing::ValuesIn(cases), case_name);

class LiveAntialias : public testing::TestWithParam<Case> {
protected:
  // On black, which the edges' levels are counted from.
  void start(std::vector<std::string> options) {
    options.insert(options.begin(), "--background=0,0,0");
    viewer_ = std::make_unique<WindowedProgram>(OVRA_VIEWER_PATH, with_quad(options), std::vector<std::string>{},
                                                scratch_.path());
    ASSERT_TRUE(viewer_->wait_for_first_picture());
    ASSERT_EQ(xdotool({"mousemove", "0", "0"}), 0);
    ASSERT_EQ(xdotool({"mousemove", "--sync", "--window", viewer_->window(), "20", "20"}), 0);
  }
  void TearDown() override {
    if (viewer_ == nullptr)
      return;
    if (HasFailure())
      viewer_->save(std::string("viewer.") + testing::UnitTest::GetInstance()->current_test_info()->name());
    EXPECT_TRUE(viewer_->close_and_wait(10));
    EXPECT_EQ(viewer_->exit_status(), 0);
    xdotool({"mousemove", "1200", "1000"});
  }
  ScratchFolder scratch_{"ovra-view-live"};
  std::unique_ptr<WindowedProgram> viewer_;
};

// The window's frame as the X server shows it, after the swap.
TEST_P(LiveAntialias, EdgesOfTheWindowAreSmoothedAsAsked) {
  start(GetParam().options);
  if (HasFatalFailure())
    return;
  expect_smooth(viewer_->picture(), GetParam().smooth, "the window");
}

INSTANTIATE_TEST_SUITE_P(Options, LiveAntialias, testing::ValuesIn(cases), case_name);

// Beyond the samples the driver draws, the picture is the mean of frames shifted within the
// pixel: a flat quad's partly covered pixels then take more levels than one frame's samples
// can give them.
TEST(PictureSupersampling, BeyondTheDriversSamplesThePictureAveragesShiftedFrames) {
  Scratch scratch;
  auto levels = [](const Image& picture) {
    std::set<int> found;
    for (int y = 0; y < picture.height; ++y)
      for (int x = 0; x < picture.width; ++x)
        if (picture.at(x, y)[0] > 0 && picture.at(x, y)[0] < kQuadLevel)
          found.insert(picture.at(x, y)[0]);
    return found.size();
  };
  const std::size_t drawn = levels(render(scratch, with_quad({"--antialias=4"}), "four.png"));
  const Image sixteen = render(scratch, with_quad({"--antialias=16"}), "sixteen.png");
  expect_smooth(sixteen, true, "--antialias=16");
  EXPECT_GE(drawn, 3u) << "four samples give three levels between";
  EXPECT_GE(levels(sixteen), 12u) << "sixteen samples give fifteen levels between, less a few rounded together";
}

// The A key switches it off and on again, and on, at the usual count, from the default off.
TEST_F(LiveAntialias, TheAKeySwitchesIt) {
  for (const bool smooth_first : {true, false}) {
    SCOPED_TRACE(smooth_first ? "--antialias=2" : "the default");
    start(smooth_first ? std::vector<std::string>{"--antialias=2"} : std::vector<std::string>{});
    if (HasFatalFailure())
      return;
    expect_smooth(viewer_->picture(), smooth_first, "at first");
    expect_smooth(viewer_->act({"key", "a"}), !smooth_first, "after A");
    expect_smooth(viewer_->act({"key", "a"}), smooth_first, "after A again");
    TearDown();
    viewer_.reset();
  }
}

// Over a clear background, the outline's pixels are partly transparent, and laid over the
// background the run was given they give the opaque picture drawn on it, within rounding.
TEST(TransparentAntialias, TheOutlineIsPartlyTransparentAndGivesBackThePictureOverItsBackground) {
  Scratch scratch;
  for (const int level : {0, 255}) {
    const std::string background = level == 0 ? "--background=0,0,0" : "--background=1,1,1";
    const Image opaque = render(scratch, with_quad({background, "--antialias=4"}), "opaque.png");
    const ProcessResult r =
        view(with_quad({background, "--antialias=4", "--transparent", "-o", scratch / "clear.png"}));
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::string alpha = decoded_png(scratch / "clear.png", true);
    const std::string rgb = decoded_png(scratch / "clear.png", false);
    ASSERT_EQ(alpha.size(), 640u * 480) << background;
    ASSERT_EQ(rgb.size(), 3u * 640 * 480) << background;
    int clear = 0, whole = 0, partial = 0, unlike = 0;
    for (std::size_t i = 0; i < alpha.size(); ++i) {
      const int a = static_cast<unsigned char>(alpha[i]);
      clear += a == 0;
      whole += a == 255;
      partial += a != 0 && a != 255;
      const int over = (static_cast<unsigned char>(rgb[3 * i]) * a + level * (255 - a) + 127) / 255;
      unlike += std::abs(over - opaque.rgb[3 * i]) > 2;
    }
    EXPECT_GT(clear, 640 * 480 / 2) << background << ": the background is not clear";
    EXPECT_GT(whole, 20000) << background << ": the quad is not opaque";
    EXPECT_GT(partial, 500) << background << ": the outline has no partly transparent pixels";
    EXPECT_EQ(unlike, 0) << background << ": laid over its background, not the opaque picture";
  }
}

TEST(AntialiasOption, ReadsOffOrACountOfSamples) {
  const struct {
    std::vector<std::string> arguments;
    int samples;
  } good[] = {{{}, ovra_view::default_antialias},
              {{"--antialias=off"}, 0},
              {{"--antialias=1"}, 1},
              {{"--antialias", "8"}, 8},
              {{"--antialias=16"}, 16}};
  for (const auto& row : good) {
    std::vector<std::string> line = {"ovra-view", "m.ply"};
    line.insert(line.end(), row.arguments.begin(), row.arguments.end());
    const CommandLine c = parse_command_line(line);
    ASSERT_EQ(c.action, CommandLine::run) << c.error;
    EXPECT_EQ(c.options.antialias, row.samples);
  }
}

TEST(AntialiasOption, BadValuesAreUsageErrors) {
  for (const char* value : {"", "0", "17", "-4", "+4", "4x", " 4", "on", "OFF", "100", "2.5"}) {
    const std::string argument = std::string("--antialias=") + value;
    const CommandLine c = parse_command_line({"ovra-view", argument, "m.ply"});
    EXPECT_EQ(c.action, CommandLine::usage_error) << argument;
    EXPECT_EQ(c.error,
              "invalid anti-aliasing '" + std::string(value) + "': expected off, or samples a pixel from 1 to 16");
    const ProcessResult r = view({argument, slanted_quad_file()});
    EXPECT_EQ(r.exit_status, 2) << argument;
    EXPECT_EQ(r.err, "ovra-view: " + c.error + "\nTry 'ovra-view --help' for more information.\n");
    EXPECT_EQ(r.out, "");
  }
}

} // namespace
