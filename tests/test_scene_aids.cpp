// The canvas's scene aids: guide lines drawn in the mesh's space (hidden behind the mesh, never
// cut), the axes gizmo in the bottom-right corner (turned with the view, over the mesh), and the
// section plane (what lies beyond it cut away in every mode and form, fixed in the mesh while the
// view turns, the inside seen through the cut lit as the outside is).
#include "canvas_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace ovra;
using namespace testing_support;
using Floats = std::vector<float>;
using Uints = std::vector<unsigned int>;

// The gizmo's square as the viewer asks for it, and its centre in the frame (rows from the top).
constexpr int gizmo_side = 96, gizmo_margin = 8;
constexpr int gizmo_x = 640 - gizmo_margin - gizmo_side / 2, gizmo_y = 480 - gizmo_margin - gizmo_side / 2;

enum Hue { red, green, blue, white, other };

Hue hue_of(const std::uint8_t* p) {
  const int r = p[0], g = p[1], b = p[2];
  if (r > 150 && g > 150 && b > 150)
    return white;
  if (r > 120 && g < 110 && b < 110)
    return red;
  if (g > 120 && r < 110 && b < 110)
    return green;
  if (b > 200 && r < 130 && g < 160)
    return blue;
  return other;
}

struct Spread {
  int count = 0;
  double x = 0, y = 0; // the mean place of the pixels, from the gizmo's centre, y up
};

// Where the pixels of a hue lie in the gizmo's square.
Spread spread_in_gizmo(const Image& frame, Hue hue) {
  Spread s;
  for (int y = gizmo_y - gizmo_side / 2; y < gizmo_y + gizmo_side / 2; ++y)
    for (int x = gizmo_x - gizmo_side / 2; x < gizmo_x + gizmo_side / 2; ++x)
      if (hue_of(frame.at(x, y)) == hue) {
        ++s.count;
        s.x += x - gizmo_x;
        s.y += gizmo_y - y;
      }
  if (s.count > 0)
    s.x /= s.count, s.y /= s.count;
  return s;
}

// Whether a white pixel lies within eight of (x, y) across a line: up and down, or, for an
// upright line, to either side.
bool white_across(const Image& frame, int x, int y, bool upright = false) {
  for (int d = -8; d <= 8; ++d)
    if (hue_of(upright ? frame.at(x + d, y) : frame.at(x, y + d)) == white)
      return true;
  return false;
}

// The brightest red level within eight rows of (x, y).
int brightest_across(const Image& frame, int x, int y) {
  int most = 0;
  for (int d = -8; d <= 8; ++d)
    most = std::max(most, static_cast<int>(frame.at(x, y + d)[0]));
  return most;
}

int count_hue(const Image& frame, Hue hue) {
  int n = 0;
  for (int y = 0; y < frame.height; ++y)
    for (int x = 0; x < frame.width; ++x)
      n += hue_of(frame.at(x, y)) == hue;
  return n;
}

// A square of one colour, `half` across from its centre, at depth z.
void add_square(Floats& vertices, Floats& colours, Uints& indices, float half, float z, std::array<float, 3> rgb) {
  const auto first = static_cast<unsigned>(vertices.size() / 3);
  vertices.insert(vertices.end(), {-half, -half, z, half, -half, z, half, half, z, -half, half, z});
  for (int k = 0; k < 4; ++k)
    colours.insert(colours.end(), rgb.begin(), rgb.end());
  indices.insert(indices.end(), {first, first + 1, first + 2, first, first + 2, first + 3});
}

class SceneAids : public testing::Test {
protected:
  void SetUp() override {
    open_canvas();
    glout.background(0, 0, 0);
    glout.lighting(false);
    glout.translate_abs(0, 0, -3);
  }
  void TearDown() override {
    save_last_frame_if_failed();
    glout.translate_abs(0, 0, 3);
    glout.guideLines({}, 1, 1, 1, 1);
    glout.axesGizmo(false, {}, gizmo_side);
    glout.sectionPlane(false, 0, 0, 1, 0);
    glout.drawStandIn(false);
  }
  static const Image& draw() {
    glout.refresh();
    return last_frame();
  }
};

// ---- Guide lines ---------------------------------------------------------------------------

