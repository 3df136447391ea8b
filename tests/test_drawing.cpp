// Frame drawing, checked on the pixels of the frame the canvas presents (read back just
// before the swap): colours unlit and lit, both sides of a face, the hidden-line view, points,
// lines, round points, an empty mesh, the lighting switch and the balanced lights.
#include "canvas_test.h"
#include "sphere.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace testing_support;
using namespace ovra;

namespace {

using Floats = std::vector<float>;
using Uints = std::vector<unsigned int>;

constexpr float kGrey = 0.8f;

bool gl_enabled(GLenum capability) { return glIsEnabled(capability) == GL_TRUE; }

class Drawing : public testing::Test {
protected:
  void SetUp() override {
    open_canvas();
    glout.translate_abs(0, 0, -3);
  }
  void TearDown() override { save_last_frame_if_failed(); }

  // A triangle across the middle of the window, counter-clockwise seen from the viewer.
  void upload_facing_triangle(DrawMode mode) {
    glout.setVertices({-1, -1, 0, 1, -1, 0, 0, 1, 0}, Floats(9, kGrey), {0, 1, 2}, mode);
  }
  const Image& draw() {
    glout.refresh();
    return last_frame();
  }
  static int centre_level(const Image& image) { return image.at(320, 240)[0]; }
};

// The fixed-function lighting equation for a surface of colour kGrey facing the viewer, lit by
// light 1 alone: global ambient and light ambient on the ambient material, plus the diffuse
// term along the light's eye-space direction (1, 0, 1). Light 1 has no specular colour.
int lit_level_facing_the_viewer() {
  GLfloat global_ambient[4], ambient[4], diffuse[4], position[4];
  glGetFloatv(GL_LIGHT_MODEL_AMBIENT, global_ambient);
  glGetLightfv(GL_LIGHT1, GL_AMBIENT, ambient);
  glGetLightfv(GL_LIGHT1, GL_DIFFUSE, diffuse);
  glGetLightfv(GL_LIGHT1, GL_POSITION, position);
  const double length = std::sqrt(position[0] * position[0] + position[1] * position[1] + position[2] * position[2]);
  const double n_dot_l = std::max(0.0, position[2] / length); // the normal is (0, 0, 1)
  const double red = kGrey * (global_ambient[0] + ambient[0]) + kGrey * diffuse[0] * n_dot_l;
  return static_cast<int>(std::lround(std::min(1.0, red) * 255));
}

} // namespace

TEST_F(Drawing, UnlitTriangleShowsItsVertexColour) {
  upload_facing_triangle(DRAW_TRIANGLES);
  const Image& frame = draw();
  EXPECT_NEAR(centre_level(frame), 204, 1);
  EXPECT_EQ(frame.distinct_levels(), 1) << "unlit and flat: one colour";
}

TEST_F(Drawing, LitTriangleFollowsTheLightingEquation) {
  upload_facing_triangle(DRAW_TRIANGLES);
  glout.lighting(true);
  const int expected = lit_level_facing_the_viewer();
  EXPECT_NEAR(expected, 226, 1) << "sanity of the equation itself";
  EXPECT_NEAR(centre_level(draw()), expected, 1);
}

TEST_F(Drawing, TriangleSeenFromBehindIsDrawnAndLitFromTheViewersSide) {
  upload_facing_triangle(DRAW_TRIANGLES);
  glout.rotate_abs_OC(0, 180, 0);
  EXPECT_NEAR(centre_level(draw()), 204, 1) << "unlit back side";
  glout.lighting(true);
  EXPECT_NEAR(centre_level(draw()), lit_level_facing_the_viewer(), 1) << "lit back side uses the flipped normal";
}

