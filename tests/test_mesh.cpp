// Mesh upload: the arrays each draw mode leaves in the canvas, the GL switches it makes, and
// the policy for indices that name vertices or colours the input does not hold.
#include "canvas_test.h"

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

// Checks what setVertices stores by comparing the canvas's arrays, read through Access, with
// values written out or recomputed here. A table of MeshCase rows drives the parameterised test,
// which uploads one mesh per row and then looks at the draw mode, the vertex, colour, normal and
// index arrays and the culling and lighting switches. The separate tests cover what a single
// upload can't show: arrays surviving a change of mode, frames drawn after the caller's data is
// gone, reserved capacity and non-finite input. The last test uploads random meshes and compares
// them with an expansion computed by expected_expansion. A canvas must be open before the first
// upload or GL query in each test.
bool gl_enabled(GLenum capability) { return glIsEnabled(capability) == GL_TRUE; }

// Six emitted vertices of one triangle: corners 1, 2, 3, then 2, 1, 3.
Floats doubled(const Floats& a, const Floats& b, const Floats& c) {
  // One triangle becomes 6 corners of 3 floats, so 18 floats. The second half swaps the first two
  // corners, which reverses the winding and gives the triangle a back face.
  Floats out;
  for (const Floats* p : {&a, &b, &c, &b, &a, &c})
    out.insert(out.end(), p->begin(), p->end());
  return out;
}
// The first three corners carry the normal and the last three its negative, matching the reversed
// winding that doubled gives the second half.
Floats normals(float x, float y, float z) { return {x, y, z, x, y, z, x, y, z, -x, -y, -z, -x, -y, -z, -x, -y, -z}; }
// The left operand is taken by value, so the shared corner constants are copied before anything is
// appended.
Floats concat(Floats a, const Floats& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Positions and distinct colours of a few corners.
const Floats P0{0, 0, 0}, P1{1, 0, 0}, P2{0, 1, 0}, P3{0, 0, 2};
// All four colours differ, so a corner that picks up a neighbour's colour fails the comparison.
const Floats C0{0.1f, 0.2f, 0.3f}, C1{0.4f, 0.5f, 0.6f}, C2{0.7f, 0.8f, 0.9f}, C3{1, 0, 0.5f};
const Floats four_vertices = concat(concat(P0, P1), concat(P2, P3));
const Floats four_colours = concat(concat(C0, C1), concat(C2, C3));

// One upload and the state it must leave. Only one of expected_normals and expected_indices is
// compared in a given row: the normals for the two triangle modes, the indices for every other
// mode. The unused one is left empty in the table.
struct MeshCase {
  const char* name;
  Floats vertices, colours;
  Uints indices;
  // An int rather than a DrawMode, so that rows can hold values such as 7 and -5.
  int mode;
  Floats expected_vertices, expected_colours, expected_normals;
  Uints expected_indices;
  // GoogleTest finds this by argument lookup and prints the row's name in messages; without it a
  // failing row would appear as a dump of raw bytes.
  friend void PrintTo(const MeshCase& c, std::ostream* os) { *os << c.name; }
};

// The normals follow the cross product of the edges from corner 1. For P1, P3, P2 the edges are
// (-1, 0, 2) and (-1, 1, 0), their product is (-2, -2, -1) with length 3, hence (-2/3, -2/3,
// -1/3). Collinear or coincident corners give a zero product that can't be scaled to length one,
// so all 18 floats stay 0.
std::vector<MeshCase> mesh_cases() {
  const float inv_sqrt2 = static_cast<float>(1 / std::sqrt(2.0));
  // An index must be compared with the vertex count before it is multiplied. In 32-bit arithmetic
  // 0x55555556 times 3 is 2, which would look like a valid offset into the twelve floats. In the
  // line row, three colours make only indices 0 to 2 usable, so pairs (2, 3) and (4, 0) go, as
  // does the unpaired last index, leaving 0, 1, 1, 2.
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
  // Both the upload and glIsEnabled need a current GL context, so the canvas is opened before each
  // row.
  void SetUp() override { open_canvas(); }
};

void expect_floats(const Floats& got, const Floats& expected, const char* what) {
  // A fatal assertion leaves only this helper, which keeps the loop below from indexing past the
  // shorter array; the calling test goes on to its other checks.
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
  // Three floats can't be the outcome of a triangle upload, whose normals come in groups of 18, so
  // finding them afterwards means the array was left alone.
  Access::Normals() = {9, 9, 9};
  glout.setVertices(c.vertices, c.colours, c.indices, static_cast<DrawMode>(c.mode));
  EXPECT_EQ(static_cast<int>(Access::Mode()), c.mode);
  expect_floats(Access::Vertices(), c.expected_vertices, "Vertices");
  expect_floats(Access::Colors(), c.expected_colours, "Colors");
  // Each group of modes owns one array: the triangle modes rewrite Normals, the others rewrite
  // Indices. The array a mode doesn't own must still hold the marker values set above.
  if (triangles) {
    expect_floats(Access::Normals(), c.expected_normals, "Normals");
    EXPECT_EQ(Access::Indices(), (Uints{42, 43})) << "Indices is not touched by the triangle modes";
  } else {
    EXPECT_EQ(Access::Indices(), c.expected_indices);
    EXPECT_EQ(Access::Normals(), (Floats{9, 9, 9})) << "Normals is not touched by the point and line modes";
  }
  // Triangles are stored with both windings, so culling must be on to draw just the side facing
  // the eye. Points and lines have no such pairs and leave it off.
  EXPECT_EQ(gl_enabled(GL_CULL_FACE), triangles);
  EXPECT_FALSE(gl_enabled(GL_LIGHTING)) << "Lighting is false, so nothing is lit";
}

// The lambda turns each row's name into part of the test's name, so names must be unique and made
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, MeshUpload, testing::ValuesIn(mesh_cases()),
                         [](const testing::TestParamInfo<MeshCase>& row) { return row.param.name; });