TEST_F(SceneAids, GuideLinesLieInTheMeshSpaceBehindWhatIsNearerAndAreNotCut) {
  Floats vertices, colours;
  Uints indices;
  add_square(vertices, colours, indices, 1, 0, {0.5f, 0.5f, 0.5f});
  glout.setVertices(vertices, colours, indices, DRAW_TRIANGLES);
  // A line across the window behind the square, a little above its middle (not on the boundary
  // of two rows, where either may take it).
  const Floats behind{-3, 0.02f, -0.5f, 3, 0.02f, -0.5f};
  const Image without = draw();
  ASSERT_TRUE(glout.guideLines(behind, 1, 1, 1, 1));
  const Image& with = draw();
  EXPECT_TRUE(white_across(with, 20, 240)) << "beside the square the line shows";
  EXPECT_FALSE(white_across(with, 320, 240)) << "behind the square it is hidden";
  EXPECT_EQ(differing_pixels(with, without), count_hue(with, white)) << "nothing else changes";
  glout.rotate_abs_OC(0, 0, 90);
  EXPECT_TRUE(white_across(draw(), 320, 20, true)) << "the line turns with the mesh";
  glout.rotate_abs_OC(0, 0, -90);
  glout.sectionPlane(true, 0, 0, 1, -5); // cuts the whole square away
  EXPECT_TRUE(white_across(draw(), 320, 240)) << "the section plane cuts the mesh, not the lines";
  glout.sectionPlane(false, 0, 0, 1, 0);
  ASSERT_TRUE(glout.guideLines({}, 1, 1, 1, 1));
  EXPECT_EQ(differing_pixels(draw(), without), 0) << "no lines: the frame without them";
}

TEST_F(SceneAids, GuideLinesAreBlendedByTheirOpacity) {
  glout.setVertices({}, {}, {}, DRAW_TRIANGLES);
  // A line a little above the window's middle row, and a part of a segment, left out.
  ASSERT_TRUE(glout.guideLines({-3, 0.02f, 0, 3, 0.02f, 0, 1, 2}, 1, 1, 1, 0.5f));
  EXPECT_NEAR(brightest_across(draw(), 60, 240), 128, 2) << "half of white over black";
  ASSERT_TRUE(glout.guideLines({-3, 0.02f, 0, 3, 0.02f, 0}, 1, 1, 1, 7)); // opacity held to 1
  EXPECT_EQ(brightest_across(draw(), 60, 240), 255);
}

// ---- The axes gizmo ------------------------------------------------------------------------

TEST_F(SceneAids, TheGizmoShowsTheAxesTurnedAsTheViewTurnsOverTheMesh) {
  Floats vertices, colours;
  Uints indices;
  add_square(vertices, colours, indices, 3, 0, {0.5f, 0.5f, 0.5f}); // fills the window, corner too
  glout.setVertices(vertices, colours, indices, DRAW_TRIANGLES);
  for (Hue hue : {red, green, blue})
    EXPECT_EQ(spread_in_gizmo(draw(), hue).count, 0) << "off: no axis colour in the corner, hue " << hue;
  glout.axesGizmo(true, {}, gizmo_side);
  const Image front = draw();
  const Spread x = spread_in_gizmo(front, red), y = spread_in_gizmo(front, green);
  EXPECT_GT(x.count, 40);
  EXPECT_GT(x.x, 15) << "X to the right";
  EXPECT_NEAR(x.y, 0, 4);
  EXPECT_GT(y.y, 15) << "Y up";
  EXPECT_NEAR(y.x, 0, 4);
  EXPECT_GT(spread_in_gizmo(front, blue).count, 0) << "Z, towards the viewer, a dot with its letter";
  // The letter X at the line's end reaches above and below the line's own two rows.
  int above = 0;
  for (int dx = 33; dx <= 45; ++dx)
    above += hue_of(front.at(gizmo_x + dx, gizmo_y - 4)) == red;
  EXPECT_GT(above, 0) << "the letter X at the end of its line";

  glout.rotate_abs_OC(0, 90, 0); // the mesh's +x turns away from the viewer, +z to the right
  const Image turned = draw();
  EXPECT_GT(spread_in_gizmo(turned, blue).x, 15) << "Z to the right";
  EXPECT_LT(std::abs(spread_in_gizmo(turned, red).x), 6) << "X along the line of sight";

  glout.rotate_abs_OC(0, -90, 0);
  glout.axesGizmo(true, {0, 1, 0, -2, 0, 0, 0, 0, 1}, gizmo_side); // X shown as +y, Y as -x (unit made)
  const Image given = draw();
  EXPECT_GT(spread_in_gizmo(given, red).y, 15) << "the given X up";
  EXPECT_LT(spread_in_gizmo(given, green).x, -15) << "the given Y to the left";
  glout.axesGizmo(true, {0, 0, 0, 0, 1, 0, 0, 0, 1}, gizmo_side); // a zero axis: the mesh's own for all three
  EXPECT_GT(spread_in_gizmo(draw(), red).x, 15);
}

// ---- The section plane ---------------------------------------------------------------------

// Two squares: a small red one in front (z = 0.5) over a large green one behind (z = -0.5).
struct TwoDepths {
  Floats vertices, colours;
  Uints indices;
  TwoDepths() {
    add_square(vertices, colours, indices, 0.5f, 0.5f, {1, 0, 0});
    add_square(vertices, colours, indices, 1, -0.5f, {0, 1, 0});
  }
};