TEST_F(Drawing, HiddenLineViewShowsTheNearEdgesOfAFaceOnCube) {
  // A unit cube centred on the origin, seen face on: its back square projects inside the front.
  Floats v;
  for (int corner = 0; corner < 8; ++corner)
    v.insert(v.end(), {corner & 4 ? 0.5f : -0.5f, corner & 2 ? 0.5f : -0.5f, corner & 1 ? 0.5f : -0.5f});
  const Uints faces{0, 1, 3, 0, 2, 3, 0, 1, 5, 0, 4, 5, 0, 2, 6, 0, 4, 6,
                    7, 3, 1, 7, 5, 1, 7, 3, 2, 7, 6, 2, 7, 5, 4, 7, 6, 4};
  glout.setVertices(v, Floats(24, kGrey), faces, DRAW_WIREFRAME);
  const Image& frame = draw();
  // Front square at 2.5 units: half side 0.5 / 2.5 / tan(22.5 deg) * 240 = 116 pixels.
  // Back square at 3.5 units: 83 pixels.
  const int front = static_cast<int>(std::lround(0.2 / std::tan(22.5 * 3.141592653589793 / 180) * 240));
  const int back = static_cast<int>(std::lround(0.5 / 3.5 / std::tan(22.5 * 3.141592653589793 / 180) * 240));
  int front_rows_with_edge = 0, back_edge_pixels = 0;
  for (int y = 240 - 60; y < 240 - 20; ++y) {
    bool edge = false;
    for (int x = 320 + front - 3; x <= 320 + front + 3; ++x)
      edge |= frame.at(x, y)[0] > 100;
    front_rows_with_edge += edge;
    for (int x = 320 + back - 3; x <= 320 + back + 3; ++x)
      back_edge_pixels += frame.at(x, y)[0] != 0;
  }
  EXPECT_EQ(front_rows_with_edge, 40) << "the front face's right edge is drawn in every row";
  EXPECT_EQ(back_edge_pixels, 0) << "the back face's right edge is hidden behind the black front face";
  EXPECT_EQ(frame.at(320 + 60, 240 - 30)[0], 0) << "faces are filled black";
  // Four sides of about 232 pixels and one diagonal: the edges must not vanish into their fill.
  EXPECT_GT(frame.count_grey_between(150, 255), 4 * 2 * front);
  EXPECT_FALSE(gl_enabled(GL_LIGHTING));
  GLint polygon_mode[2];
  glGetIntegerv(GL_POLYGON_MODE, polygon_mode);
  EXPECT_EQ(polygon_mode[0], GL_FILL) << "the fill mode is restored after the frame";
  EXPECT_FALSE(gl_enabled(GL_POLYGON_OFFSET_FILL));
}

TEST_F(Drawing, PointModeDrawsOnePointPerVertex) {
  Floats v;
  for (int i = 0; i < 5; ++i)
    v.insert(v.end(), {-0.8f + 0.4f * static_cast<float>(i), 0.3f * static_cast<float>(i % 2), 0});
  for (int mode : {int(DRAW_POINTS), 7, -2}) {
    glout.setVertices(v, Floats(15, kGrey), {}, static_cast<DrawMode>(mode));
    const Image& frame = draw();
    EXPECT_EQ(frame.count_not_black(), 5) << "mode " << mode;
    EXPECT_EQ(frame.count_grey_between(203, 205), 5) << "mode " << mode;
  }
}

