// The cheat sheet: every control of the window, drawn over the picture on H, F1 or ?, from the
// same table as --help's controls, and still printed; the panel it is drawn on reads on any
// background.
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

} // namespace

using LiveCheatSheet = LiveViewer;

TEST_F(LiveCheatSheet, EachKeyShowsTheSheetOverThePictureAndHidesItAgain) {
  const Image plain = grab_window(viewer_.window_id());
  ASSERT_FALSE(plain.empty());
  ASSERT_EQ(near_white_in_the_middle(plain), 0) << "the background, left of the model";
  for (const char* key : {"h", "F1", "question"}) {
    ASSERT_TRUE(viewer_.act_until_output({"key", key}, "Q or Escape")) << key << ": still printed";
    const Image sheet = picture_after_change(viewer_.window_id(), plain, 5);
    EXPECT_GT(near_white_in_the_middle(sheet), 200) << key << ": the sheet's text over the background";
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