// GL_LIGHTING ends up on for one combination only, filled triangles with the Lighting flag set.
// Culling depends on the mode alone.
TEST(MeshUploadState, TriangleModesSwitchLightingAndCulling) {
  open_canvas();
  struct Row {
    bool lighting_flag;
    int mode;
    bool lit, culled;
  };
  // The rows share one canvas and their order matters: the point row follows a wireframe row that
  // left culling on, so it shows that the upload switches culling off.
  for (Row row :
       {Row{false, DRAW_TRIANGLES, false, true}, Row{true, DRAW_TRIANGLES, true, true},
        Row{true, DRAW_WIREFRAME, false, true}, Row{false, DRAW_WIREFRAME, false, true},
        Row{true, DRAW_POINTS, false, false}, Row{true, DRAW_LINES, false, false}, Row{true, 7, false, false}}) {
    Access::Lighting() = row.lighting_flag;
    // Lighting is forced on before every upload, so a row that expects it off passes only if
    // setVertices disabled it.
    glEnable(GL_LIGHTING);
    glout.setVertices(four_vertices, four_colours, {0, 1, 2}, static_cast<DrawMode>(row.mode));
    EXPECT_EQ(gl_enabled(GL_LIGHTING), row.lit) << "mode " << row.mode << ", Lighting " << row.lighting_flag;
    EXPECT_EQ(gl_enabled(GL_CULL_FACE), row.culled) << "mode " << row.mode;
  }
}

TEST(MeshUploadState, BothTriangleModesBuildTheSameArrays) {
  open_canvas();
  // Five vertices and three triangles that share corners, with uneven coordinates so that the
  // normals need real rounding. The comparisons below are exact, so both modes must do the same
  // arithmetic.
  const Floats v{0, 0, 0, 1, 0, 0, 0, 1, 0, 0.3f, 0.4f, 2, -1, 5, 2};
  const Floats c(15, 0.25f);
  const Uints i{0, 1, 2, 2, 3, 4, 4, 0, 1};
  glout.setVertices(v, c, i, DRAW_TRIANGLES);
  // These are copies, because the second upload overwrites the canvas's own arrays.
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
  // The list 0, 1, 2, 3 was generated by the point upload from its four vertices. Had the
  // wireframe upload stored its own indices, this would read 0, 1, 2.
  EXPECT_EQ(Access::Indices(), (Uints{0, 1, 2, 3})) << "a triangle upload keeps the generated index list";
}

