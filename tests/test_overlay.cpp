// The overlay: an image the canvas draws over every frame, placed by its top-left corner in
// window pixels, blended by its alpha, never lit and never hidden by the mesh, in every mode.
#include "canvas_test.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace testing_support;
using namespace ovra;

namespace {

using Bytes = std::vector<unsigned char>;

// An image of one colour.
Bytes plain(int width, int height, unsigned char r, unsigned char g, unsigned char b, unsigned char a) {
  // The result is 4 * width * height bytes, with rows of equal pixels, so it can't show an image
  // drawn upside down.
  Bytes rgba;
  for (int i = 0; i < width * height; ++i)
    rgba.insert(rgba.end(), {r, g, b, a});
  return rgba;
}

// Gives each test a black background and a grey, unlit square that covers the window's centre, so
// a pixel's colour tells whether overlay, mesh or background was drawn there. Tests place images
// with overlay(), then read pixels from draw().
class Overlay : public testing::Test {
protected:
  void SetUp() override {
    open_canvas();
    glout.background(0, 0, 0);
    glout.lighting(false);
    glout.translate_abs(0, 0, -3);
    // A grey square filling the middle of the window, nearer than anything.
    glout.setVertices({-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0}, std::vector<float>(12, 0.5f), {0, 1, 2, 0, 2, 3},
                      DRAW_TRIANGLES);
  }
  void TearDown() override {
    save_last_frame_if_failed();
    // An empty image removes a layer's overlay, so every layer is cleared before the next test.
    for (int layer = 0; layer < GLcanvas::overlay_layers; ++layer)
      glout.overlay(layer, {}, 0, 0, 0, 0);
  }
  // Returns a reference and not a copy, so a later draw may change what an earlier result shows.
  const Image& draw() {
    glout.refresh();
    return last_frame();
  }
  // Joins the three channels into one string, so one comparison covers them and a failure prints
  // the whole colour.
  static std::string colour(const Image& image, int x, int y) {
    const std::uint8_t* p = image.at(x, y);
    return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
  }
};

TEST_F(Overlay, LiesOverTheMeshWhereItsTopLeftCornerIsPut) {
  // A red image with a green top row, so that a picture upside down shows.
  Bytes image = plain(20, 10, 255, 0, 0, 255);
  for (int x = 0; x < 20; ++x)
    image[4 * static_cast<std::size_t>(x) + 0] = 0, image[4 * static_cast<std::size_t>(x) + 1] = 255;
  // A 20 by 10 image at (310, 235) covers columns 310 to 329 and rows 235 to 244; the checks below
  // read its corners and the pixels just outside.
  ASSERT_TRUE(glout.overlay(0, image, 20, 10, 310, 235));
  for (DrawMode mode : {DRAW_TRIANGLES, DRAW_WIREFRAME, DRAW_POINTS}) {
    glout.setVertices({-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0}, std::vector<float>(12, 0.5f), {0, 1, 2, 0, 2, 3}, mode);
    // Set after the upload and before the draw, so the exact colours expected below also show that
    // lighting doesn't reach the overlay.
    glout.lighting(true);
    const Image& frame = draw();
    EXPECT_EQ(colour(frame, 310, 235), "0,255,0") << "the top row at the corner given, mode " << mode;
    EXPECT_EQ(colour(frame, 329, 244), "255,0,0") << "the last pixel";
    EXPECT_NE(colour(frame, 330, 244), "255,0,0") << "the column after it";
    EXPECT_NE(colour(frame, 329, 245), "255,0,0") << "the row under it";
    EXPECT_NE(colour(frame, 309, 240), "255,0,0") << "the column before it";
  }
}

TEST_F(Overlay, BlendsByItsAlpha) {
  // Alpha 128 of 255 is about 0.502, so white over black gives 128.
  ASSERT_TRUE(glout.overlay(0, plain(10, 10, 255, 255, 255, 128), 10, 10, 0, 0));
  const Image& frame = draw();
  EXPECT_NEAR(frame.at(5, 5)[0], 128, 2) << "half of white over black";
  EXPECT_NEAR(frame.at(320, 240)[0], 128, 2) << "the mesh itself is not touched: " << colour(frame, 320, 240);
}

TEST_F(Overlay, OutsideTheWindowIsCutOffAndTheRestShows) {
  // With the corner at (-10, -20), the part left in the window is columns 0 to 19 and rows 0 to 9.
  ASSERT_TRUE(glout.overlay(0, plain(30, 30, 0, 0, 255, 255), 30, 30, -10, -20));
  const Image& frame = draw();
  EXPECT_EQ(colour(frame, 0, 0), "0,0,255");
  EXPECT_EQ(colour(frame, 19, 9), "0,0,255");
  EXPECT_NE(colour(frame, 20, 9), "0,0,255");
  ASSERT_TRUE(glout.overlay(0, plain(30, 30, 0, 0, 255, 255), 30, 30, 630, 470));
  EXPECT_EQ(colour(draw(), 639, 479), "0,0,255") << "the bottom-right corner";
}

struct Removal {
  const char* name;
  Bytes rgba;
  int width;
  int height;
};

TEST_F(Overlay, AnEmptyOrMisSizedImageRemovesIt) {
  // A 4 by 4 image has 64 bytes, while 4 by 5 needs 80 and 4 by 3 needs 48. Two sides of -4 also
  // multiply to 64 bytes, so the sign needs its own check, and 65536 * 65536 is 0 in 32 bits.
  const std::vector<Removal> removals = {
      {"empty", {}, 0, 0},
      {"fewer bytes than its size", plain(4, 4, 0, 0, 255, 255), 4, 5},
      {"more bytes than its size", plain(4, 4, 0, 0, 255, 255), 4, 3},
      {"a negative side", plain(4, 4, 0, 0, 255, 255), -4, -4},
      {"a size whose product wraps", plain(1, 1, 0, 0, 255, 255), 65536, 65536},
  };
  for (const Removal& r : removals) {
    // Each row first puts up a visible image, so the colour check at the end proves a removal.
    ASSERT_TRUE(glout.overlay(0, plain(4, 4, 0, 0, 255, 255), 4, 4, 0, 0));
    ASSERT_EQ(colour(draw(), 1, 1), "0,0,255");
    EXPECT_TRUE(glout.overlay(0, r.rgba, r.width, r.height, 0, 0)) << r.name;
    EXPECT_NE(colour(draw(), 1, 1), "0,0,255") << r.name << ": the old one is gone";
  }
}

TEST_F(Overlay, EachLayerHoldsAnImageOfItsOwnAndHigherLayersLieOverLowerOnes) {
  const int top = GLcanvas::overlay_layers - 1;
  // The top layer is filled before layer 0, so the result depends on layer numbers and not on the
  // order of the calls.
  ASSERT_TRUE(glout.overlay(top, plain(10, 10, 0, 255, 0, 255), 10, 10, 5, 5));
  ASSERT_TRUE(glout.overlay(0, plain(10, 10, 255, 0, 0, 255), 10, 10, 0, 0));
  EXPECT_EQ(colour(draw(), 2, 2), "255,0,0") << "layer 0 alone there";
  EXPECT_EQ(colour(draw(), 7, 7), "0,255,0") << "the top layer over layer 0";
  ASSERT_TRUE(glout.overlay(0, {}, 0, 0, 0, 0));
  EXPECT_NE(colour(draw(), 2, 2), "255,0,0") << "layer 0 removed";
  EXPECT_EQ(colour(draw(), 7, 7), "0,255,0") << "the other layer kept";
  // The number is clamped to the last layer, where blue replaces the green image.
  ASSERT_TRUE(glout.overlay(top + 5, plain(10, 10, 0, 0, 255, 255), 10, 10, 5, 5));
  EXPECT_EQ(colour(draw(), 7, 7), "0,0,255") << "a layer past the last counts as the last";
}

} // namespace