TEST_F(SceneAids, TheSectionPlaneCutsAwayExactlyWhatLiesBeyondItInEveryForm) {
  const TwoDepths m;
  struct Form {
    const char* name;
    std::function<void()> upload;
  };
  const std::vector<Form> forms = {
      {"setVertices, filled", [&] { glout.setVertices(m.vertices, m.colours, m.indices, DRAW_TRIANGLES); }},
      {"setVertices, hidden-line", [&] { glout.setVertices(m.vertices, m.colours, m.indices, DRAW_WIREFRAME); }},
      {"compact, filled", [&] { glout.setCompactTriangles(m.vertices, m.colours, m.indices, DRAW_TRIANGLES); }},
      {"compact, hidden-line", [&] { glout.setCompactTriangles(m.vertices, m.colours, m.indices, DRAW_WIREFRAME); }},
      {"points", [&] { glout.setVertices(m.vertices, m.colours, {}, DRAW_POINTS); }},
      {"stand-in",
       [&] {
         glout.setCompactTriangles({}, {}, {}, DRAW_TRIANGLES);
         glout.setStandIn(m.vertices, m.colours, m.indices, DRAW_TRIANGLES);
         glout.drawStandIn(true);
       }},
  };
  glout.pointSize(5);
  for (const Form& form : forms) {
    form.upload();
    const Image whole = draw();
    EXPECT_GT(count_hue(whole, red), 0) << form.name;
    EXPECT_GT(count_hue(whole, green), 0) << form.name;
    glout.sectionPlane(true, 0, 0, 1, 0); // keeps z >= 0: the near square
    const Image near = draw();
    EXPECT_EQ(count_hue(near, red), count_hue(whole, red)) << form.name << ": the near square as it was";
    EXPECT_EQ(count_hue(near, green), 0) << form.name << ": the far square cut away";
    glout.sectionPlane(true, 0, 0, -2, -0.2f); // keeps z <= -0.1: the far square alone
    const Image far = draw();
    EXPECT_EQ(count_hue(far, red), 0) << form.name;
    EXPECT_GE(count_hue(far, green), count_hue(whole, green)) << form.name << ": seen where the near one hid it";
    glout.sectionPlane(false, 0, 0, 1, 0);
    EXPECT_EQ(differing_pixels(draw(), whole), 0) << form.name << ": off, the whole mesh again";
    glout.drawStandIn(false);
  }
  glout.pointSize(1);
}

TEST_F(SceneAids, TheSectionPlaneStaysInTheMeshWhileTheViewTurns) {
  const TwoDepths m;
  glout.setCompactTriangles(m.vertices, m.colours, m.indices, DRAW_TRIANGLES);
  glout.sectionPlane(true, 0, 0, 1, 0);
  glout.rotate_abs_OC(0, 180, 0); // the red square now behind the plane's place, as seen
  const Image back = draw();
  EXPECT_GT(count_hue(back, red), 0) << "the mesh's near half is kept, now seen from behind";
  EXPECT_EQ(count_hue(back, green), 0);
}

TEST_F(SceneAids, APlaneOfNoDirectionOrNotFiniteCutsNothing) {
  const TwoDepths m;
  glout.setCompactTriangles(m.vertices, m.colours, m.indices, DRAW_TRIANGLES);
  const Image whole = draw();
  const float nan = std::nanf("");
  const std::vector<std::array<float, 4>> planes = {{0, 0, 0, -1}, {nan, 0, 1, 0}, {0, 0, 1, INFINITY}};
  for (const auto& p : planes) {
    glout.sectionPlane(true, p[0], p[1], p[2], p[3]);
    EXPECT_EQ(differing_pixels(draw(), whole), 0) << p[0] << " " << p[1] << " " << p[2] << " " << p[3];
  }
}

// A closed cube of one grey, lit: its inside, seen through the cut, is lit as its outside.
TEST_F(SceneAids, TheInsideSeenThroughTheCutIsLit) {
  const Floats vertices{-1, -1, -1, 1, -1, -1, 1, 1, -1, -1, 1, -1, -1, -1, 1, 1, -1, 1, 1, 1, 1, -1, 1, 1};
  const Uints indices{0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                      3, 6, 2, 3, 7, 6, 0, 4, 7, 0, 7, 3, 1, 2, 6, 1, 6, 5};
  const Floats grey(24, 0.8f);
  glout.translate_abs(0, 0, -3);
  for (bool compact : {false, true}) {
    if (compact)
      glout.setCompactTriangles(vertices, grey, indices, DRAW_TRIANGLES);
    else
      glout.setVertices(vertices, grey, indices, DRAW_TRIANGLES);
    glout.lighting(true);
    const int outside = draw().at(320, 240)[0]; // the +z face from outside
    glout.sectionPlane(true, 0, 0, 1, 0);       // the half towards +z kept
    glout.rotate_abs_OC(0, 180, 0);             // seen from -z: through the cut, the +z face's inside
    const Image inside = draw();
    EXPECT_GT(inside.at(320, 240)[0], outside / 2) << (compact ? "compact" : "setVertices") << ", outside " << outside;
    glout.rotate_abs_OC(0, -180, 0);
    glout.sectionPlane(false, 0, 0, 1, 0);
  }
}

} // namespace