// The canvas keeps copies: what the caller does with its arrays afterwards changes no frame.
TEST(MeshUploadState, FramesDoNotDependOnTheCallersArraysAfterTheUpload) {
  open_canvas();
  // Moves the mesh 4 units in front of the eye; the check for non-black pixels keeps two empty
  // frames from passing as equal.
  glout.translate_abs(0, 0, -4);
  for (int mode : {DRAW_POINTS, DRAW_LINES, DRAW_TRIANGLES, DRAW_WIREFRAME}) {
    Floats v = four_vertices, c = four_colours;
    Uints i{0, 1, 2, 1, 2, 3};
    glout.setVertices(v, c, i, static_cast<DrawMode>(mode));
    glout.refresh();
    const Image drawn = last_frame();
    EXPECT_GT(drawn.count_not_black(), 0) << "mode " << mode;
    // The old storage is overwritten before it is released, so a pointer kept by the canvas would
    // show different positions or black in the next frame.
    std::fill(v.begin(), v.end(), 100.0f);
    std::fill(c.begin(), c.end(), 0.0f);
    std::fill(i.begin(), i.end(), 0u);
    // Swapping with an empty temporary releases the memory, whereas clear() would keep the
    // capacity allocated.
    Floats().swap(v);
    Floats().swap(c);
    glout.refresh();
    EXPECT_EQ(last_frame().rgb, drawn.rgb) << "mode " << mode;
  }
}

TEST(MeshUploadState, FirstTriangleUploadReservesExactlyEighteenFloatsPerTriangle) {
  open_canvas();
  Uints indices;
  // Three consecutive numbers modulo 4 are distinct and below 4, so none of the 100 triangles is
  // skipped and the result is 100 * 18 = 1800 floats.
  for (unsigned int t = 0; t < 100; ++t)
    indices.insert(indices.end(), {t % 4, (t + 1) % 4, (t + 2) % 4});
  indices.push_back(0); // an incomplete triple is ignored
  glout.setVertices(four_vertices, four_colours, indices, DRAW_TRIANGLES);
  EXPECT_EQ(Access::Vertices().size(), 1800u);
  // Equal size and capacity shows that the room was reserved from the triangle count; a vector
  // grown step by step usually ends with spare capacity.
  EXPECT_EQ(Access::Vertices().capacity(), 1800u);
  EXPECT_EQ(Access::Colors().capacity(), 1800u);
  EXPECT_EQ(Access::Normals().capacity(), 1800u);
}

TEST(MeshUploadState, NonFiniteCoordinatesPassThroughAndDrawNothing) {
  open_canvas();
  glout.translate_abs(0, 0, -4);
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  // The corners are (inf, 0, 0), (0, nan, 0) and (0, 0, -inf). The first three emitted corners
  // keep this order, so the special values land at elements 0, 4 and 8.
  glout.setVertices({inf, 0, 0, 0, nan, 0, 0, 0, -inf}, Floats(9, 1.0f), {0, 1, 2}, DRAW_TRIANGLES);
  ASSERT_EQ(Access::Vertices().size(), 18u);
  EXPECT_EQ(Access::Vertices()[0], inf);
  EXPECT_TRUE(std::isnan(Access::Vertices()[4]));
  EXPECT_EQ(Access::Vertices()[8], -inf);
  // glGetError returns one recorded error per call, so the loop empties what earlier calls left
  // and the check after refresh sees errors of that frame only.
  while (glGetError() != GL_NO_ERROR) {
  }
  const int before = frames_presented();
  glout.refresh();
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  EXPECT_EQ(frames_presented(), before + 1) << "the frame is drawn and presented";
  EXPECT_EQ(last_frame().count_not_black(), 0) << "a triangle with no finite corner covers no pixel";
}

