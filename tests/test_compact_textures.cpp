// Textures on the compact form: an image whose pixels are all white changes no frame, lit,
// unlit, hidden-line or with edges, however the parts are cut by images; showTextures off
// draws the untextured frame; a checkerboard's texels land in their quarters, repeated or
// clamped beyond 0 to 1 as each image says; seen from afar, an image is the mean of its
// texels; and images or coordinates that cannot be used
// leave their triangles untextured.
#include "canvas_test.h"
#include "sphere.h"

#include <gtest/gtest.h>

#include <GL/gl.h>

#include <array>
#include <cmath>
#include <vector>

namespace {

using namespace ovra;
using namespace testing_support;
using Floats = std::vector<float>;
using Texture = GLcanvas::CompactTexture;

void set_view(float distance, float turn_x, float turn_y, bool lit, bool edges) {
  glLoadIdentity();
  glGetFloatv(GL_MODELVIEW_MATRIX, Access::InvProjMat());
  glout.translate_abs(0, 0, -distance);
  glout.rotate_abs_OC(turn_x, turn_y, 0);
  glout.lighting(lit);
  glout.edgesOverSurface(edges);
}

Image frame() {
  glout.refresh();
  return last_frame();
}

long differing(const Image& a, const Image& b) { return differing_pixels(a, b); }

// Texture coordinates from the positions, spread over several repeats.
Floats uvs_of(const SphereMesh& m) {
  Floats uvs;
  for (std::size_t k = 0; k < m.vertices.size() / 3; ++k)
    uvs.insert(uvs.end(), {1.5f * m.vertices[3 * k], 1.5f * m.vertices[3 * k + 1] + m.vertices[3 * k + 2]});
  return uvs;
}

const std::vector<unsigned char> white_pixels(4 * 4 * 4, 255);

class CompactTextures : public testing::Test {
protected:
  void SetUp() override { open_canvas(); }
  void TearDown() override {
    glout.showTextures(true);
    glout.edgesOverSurface(false);
    save_last_frame_if_failed();
  }
};

struct TexturedView {
  const char* name;
  float turn_x, turn_y;
  bool lit, hidden_line, edges;
};

TEST_F(CompactTextures, AWhiteImageChangesNoFrameHoweverThePartsAreCut) {
  SphereMesh m = sphere_mesh(20000);
  for (std::size_t i = 0; i < m.colors.size(); ++i)
    m.colors[i] = std::round((0.5f + 0.3f * m.vertices[i]) * 255) / 255;
  // Runs of triangles without an image, with the first and with the second, so that the
  // parts are cut often; both images are white.
  std::vector<int> vertex_textures(m.vertices.size() / 3);
  for (std::size_t k = 0; k < vertex_textures.size(); ++k)
    vertex_textures[k] = static_cast<int>(k / 97 % 3) - 1;
  const std::vector<Texture> images = {{4, 4, white_pixels.data(), true, true},
                                       {4, 4, white_pixels.data(), false, false}};
  const TexturedView views[] = {{"lit", 30, 40, true, false, false},
                                {"unlit", -20, 130, false, false, false},
                                {"hidden-line", 25, -35, false, true, false},
                                {"lit with edges", 10, 200, true, false, true}};
  for (const TexturedView& v : views) {
    const DrawMode mode = v.hidden_line ? DRAW_WIREFRAME : DRAW_TRIANGLES;
    glout.setCompactTriangles(m.vertices, m.colors, m.indices, mode, {});
    set_view(3, v.turn_x, v.turn_y, v.lit, v.edges);
    const Image plain = frame();
    glout.setCompactTriangles(m.vertices, m.colors, m.indices, mode, {}, uvs_of(m), vertex_textures, images);
    ASSERT_FALSE(glout.uploadFailed());
    const Image textured = frame();
    EXPECT_GT(plain.count_not_black(), 10000) << v.name;
    EXPECT_EQ(differing(plain, textured), 0) << v.name;
  }
}

// The 2 x 2 checkerboard, rows from the bottom: blue, yellow below red, green.
const std::vector<unsigned char> checker_pixels = {0, 0, 255, 255, 255, 255, 0, 255, 255, 0, 0, 255, 0, 255, 0, 255};
using Colour = std::array<int, 3>;
const Colour red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, yellow{255, 255, 0}, white{255, 255, 255};

// A square facing the eye, its coordinates from 0 to `reach` across it, all its vertices
// taking image `image`.
struct Square {
  Floats vertices = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
  Floats colors = Floats(12, 1.0f);
  std::vector<unsigned> indices = {0, 1, 2, 0, 2, 3};
  Floats uvs;
  std::vector<int> vertex_textures;
  Square(float reach, int image) : uvs{0, 0, reach, 0, reach, reach, 0, reach}, vertex_textures(4, image) {}
};

// The colour at the fraction (fx, fy) across the square's picture, from its top left.
Colour colour_at(const Image& picture, double fx, double fy) {
  const Image::Box box = picture.bounding_box_not_black();
  const std::uint8_t* p =
      picture.at(box.x0 + static_cast<int>(fx * box.width()), box.y0 + static_cast<int>(fy * box.height()));
  return {p[0], p[1], p[2]};
}

void expect_near(const Colour& seen, const Colour& expected, const char* what) {
  for (std::size_t c = 0; c < 3; ++c)
    EXPECT_NEAR(seen[c], expected[c], 6) << what << ": channel " << c;
}

void draw_square(const Square& s, const std::vector<Texture>& images) {
  glout.setCompactTriangles(s.vertices, s.colors, s.indices, DRAW_TRIANGLES, {}, s.uvs, s.vertex_textures, images);
  ASSERT_FALSE(glout.uploadFailed());
  set_view(3, 0, 0, false, false);
}

TEST_F(CompactTextures, TheCheckerboardsTexelsLandInTheirQuartersAndTheSwitchTakesThemOff) {
  draw_square(Square(1, 0), {{2, 2, checker_pixels.data(), true, true}});
  const Image textured = frame();
  expect_near(colour_at(textured, 0.25, 0.25), red, "top left");
  expect_near(colour_at(textured, 0.75, 0.25), green, "top right");
  expect_near(colour_at(textured, 0.25, 0.75), blue, "bottom left");
  expect_near(colour_at(textured, 0.75, 0.75), yellow, "bottom right");
  glout.showTextures(false);
  const Image off = frame();
  for (double f : {0.25, 0.75})
    expect_near(colour_at(off, f, f), white, "switched off");
}

TEST_F(CompactTextures, CoordinatesBeyondOneRepeatOrClampAsTheImageSays) {
  // Across 0 to 2, five eighths of the way is u = 1.25 (and an eighth from the top v = 1.75):
  // the first column repeated, or the last one clamped; the top row either way.
  draw_square(Square(2, 0), {{2, 2, checker_pixels.data(), true, true}});
  expect_near(colour_at(frame(), 0.625, 0.125), red, "repeated");
  draw_square(Square(2, 0), {{2, 2, checker_pixels.data(), false, false}});
  expect_near(colour_at(frame(), 0.625, 0.125), green, "clamped");
}

// A checkerboard of red and blue texels, of odd sides, seen from so far that a pixel covers
// several texels: each pixel is their mean, from the mipmaps, where a pixel from the image alone
// would be red or blue or between as it falls.
TEST_F(CompactTextures, AnImageSeenFromAfarIsTheMeanOfItsTexels) {
  const int width = 65, height = 33;
  std::vector<unsigned char> pixels;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const bool red_texel = (x + y) % 2 == 0;
      pixels.insert(pixels.end(), {static_cast<unsigned char>(red_texel ? 255 : 0), 0,
                                   static_cast<unsigned char>(red_texel ? 0 : 255), 255});
    }
  draw_square(Square(1, 0), {{width, height, pixels.data(), false, false}});
  set_view(60, 0, 0, false, false);
  const Image picture = frame();
  const Image::Box box = picture.bounding_box_not_black();
  ASSERT_GE(box.width(), 8);
  ASSERT_LE(box.width(), 24) << "each pixel covers several texels";
  int inside = 0, off_the_mean = 0;
  for (int y = box.y0 + 2; y < box.y1 - 2; ++y)
    for (int x = box.x0 + 2; x < box.x1 - 2; ++x) {
      const std::uint8_t* p = picture.at(x, y);
      ++inside;
      off_the_mean += std::abs(p[0] - 128) > 24 || p[1] > 8 || std::abs(p[2] - 128) > 24;
    }
  EXPECT_GT(inside, 16);
  EXPECT_EQ(off_the_mean, 0) << "of " << inside << " pixels";
}

