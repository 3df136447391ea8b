// What the window writes over the picture: the cheat sheet (every control, on H, F1 or ?, from
// the same table as --help's controls, and still printed), and the overlays of the file's name,
// its counts and box, and the frames' times (N, M, Z and --overlay), in the window and in
// pictures; and the panel they are drawn on, which reads on any background.
#include "live_viewer.h"
#include "text/text_panel.h"
#include "x_windows.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace testing_support;

namespace {

// The window's picture once it differs from `before`, or as it is after `seconds`.
Image picture_after_change(unsigned long window, const Image& before, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  Image now = grab_window(window);
  while (differing_pixels(now, before) == 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    now = grab_window(window);
  }
  return now;
}

// Pixels near white (the glyphs) in the band of rows a sheet of text covers, the middle of the
// window, where Wuson's default view shows the background or the mesh's grey.
int near_white_in_the_middle(const Image& image) {
  int count = 0;
  for (int y = image.height / 3; y < 2 * image.height / 3; ++y)
    for (int x = 0; x < image.width / 4; ++x) // left of the model, on the background
      count += image.at(x, y)[0] >= 200 && image.at(x, y)[1] >= 200 && image.at(x, y)[2] >= 200;
  return count;
}

// Near-white pixels (text) in a corner region of 120 x 50 pixels.
enum class Corner { top_left, top_right, bottom_left };

int text_in(const Image& image, Corner corner) {
  const int x0 = corner == Corner::top_right ? image.width - 120 : 0;
  const int y0 = corner == Corner::bottom_left ? image.height - 50 : 0;
  int count = 0;
  for (int y = y0; y < y0 + 50; ++y)
    for (int x = x0; x < x0 + 120; ++x)
      count += image.at(x, y)[0] >= 200 && image.at(x, y)[1] >= 200 && image.at(x, y)[2] >= 200;
  return count;
}

struct OverlayCase {
  const char* name; // as --overlay takes it
  const char* key;  // as xdotool names it
  Corner corner;
};

const OverlayCase overlay_cases[] = {
    {"name", "n", Corner::top_left}, {"info", "m", Corner::top_right}, {"fps", "z", Corner::bottom_left}};

} // namespace

TEST(Overlays, EachIsWrittenInItsCornerOfThePictureAndOnlyWhenAsked) {
  const ScratchFolder scratch("ovra-overlays");
  const Image plain = headless_picture(scratch.path(), model);
  for (const OverlayCase& c : overlay_cases)
    ASSERT_EQ(text_in(plain, c.corner), 0) << c.name << ": the corner is background without overlays";
  for (const OverlayCase& c : overlay_cases) {
    const Image shown = headless_picture(scratch.path(), model, {std::string("--overlay=") + c.name});
    for (const OverlayCase& other : overlay_cases)
      if (other.corner == c.corner)
        EXPECT_GT(text_in(shown, other.corner), 30) << c.name << ": its text";
      else
        EXPECT_EQ(text_in(shown, other.corner), 0) << c.name << " alone: nothing in " << other.name << "'s corner";
  }
}

// Pixels of a corner region of 120 x 50 whose three channels all lie within [lo, hi].
int between_in(const Image& image, Corner corner, int lo, int hi) {
  const int x0 = corner == Corner::top_right ? image.width - 120 : 0;
  const int y0 = corner == Corner::bottom_left ? image.height - 50 : 0;
  int count = 0;
  for (int y = y0; y < y0 + 50; ++y)
    for (int x = x0; x < x0 + 120; ++x) {
      const std::uint8_t* p = image.at(x, y);
      count += p[0] >= lo && p[0] <= hi && p[1] >= lo && p[1] <= hi && p[2] >= lo && p[2] <= hi;
    }
  return count;
}