// The expansion of a triangle upload as the canvas's contract gives it, written out here on
// its own: every whole triple whose three indices name a vertex with both a position and a
// colour becomes corners 1, 2, 3, 2, 1, 3; the others are left out.
void expected_expansion(const Floats& v, const Floats& c, const Uints& i, Floats& positions, Floats& colours) {
  // Integer division drops a partial vertex: 12 position floats and 8 colour floats give min(12,
  // 8) / 3 = 2 usable vertices.
  const std::size_t usable = std::min(v.size(), c.size()) / 3;
  // Written as t + 2 < size because size() - 2 would wrap to a huge number for a list of fewer
  // than two indices.
  for (std::size_t t = 0; t + 2 < i.size(); t += 3) {
    // One bad index drops the whole triple, and the test comes before the index is used as an
    // offset below.
    if (i[t] >= usable || i[t + 1] >= usable || i[t + 2] >= usable)
      continue;
    for (std::size_t corner : {t, t + 1, t + 2, t + 1, t, t + 2}) {
      positions.insert(positions.end(), v.begin() + 3 * i[corner], v.begin() + 3 * i[corner] + 3);
      colours.insert(colours.end(), c.begin() + 3 * i[corner], c.begin() + 3 * i[corner] + 3);
    }
  }
}

// Random meshes with indices anywhere, in every mode: the canvas holds exactly the values the
// contract gives, taken from the caller's vertices and colours, and never one from outside.
TEST(MeshUploadState, RandomOutOfRangeIndicesAreNeverRead) {
  open_canvas();
  // A fixed seed repeats the same meshes on every run with the same library, so a failing round
  // can be reproduced.
  std::srand(7);
  for (int round = 0; round < 300; ++round) {
    // Lengths run from 0 to 39 independently, which gives empty arrays, partial vertices and
    // colour lists shorter or longer than the positions.
    const std::size_t vertex_floats = static_cast<std::size_t>(std::rand() % 40);
    const std::size_t colour_floats = static_cast<std::size_t>(std::rand() % 40);
    Floats v(vertex_floats), c(colour_floats);
    for (float& x : v)
      x = static_cast<float>(std::rand() % 1000) / 100;
    for (float& x : c)
      x = static_cast<float>(std::rand() % 100) / 100;
    Uints i(static_cast<std::size_t>(std::rand() % 30));
    // About a third of the indices are spread over the 32-bit range by an unsigned product that
    // may wrap. The rest are 0 to 15, while at most 13 vertices are usable, so lists mix valid and
    // invalid indices.
    for (unsigned int& k : i)
      k = std::rand() % 3 == 0 ? static_cast<unsigned int>(std::rand()) * 7919u
                               : static_cast<unsigned int>(std::rand() % 16);
    const int mode = std::rand() % 6 - 1;
    glout.setVertices(v, c, i, static_cast<DrawMode>(mode));
    glout.refresh();
    const std::size_t usable = std::min(v.size(), c.size()) / 3;
    if (mode == DRAW_TRIANGLES || mode == DRAW_WIREFRAME) {
      Floats positions, colours;
      expected_expansion(v, c, i, positions, colours);
      // Exact comparison is right here, since positions and colours are copied and not computed.
      // Normals are computed, so only their number is checked.
      EXPECT_EQ(Access::Vertices(), positions) << "round " << round;
      EXPECT_EQ(Access::Colors(), colours) << "round " << round;
      EXPECT_EQ(Access::Normals().size(), positions.size()) << "round " << round;
    } else {
      EXPECT_EQ(Access::Vertices(), v) << "round " << round;
      EXPECT_EQ(Access::Colors(), c) << "round " << round;
      Uints expected;
      if (mode == DRAW_LINES) {
        // Indices are taken in pairs and one bad end drops both. With an odd count the last index
        // stands alone and is kept if it is in range.
        for (std::size_t k = 0; k < i.size(); k += 2) {
          const bool pair = k + 1 < i.size();
          if (i[k] < usable && (!pair || i[k + 1] < usable)) {
            expected.push_back(i[k]);
            if (pair)
              expected.push_back(i[k + 1]);
          }
        }
      } else {
        for (unsigned k = 0; k < usable; ++k)
          expected.push_back(k);
      }
      EXPECT_EQ(Access::Indices(), expected) << "round " << round << ", mode " << mode;
    }
  }
}
