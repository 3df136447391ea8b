// Mesh upload: the arrays each draw mode leaves in the canvas, the GL switches it makes, and
// the policy for indices that name vertices or colours the input does not hold.
#include "canvas_test.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace testing_support;
using namespace ovra;

namespace {

using Floats = std::vector<float>;
using Uints = std::vector<unsigned int>;

bool gl_enabled(GLenum capability) { return glIsEnabled(capability) == GL_TRUE; }

// Six emitted vertices of one triangle: corners 1, 2, 3, then 2, 1, 3.
Floats doubled(const Floats& a, const Floats& b, const Floats& c) {
  Floats out;
  for (const Floats* p : {&a, &b, &c, &b, &a, &c})
    out.insert(out.end(), p->begin(), p->end());
  return out;
}
Floats normals(float x, float y, float z) { return {x, y, z, x, y, z, x, y, z, -x, -y, -z, -x, -y, -z, -x, -y, -z}; }
Floats concat(Floats a, const Floats& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Positions and distinct colours of a few corners.
const Floats P0{0, 0, 0}, P1{1, 0, 0}, P2{0, 1, 0}, P3{0, 0, 2};
const Floats C0{0.1f, 0.2f, 0.3f}, C1{0.4f, 0.5f, 0.6f}, C2{0.7f, 0.8f, 0.9f}, C3{1, 0, 0.5f};
const Floats four_vertices = concat(concat(P0, P1), concat(P2, P3));
const Floats four_colours = concat(concat(C0, C1), concat(C2, C3));

struct MeshCase {
  const char* name;
  Floats vertices, colours;
  Uints indices;
  int mode;
  Floats expected_vertices, expected_colours, expected_normals;
  Uints expected_indices;
  friend void PrintTo(const MeshCase& c, std::ostream* os) { *os << c.name; }
};

std::vector<MeshCase> mesh_cases() {
  const float inv_sqrt2 = static_cast<float>(1 / std::sqrt(2.0));
  return {
      {"SingleTriangle",
       four_vertices,
       four_colours,
       {0, 1, 2},
       DRAW_TRIANGLES,
       doubled(P0, P1, P2),
       doubled(C0, C1, C2),
       normals(0, 0, 1),
       {}},
      {"CornerOrderFollowsTheIndices",
       four_vertices,
       four_colours,
       {2, 0, 1},
       DRAW_WIREFRAME,
       doubled(P2, P0, P1),
       doubled(C2, C0, C1),
       normals(0, 0, 1),
       {}},
      {"SlopedTriangleHasAUnitNormal",
       four_vertices,
       four_colours,
       {1, 3, 2},
       DRAW_TRIANGLES,
       doubled(P1, P3, P2),
       doubled(C1, C3, C2),
       normals(-2 / 3.0f, -2 / 3.0f, -1 / 3.0f),
       {}},
      {"CollinearCornersKeepTheZeroNormal",
       {0, 0, 0, 1, 1, 1, 2, 2, 2},
       concat(concat(C0, C1), C2),
       {0, 1, 2},
       DRAW_TRIANGLES,
       {0, 0, 0, 1, 1, 1, 2, 2, 2, 1, 1, 1, 0, 0, 0, 2, 2, 2},
       doubled(C0, C1, C2),
       Floats(18, 0.0f),
       {}},
      {"CoincidentCornersKeepTheZeroNormal",
       P1,
       C1,
       {0, 0, 0},
       DRAW_TRIANGLES,
       doubled(P1, P1, P1),
       doubled(C1, C1, C1),
       Floats(18, 0.0f),
       {}},
      {"SevenIndicesGiveTwoTriangles",
       four_vertices,
       four_colours,
       {0, 1, 2, 0, 3, 1, 2},
       DRAW_TRIANGLES,
       concat(doubled(P0, P1, P2), doubled(P0, P3, P1)),
       concat(doubled(C0, C1, C2), doubled(C0, C3, C1)),
       concat(normals(0, 0, 1), normals(0, 1, 0)),
       {}},
      {"EmptyIndicesGiveEmptyArrays", four_vertices, four_colours, {}, DRAW_TRIANGLES, {}, {}, {}, {}},
      {"TenFloatsInPointModeGiveThreeIndices",
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
       Floats(12, 0.5f),
       {7, 7},
       DRAW_POINTS,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
       Floats(12, 0.5f),
       {},
       {0, 1, 2}},
      {"ModeSevenIsStoredAndDrawnLikePoints",
       four_vertices,
       four_colours,
       {3},
       7,
       four_vertices,
       four_colours,
       {},
       {0, 1, 2, 3}},
      {"NegativeModeIsLikePoints", four_vertices, four_colours, {}, -5, four_vertices, four_colours, {}, {0, 1, 2, 3}},
      {"LineModeCopiesOddIndexLists",
       four_vertices,
       four_colours,
       {0, 1, 2, 3, 1},
       DRAW_LINES,
       four_vertices,
       four_colours,
       {},
       {0, 1, 2, 3, 1}},
      // Bad input: nothing is read beyond the arrays the caller gave.
      {"TriangleNamingAMissingVertexIsSkipped",
       four_vertices,
       four_colours,
       {0, 1, 4, 0, 1, 2, 4000000000u, 1, 2},
       DRAW_TRIANGLES,
       doubled(P0, P1, P2),
       doubled(C0, C1, C2),
       normals(0, 0, 1),
       {}},
      {"TriangleNamingAMissingColourIsSkipped",
       four_vertices,
       concat(C0, concat(C1, C2)),
       {0, 1, 3, 0, 1, 2},
       DRAW_TRIANGLES,
       doubled(P0, P1, P2),
       doubled(C0, C1, C2),
       normals(0, 0, 1),
       {}},
      {"PartialVertexDoesNotCount",
       concat(concat(P0, P1), concat(P2, {5, 5})),
       four_colours,
       {0, 1, 2, 1, 2, 3},
       DRAW_TRIANGLES,
       doubled(P0, P1, P2),
       doubled(C0, C1, C2),
       normals(0, 0, 1),
       {}},
      {"HighestIndexDoesNotWrapAround",
       four_vertices,
       four_colours,
       {0xFFFFFFFFu, 0x55555556u, 0xAAAAAAABu},
       DRAW_TRIANGLES,
       {},
       {},
       {},
       {}},
      {"LinePairWithAMissingEndIsDropped",
       four_vertices,
       concat(concat(C0, C1), C2),
       {0, 1, 2, 3, 4, 0, 1, 2, 0x55555556u},
       DRAW_LINES,
       four_vertices,
       concat(concat(C0, C1), C2),
       {},
       {0, 1, 1, 2}},
      {"PointListStopsAtTheShorterArray",
       four_vertices,
       concat(C0, concat(C1, {9, 9})),
       {},
       DRAW_POINTS,
       four_vertices,
       concat(C0, concat(C1, {9, 9})),
       {},
       {0, 1}},
      {"UnitNormalOfASlantedFace",
       {0, 0, 0, 1, 0, 0, 0, 1, 1},
       Floats(9, 0.8f),
       {0, 1, 2},
       DRAW_TRIANGLES,
       {0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1},
       Floats(18, 0.8f),
       normals(0, -inv_sqrt2, inv_sqrt2),
       {}},
  };
}

class MeshUpload : public testing::TestWithParam<MeshCase> {
protected:
  void SetUp() override { open_canvas(); }
};

void expect_floats(const Floats& got, const Floats& expected, const char* what) {
  ASSERT_EQ(got.size(), expected.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i)
    EXPECT_NEAR(got[i], expected[i], 1e-6) << what << " element " << i;
}

} // namespace

TEST_P(MeshUpload, LeavesTheExactArrays) {
  const MeshCase& c = GetParam();
  const bool triangles = c.mode == DRAW_TRIANGLES || c.mode == DRAW_WIREFRAME;
  // Earlier contents show what a mode leaves alone.
  Access::Indices() = {42, 43};
  Access::Normals() = {9, 9, 9};
  glout.setVertices(c.vertices, c.colours, c.indices, static_cast<DrawMode>(c.mode));
  EXPECT_EQ(static_cast<int>(Access::Mode()), c.mode);
  expect_floats(Access::Vertices(), c.expected_vertices, "Vertices");
  expect_floats(Access::Colors(), c.expected_colours, "Colors");
  if (triangles) {
    expect_floats(Access::Normals(), c.expected_normals, "Normals");
    EXPECT_EQ(Access::Indices(), (Uints{42, 43})) << "Indices is not touched by the triangle modes";
  } else {
    EXPECT_EQ(Access::Indices(), c.expected_indices);
    EXPECT_EQ(Access::Normals(), (Floats{9, 9, 9})) << "Normals is not touched by the point and line modes";
  }
  EXPECT_EQ(gl_enabled(GL_CULL_FACE), triangles);
  EXPECT_FALSE(gl_enabled(GL_LIGHTING)) << "Lighting is false, so nothing is lit";
}

INSTANTIATE_TEST_SUITE_P(Table, MeshUpload, testing::ValuesIn(mesh_cases()),
                         [](const testing::TestParamInfo<MeshCase>& row) { return row.param.name; });

TEST(MeshUploadState, TriangleModesSwitchLightingAndCulling) {
  open_canvas();
  struct Row {
    bool lighting_flag;
    int mode;
    bool lit, culled;
  };
  for (Row row :
       {Row{false, DRAW_TRIANGLES, false, true}, Row{true, DRAW_TRIANGLES, true, true},
        Row{true, DRAW_WIREFRAME, false, true}, Row{false, DRAW_WIREFRAME, false, true},
        Row{true, DRAW_POINTS, false, false}, Row{true, DRAW_LINES, false, false}, Row{true, 7, false, false}}) {
    Access::Lighting() = row.lighting_flag;
    glEnable(GL_LIGHTING);
    glout.setVertices(four_vertices, four_colours, {0, 1, 2}, static_cast<DrawMode>(row.mode));
    EXPECT_EQ(gl_enabled(GL_LIGHTING), row.lit) << "mode " << row.mode << ", Lighting " << row.lighting_flag;
    EXPECT_EQ(gl_enabled(GL_CULL_FACE), row.culled) << "mode " << row.mode;
  }
}

TEST(MeshUploadState, BothTriangleModesBuildTheSameArrays) {
  open_canvas();
  const Floats v{0, 0, 0, 1, 0, 0, 0, 1, 0, 0.3f, 0.4f, 2, -1, 5, 2};
  const Floats c(15, 0.25f);
  const Uints i{0, 1, 2, 2, 3, 4, 4, 0, 1};
  glout.setVertices(v, c, i, DRAW_TRIANGLES);
  const Floats vt = Access::Vertices(), ct = Access::Colors(), nt = Access::Normals();
  glout.setVertices(v, c, i, DRAW_WIREFRAME);
  EXPECT_EQ(Access::Vertices(), vt);
  EXPECT_EQ(Access::Colors(), ct);
  EXPECT_EQ(Access::Normals(), nt);
}

TEST(MeshUploadState, EachModeLeavesTheOtherModesArrays) {
  open_canvas();
  glout.setVertices(four_vertices, four_colours, {0, 1, 2}, DRAW_TRIANGLES);
  const Floats triangle_normals = Access::Normals();
  glout.setVertices(four_vertices, four_colours, {}, DRAW_POINTS);
  EXPECT_EQ(Access::Normals(), triangle_normals) << "a point upload keeps the old normals";
  glout.setVertices(four_vertices, four_colours, {0, 1, 2}, DRAW_WIREFRAME);
  EXPECT_EQ(Access::Indices(), (Uints{0, 1, 2, 3})) << "a triangle upload keeps the generated index list";
}

TEST(MeshUploadState, CallerArraysAreUntouched) {
  open_canvas();
  Floats v = four_vertices, c = four_colours;
  Uints i{0, 1, 2, 1, 2, 3};
  for (int mode : {DRAW_POINTS, DRAW_LINES, DRAW_TRIANGLES, DRAW_WIREFRAME}) {
    glout.setVertices(v, c, i, static_cast<DrawMode>(mode));
    EXPECT_EQ(v, four_vertices);
    EXPECT_EQ(c, four_colours);
    EXPECT_EQ(i, (Uints{0, 1, 2, 1, 2, 3}));
  }
}

TEST(MeshUploadState, FirstTriangleUploadReservesExactlyEighteenFloatsPerTriangle) {
  open_canvas();
  Uints indices;
  for (unsigned int t = 0; t < 100; ++t)
    indices.insert(indices.end(), {t % 4, (t + 1) % 4, (t + 2) % 4});
  indices.push_back(0); // an incomplete triple is ignored
  glout.setVertices(four_vertices, four_colours, indices, DRAW_TRIANGLES);
  EXPECT_EQ(Access::Vertices().size(), 1800u);
  EXPECT_EQ(Access::Vertices().capacity(), 1800u);
  EXPECT_EQ(Access::Colors().capacity(), 1800u);
  EXPECT_EQ(Access::Normals().capacity(), 1800u);
}

TEST(MeshUploadState, NonFiniteCoordinatesPassThrough) {
  open_canvas();
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  glout.setVertices({inf, 0, 0, 0, nan, 0, 0, 0, -inf}, Floats(9, 1.0f), {0, 1, 2}, DRAW_TRIANGLES);
  ASSERT_EQ(Access::Vertices().size(), 18u);
  EXPECT_EQ(Access::Vertices()[0], inf);
  EXPECT_TRUE(std::isnan(Access::Vertices()[4]));
  EXPECT_EQ(Access::Vertices()[8], -inf);
  glout.refresh(); // and drawing them does not fail
}

// Random meshes with indices anywhere, in every mode: every emitted value must come from a
// vertex and colour the caller gave, and the expansion never reads outside the input.
TEST(MeshUploadState, RandomOutOfRangeIndicesAreNeverRead) {
  open_canvas();
  std::srand(7);
  for (int round = 0; round < 300; ++round) {
    const std::size_t vertex_floats = static_cast<std::size_t>(std::rand() % 40);
    const std::size_t colour_floats = static_cast<std::size_t>(std::rand() % 40);
    Floats v(vertex_floats), c(colour_floats);
    for (float& x : v)
      x = static_cast<float>(std::rand() % 1000) / 100;
    for (float& x : c)
      x = static_cast<float>(std::rand() % 100) / 100;
    Uints i(static_cast<std::size_t>(std::rand() % 30));
    for (unsigned int& k : i)
      k = std::rand() % 3 == 0 ? static_cast<unsigned int>(std::rand()) * 7919u
                               : static_cast<unsigned int>(std::rand() % 16);
    const int mode = std::rand() % 6 - 1;
    glout.setVertices(v, c, i, static_cast<DrawMode>(mode));
    glout.refresh();
    const std::size_t usable = std::min(v.size(), c.size()) / 3;
    if (mode == DRAW_TRIANGLES || mode == DRAW_WIREFRAME) {
      std::size_t whole = 0;
      for (std::size_t t = 0; t + 2 < i.size(); t += 3)
        whole += i[t] < usable && i[t + 1] < usable && i[t + 2] < usable;
      EXPECT_EQ(Access::Vertices().size(), 18 * whole);
    } else {
      for (unsigned int k : Access::Indices())
        EXPECT_LT(k, usable);
    }
  }
}