TEST_F(Drawing, PointSizeSetsTheSquareEachVertexCovers) {
  Floats v;
  for (int i = 0; i < 5; ++i)
    v.insert(v.end(), {-0.8f + 0.4f * static_cast<float>(i), 0.3f * static_cast<float>(i % 2), 0});
  glout.setVertices(v, Floats(15, kGrey), {}, DRAW_POINTS);
  // Sizes below 1 and NaN draw as 1; infinity as a large but finite square.
  const struct {
    float size;
    int pixels_per_point;
  } table[] = {{3, 9}, {2, 4}, {1, 1}, {0, 1}, {-5, 1}, {std::nanf(""), 1}};
  for (const auto& row : table) {
    glout.pointSize(row.size);
    EXPECT_EQ(draw().count_grey_between(203, 205), 5 * row.pixels_per_point) << "size " << row.size;
  }
  glout.pointSize(std::numeric_limits<float>::infinity());
  EXPECT_GT(draw().count_not_black(), 5 * 9);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(Drawing, RoundPointsDrawADotWhereTheSquareHadCorners) {
  glout.setVertices({0, 0, 0}, Floats(3, kGrey), {}, DRAW_POINTS);
  glout.pointSize(15);
  const Image square = draw();
  glout.roundPoints(true);
  const Image& round = draw();
  const Image::Box box = square.bounding_box_not_black();
  ASSERT_EQ(box.width(), 15);
  EXPECT_NEAR(round.bounding_box_not_black().width(), 15, 1) << "the dot is about as wide as the square";
  const int corners[4][2] = {{box.x0, box.y0}, {box.x1, box.y0}, {box.x0, box.y1}, {box.x1, box.y1}};
  for (const auto& corner : corners)
    EXPECT_EQ(round.at(corner[0], corner[1])[0], 0) << "corner " << corner[0] << "," << corner[1];
  EXPECT_EQ(round.at(static_cast<int>(box.centre_x()), static_cast<int>(box.centre_y()))[0], 204);
  // A disc of 15 pixels across covers about 177 of the square's 225, every one of them opaque.
  EXPECT_NEAR(round.count_grey_between(203, 205), 177, 12);
  EXPECT_EQ(round.count_not_black(), round.count_grey_between(203, 205));
  glout.pointSize(2);
  EXPECT_EQ(draw().count_grey_between(203, 205), 4) << "below 3 pixels, still a square";
  glout.roundPoints(false);
  glout.pointSize(15);
  EXPECT_EQ(differing_pixels(draw(), square), 0) << "off, the square again";
}

TEST_F(Drawing, EdgesOverTheSurfaceOutlineTheLitFaceAndRestoreTheState) {
  glout.lighting(true);
  upload_facing_triangle(DRAW_TRIANGLES);
  const Image plain = draw(); // a copy: the next frame replaces the one draw() returns
  const int lit = centre_level(plain), lit_area = plain.count_not_black();
  glout.edgesOverSurface(true);
  const Image& edged = draw();
  EXPECT_EQ(centre_level(edged), lit) << "the face keeps its lit colour";
  // The outline, unlit dark grey. A line covers one pixel per step along its longer axis: the
  // base its width, each of the steep sides its height.
  const Image::Box box = plain.bounding_box_not_black();
  const int outline = box.width() + 2 * box.height();
  EXPECT_NEAR(edged.count_grey_between(38, 38), outline, 10);
  // A line on the face's border may cover a pixel beside it, never more.
  EXPECT_LE(edged.count_not_black(), lit_area + outline);
  EXPECT_TRUE(gl_enabled(GL_LIGHTING));
  GLint polygon_mode[2] = {0, 0};
  glGetIntegerv(GL_POLYGON_MODE, polygon_mode);
  EXPECT_EQ(polygon_mode[0], GL_FILL);
  EXPECT_FALSE(gl_enabled(GL_POLYGON_OFFSET_FILL));
  EXPECT_FALSE(glIsEnabled(GL_COLOR_ARRAY) || glIsEnabled(GL_NORMAL_ARRAY) || glIsEnabled(GL_VERTEX_ARRAY));
  glout.edgesOverSurface(false);
  EXPECT_EQ(draw().count_grey_between(38, 38), 0);
  // Other modes are not affected.
  glout.edgesOverSurface(true);
  upload_facing_triangle(DRAW_POINTS);
  EXPECT_EQ(draw().count_not_black(), 3);
}

TEST_F(Drawing, FiveLineIndicesDrawTwoSegments) {
  const Floats v{-1, 0.5f, 0, 1, 0.5f, 0, -1, -0.5f, 0, 1, -0.5f, 0, 0, 0, 0};
  glout.setVertices(v, Floats(15, kGrey), {0, 1, 2, 3, 4}, DRAW_LINES);
  const Image& frame = draw();
  // Each segment spans 2 units at distance 3: 2 / 3 / tan(22.5 deg) * 240 = about 386 pixels.
  const Image::Box box = frame.bounding_box_not_black();
  ASSERT_FALSE(box.empty());
  EXPECT_NEAR(box.width(), 386, 3);
  EXPECT_NEAR(frame.count_not_black(), 2 * 386, 8) << "two segments and nothing else";
  EXPECT_EQ(frame.at(320, 240)[0], 0) << "the fifth vertex is not drawn";
}

TEST_F(Drawing, EmptyMeshShowsTheClearColourAndStillPresents) {
  upload_facing_triangle(DRAW_TRIANGLES);
  draw();
  for (int mode : {DRAW_POINTS, DRAW_LINES, DRAW_TRIANGLES, DRAW_WIREFRAME}) {
    glout.setVertices({}, {}, {}, static_cast<DrawMode>(mode));
    const int frames = frames_presented();
    const Image& frame = draw();
    EXPECT_EQ(frames_presented(), frames + 1) << "mode " << mode;
    EXPECT_EQ(frame.count_not_black(), 0) << "mode " << mode;
  }
}

TEST_F(Drawing, RefreshLeavesNoClientArrayEnabled) {
  for (int mode : {DRAW_POINTS, DRAW_LINES, DRAW_TRIANGLES, DRAW_WIREFRAME}) {
    glout.setVertices({-1, -1, 0, 1, -1, 0, 0, 1, 0}, Floats(9, kGrey), {0, 1, 2}, static_cast<DrawMode>(mode));
    draw();
    EXPECT_FALSE(gl_enabled(GL_VERTEX_ARRAY)) << "mode " << mode;
    EXPECT_FALSE(gl_enabled(GL_COLOR_ARRAY)) << "mode " << mode;
    EXPECT_FALSE(gl_enabled(GL_NORMAL_ARRAY)) << "mode " << mode;
  }
}

TEST_F(Drawing, LightingSwitchActsAtOnceOnlyOnFilledTriangles) {
  upload_facing_triangle(DRAW_TRIANGLES);
  glout.lighting(true);
  EXPECT_TRUE(gl_enabled(GL_LIGHTING));
  glout.lighting(false);
  EXPECT_FALSE(gl_enabled(GL_LIGHTING));
  for (int mode : {DRAW_WIREFRAME, DRAW_POINTS, DRAW_LINES}) {
    glout.setVertices({-1, -1, 0, 1, -1, 0, 0, 1, 0}, Floats(9, kGrey), {0, 1, 2}, static_cast<DrawMode>(mode));
    glout.lighting(true);
    EXPECT_TRUE(Access::Lighting());
    EXPECT_FALSE(gl_enabled(GL_LIGHTING)) << "mode " << mode;
  }
  // The stored flag takes effect on entering the filled mode, and never in the wireframe.
  upload_facing_triangle(DRAW_WIREFRAME);
  EXPECT_EQ(centre_level(draw()), 0);
  upload_facing_triangle(DRAW_TRIANGLES);
  EXPECT_NEAR(centre_level(draw()), lit_level_facing_the_viewer(), 1);
}

// A white sphere under the balanced lights, in both mesh forms and as the stand-in: never full
// white (254 or more in every channel), yet bright, with a highlight; switched off, the
// light that open set is back, pixel for pixel.
TEST_F(Drawing, BalancedLightsKeepAWhiteSphereInRangeInEveryForm) {
  SphereMesh sphere = sphere_mesh(20000, 1);
  sphere.colors.assign(sphere.colors.size(), 1.0f);
  glout.lighting(true);
  auto white_and_mean = [](const Image& frame, int& white, double& mean) {
    white = 0;
    double sum = 0;
    int lit = 0;
    for (std::size_t i = 0; i < frame.rgb.size(); i += 3) {
      const int r = frame.rgb[i], g = frame.rgb[i + 1], b = frame.rgb[i + 2];
      if (r == 0 && g == 0 && b == 0)
        continue;
      ++lit;
      white += r >= 254 && g >= 254 && b >= 254;
      sum += (0.299 * r + 0.587 * g + 0.114 * b) / 255;
    }
    mean = lit == 0 ? 0 : sum / lit;
  };
  const struct {
    const char* form;
    bool compact, stand_in;
  } table[] = {{"setVertices", false, false}, {"compact", true, false}, {"stand-in", true, true}};
  for (const auto& row : table) {
    if (row.compact)
      glout.setCompactTriangles(sphere.vertices, sphere.colors, sphere.indices, DRAW_TRIANGLES);
    else
      glout.setVertices(sphere.vertices, sphere.colors, sphere.indices, DRAW_TRIANGLES);
    if (row.stand_in)
      glout.setStandIn(sphere.vertices, sphere.colors, sphere.indices, DRAW_TRIANGLES);
    glout.drawStandIn(row.stand_in);
    const Image first_light = draw();
    int white = 0;
    double mean = 0;
    white_and_mean(first_light, white, mean);
    EXPECT_GT(white, 1000) << row.form << ": the first light blows a white sphere out";
    glout.balancedLights(true, 0);
    const Image matte = draw();
    glout.balancedLights(true, 32);
    const Image& shiny = draw();
    white_and_mean(shiny, white, mean);
    EXPECT_EQ(white, 0) << row.form;
    EXPECT_GE(mean, 0.45) << row.form;
    EXPECT_GT(*std::max_element(shiny.rgb.begin(), shiny.rgb.end()),
              *std::max_element(matte.rgb.begin(), matte.rgb.end()) + 20)
        << row.form << ": a highlight";
    glout.balancedLights(false, 32);
    EXPECT_EQ(differing_pixels(draw(), first_light), 0) << row.form << ": the first light back";
  }
  glout.drawStandIn(false);
}
