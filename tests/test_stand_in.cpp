// The canvas's stand-in: its second prepared mesh, drawn in place of the mesh while switched
// on, in the mesh's mode, lit as the mesh is, and released with it; bad input is left out. The
// viewer's simplified copies that it draws are tested in test_viewer_stand_in.cpp.
#include "canvas_test.h"
#include "stand_in_fixture.h"
#include "test_meshes.h"

#include <gtest/gtest.h>

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <tuple>

namespace {

using namespace ovra;
using namespace testing_support;
using Floats = std::vector<float>;
using Uints = std::vector<unsigned int>;

// The frames of a mesh prepared the usual way, in each of the filled and hidden-line views, lit
// and unlit: what the same mesh as a stand-in must draw.
struct Frames {
  Image lit, unlit, hidden_line;
};

Frames frames_of_compact(const TestMesh& m) {
  Frames f;
  glout.setCompactTriangles(m.vertices, m.colors, m.indices, DRAW_TRIANGLES);
  f.lit = frame();
  glout.lighting(false);
  f.unlit = frame();
  glout.lighting(true);
  glout.hiddenLine(true);
  f.hidden_line = frame();
  glout.hiddenLine(false);
  return f;
}

TEST_F(StandIn, IsDrawnInPlaceOfTheMeshWhileOnAndFollowsItsModeAndLighting) {
  const TestMesh ball = sphere(5000), cubes = demo_cubes();
  const Frames expected = frames_of_compact(cubes);
  const Frames mesh = frames_of_compact(ball);

  glout.setCompactTriangles(ball.vertices, ball.colors, ball.indices, DRAW_TRIANGLES);
  EXPECT_FALSE(glout.drawsStandIn()) << "none is held yet";
  glout.drawStandIn(true);
  EXPECT_FALSE(glout.drawsStandIn()) << "none is held yet";
  EXPECT_EQ(differing_pixels(frame(), mesh.lit), 0) << "without a stand-in the mesh is drawn";
  ASSERT_TRUE(glout.setStandIn(cubes.vertices, cubes.colors, cubes.indices, DRAW_TRIANGLES));
  EXPECT_TRUE(glout.drawsStandIn());
  EXPECT_EQ(differing_pixels(frame(), expected.lit), 0);
  glout.lighting(false);
  EXPECT_EQ(differing_pixels(frame(), expected.unlit), 0) << "lighting applies to the stand-in";
  glout.lighting(true);
  glout.hiddenLine(true);
  EXPECT_EQ(differing_pixels(frame(), expected.hidden_line), 0) << "the stand-in follows the hidden-line view";
  glout.drawStandIn(false);
  EXPECT_EQ(differing_pixels(frame(), mesh.hidden_line), 0);
  glout.hiddenLine(false);
  EXPECT_EQ(differing_pixels(frame(), mesh.lit), 0) << "switching back prepares nothing again";
  // Back and forth, each frame is exactly the one of its mesh.
  for (int i = 0; i < 3; ++i) {
    glout.drawStandIn(true);
    EXPECT_EQ(differing_pixels(frame(), expected.lit), 0);
    glout.drawStandIn(false);
    EXPECT_EQ(differing_pixels(frame(), mesh.lit), 0);
  }
  EXPECT_TRUE(glIsEnabled(GL_LIGHTING));
  for (GLenum array : {GL_VERTEX_ARRAY, GL_NORMAL_ARRAY, GL_COLOR_ARRAY})
    EXPECT_FALSE(glIsEnabled(array)) << "client array " << array << " left enabled";
}

TEST_F(StandIn, PointsAndLinesAreDrawnInTheirOwnModeUnlit) {
  const TestMesh cubes = demo_cubes(), ball = sphere(5000);
  Uints edges;
  for (std::size_t t = 0; t + 2 < cubes.indices.size(); t += 3)
    edges.insert(edges.end(), {cubes.indices[t], cubes.indices[t + 1], cubes.indices[t + 1], cubes.indices[t + 2]});
  glout.pointSize(3);
  for (DrawMode mode : {DRAW_POINTS, DRAW_LINES}) {
    const Uints& indices = mode == DRAW_LINES ? edges : Uints{};
    glout.setVertices(cubes.vertices, cubes.colors, indices, mode);
    const Image expected = frame();
    // The stand-in of a lit surface is drawn unlit, and the surface's lighting comes back.
    glout.setCompactTriangles(ball.vertices, ball.colors, ball.indices, DRAW_TRIANGLES);
    ASSERT_TRUE(glout.setStandIn(cubes.vertices, cubes.colors, indices, mode));
    glout.drawStandIn(true);
    EXPECT_EQ(differing_pixels(frame(), expected), 0) << "mode " << mode;
    EXPECT_TRUE(glIsEnabled(GL_LIGHTING)) << "mode " << mode;
    // And so in the mesh's own mode.
    glout.setVertices(ball.vertices, ball.colors, {}, mode);
    ASSERT_TRUE(glout.setStandIn(cubes.vertices, cubes.colors, indices, mode));
    EXPECT_EQ(differing_pixels(frame(), expected), 0) << "mode " << mode;
  }
  glout.pointSize(1);
}

TEST_F(StandIn, IsReleasedWithTheMeshItStandsIn) {
  const TestMesh ball = sphere(5000), cubes = demo_cubes();
  const Frames mesh = frames_of_compact(ball);
  glout.drawStandIn(true);
  using Upload = std::function<void()>;
  const std::vector<std::pair<const char*, Upload>> replacements = {
      {"setCompactTriangles",
       [&] { glout.setCompactTriangles(ball.vertices, ball.colors, ball.indices, DRAW_TRIANGLES); }},
      {"setVertices", [&] { glout.setVertices(ball.vertices, ball.colors, ball.indices, DRAW_TRIANGLES); }},
  };
  for (const auto& [name, upload] : replacements) {
    glout.setCompactTriangles(cubes.vertices, cubes.colors, cubes.indices, DRAW_TRIANGLES);
    ASSERT_TRUE(glout.setStandIn(cubes.vertices, cubes.colors, cubes.indices, DRAW_TRIANGLES));
    upload();
    EXPECT_FALSE(glout.drawsStandIn()) << name;
    EXPECT_LE(differing_pixels(frame(), mesh.lit), 640 * 480 / 1000) << name << ": the new mesh, not the old stand-in";
  }
}

TEST_F(StandIn, BadInputIsLeftOutAndTheMeshIsNotTouched) {
  const TestMesh ball = sphere(5000);
  const Frames mesh = frames_of_compact(ball);
  glout.setCompactTriangles(ball.vertices, ball.colors, ball.indices, DRAW_TRIANGLES);
  glout.drawStandIn(true);
  // Indices past the arrays, a vertex without a colour, a trailing index.
  const Floats v = {-1, -1, 0, 1, -1, 0, 0, 1, 0, 2, 2, 2};
  const Floats c(9, 0.8f);
  const struct {
    DrawMode mode;
    Uints indices;
  } cases[] = {
      {DRAW_TRIANGLES, {0, 1, 2, 0, 1, 3, 7, 8, 9, 4294967295u, 0, 1, 0, 1}},
      {DRAW_WIREFRAME, {0, 1, 2, 2, 1, 3}},
      {DRAW_LINES, {0, 1, 1, 3, 9, 2, 2}},
      {DRAW_POINTS, {}},
  };
  for (const auto& row : cases) {
    ASSERT_TRUE(glout.setStandIn(v, c, row.indices, row.mode)) << "mode " << row.mode;
    const Image drawn = frame(0, 0);
    EXPECT_GT(drawn.count_not_black(), 0) << "mode " << row.mode << ": the good part is drawn";
  }
  ASSERT_TRUE(glout.setStandIn({}, {}, {0, 1, 2}, DRAW_TRIANGLES));
  EXPECT_EQ(frame().count_not_black(), 0) << "an empty stand-in draws nothing";
  glout.drawStandIn(false);
  EXPECT_FALSE(glout.uploadFailed());
  EXPECT_EQ(differing_pixels(frame(), mesh.lit), 0) << "the mesh is as it was";
}

} // namespace