// On a white, a light, the default and a black background alike, each overlay's letters are
// near white (200 or more) on a dark panel (80 or less, over white too): a contrast of at least
// 120 levels between the two.
TEST(Overlays, ReadOnLightAndDarkBackgroundsAlike) {
  const ScratchFolder scratch("ovra-overlays-contrast");
  for (const char* background : {"1,1,1", "0.8,0.8,0.8", "0.2,0.2,0.2", "0,0,0"})
    for (const OverlayCase& c : overlay_cases) {
      const Image shown = headless_picture(
          scratch.path(), model, {std::string("--overlay=") + c.name, std::string("--background=") + background});
      EXPECT_GT(between_in(shown, c.corner, 200, 255), 30) << c.name << " on " << background << ": light letters";
      EXPECT_GT(between_in(shown, c.corner, 0, 80), 300) << c.name << " on " << background << ": a dark panel";
    }
}

using LiveCheatSheet = LiveViewer;
using LiveOverlays = LiveViewer;

TEST_F(LiveOverlays, EachKeySwitchesItsOverlayOnAndOff) {
  const Image plain = grab_window(viewer_.window_id());
  for (const OverlayCase& c : overlay_cases) {
    viewer_.act({"key", c.key});
    const Image shown = picture_after_change(viewer_.window_id(), plain, 5);
    EXPECT_GT(text_in(shown, c.corner), 30) << c.key << ": the overlay in its corner";
    viewer_.act({"key", c.key});
    const Image back = picture_after_change(viewer_.window_id(), shown, 5);
    EXPECT_EQ(text_in(back, c.corner), 0) << c.key << ": gone again";
  }
  EXPECT_EQ(viewer_.err(), "");
}

TEST_F(LiveCheatSheet, EachKeyShowsTheSheetOverThePictureAndHidesItAgain) {
  const Image plain = grab_window(viewer_.window_id());
  ASSERT_FALSE(plain.empty());
  ASSERT_EQ(near_white_in_the_middle(plain), 0) << "the background, left of the model";
  for (const char* key : {"h", "F1", "question"}) {
    ASSERT_TRUE(viewer_.act_until_output({"key", key}, "Q or Escape")) << key << ": still printed";
    const Image sheet = picture_after_change(viewer_.window_id(), plain, 5);
    // The sheet's letters shrink as the bindings grow, to fit the window: some of them, at least.
    EXPECT_GT(near_white_in_the_middle(sheet), 100) << key << ": the sheet's text over the background";
    viewer_.act({"key", key});
    const Image back = picture_after_change(viewer_.window_id(), sheet, 5);
    EXPECT_EQ(differing_pixels(back, plain), 0) << key << ": the picture as it was";
  }
  EXPECT_EQ(viewer_.err(), "");
}

TEST(TextPanel, LightTextOnADarkTranslucentPanelSizedToItsLines) {
  std::string why;
  const ovra_view::RgbaImage one = ovra_view::text_panel({"H  help"}, 14, why);
  ASSERT_FALSE(one.rgba.empty()) << why;
  const ovra_view::RgbaImage two = ovra_view::text_panel({"H  help", "a longer second line"}, 14, why);
  EXPECT_GT(two.width, one.width);
  EXPECT_GT(two.height, one.height);
  ASSERT_EQ(one.rgba.size(), 4u * static_cast<std::size_t>(one.width) * static_cast<std::size_t>(one.height));
  const unsigned char* corner = one.rgba.data();
  EXPECT_LT(corner[0], 60) << "a dark panel";
  EXPECT_GT(corner[3], 150) << "mostly opaque";
  EXPECT_LT(corner[3], 255) << "but the picture shows through";
  int light = 0;
  for (std::size_t i = 0; i < one.rgba.size(); i += 4)
    light += one.rgba[i] >= 200;
  EXPECT_GT(light, 10) << "the glyphs";
  // A window too small for the largest size gets a smaller one; bytes that are no UTF-8 are
  // drawn, not read past.
  const ovra_view::RgbaImage fitted =
      ovra_view::fitting_text_panel({"a longer second line", "\xff\xe2\x82"}, two.width - 1, 400, 14, 6, why);
  EXPECT_LE(fitted.width, two.width - 1);
  EXPECT_FALSE(fitted.rgba.empty());
}