struct Unusable {
  const char* why;
  std::vector<Texture> images;
  int image;
  std::size_t uv_floats;
};

TEST_F(CompactTextures, ImagesOrCoordinatesThatCannotBeUsedLeaveTheTrianglesUntextured) {
  const std::vector<Unusable> table = {
      {"no pixels", {{2, 2, nullptr, true, true}}, 0, 8},
      {"a size of 0", {{0, 2, checker_pixels.data(), true, true}}, 0, 8},
      {"a negative size", {{2, -2, checker_pixels.data(), true, true}}, 0, 8},
      {"beyond the driver's largest side", {{1 << 20, 1, checker_pixels.data(), true, true}}, 0, 8},
      {"an image number past the images", {{2, 2, checker_pixels.data(), true, true}}, 1, 8},
      {"a negative image number", {{2, 2, checker_pixels.data(), true, true}}, -2, 8},
      {"coordinates for fewer vertices", {{2, 2, checker_pixels.data(), true, true}}, 0, 6},
  };
  for (const Unusable& row : table) {
    Square s(1, row.image);
    s.uvs.resize(row.uv_floats);
    draw_square(s, row.images);
    const Image picture = frame();
    for (double f : {0.25, 0.75})
      expect_near(colour_at(picture, f, f), white, row.why);
  }
}

} // namespace
