// The compact triangle mesh against the one setVertices prepares: the same frames, lit, unlit,
// hidden-line and with edges, on a table of meshes and views; the mode switch that needs no new
// upload; and bad input left out as setVertices leaves it, without reading out of bounds.
#include "canvas_test.h"
#include "test_meshes.h"

#include <gtest/gtest.h>

#include <GL/gl.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <sstream>

#ifdef OVRA_WITH_VIEWER_READER
#include "reading/mesh_reader.h"
#include "scene/scene_setup.h"

#include <fstream>
#endif

namespace {

using namespace ovra;
using namespace testing_support;
using Floats = std::vector<float>;
using Uints = std::vector<unsigned int>;

void reset_view() {
  glLoadIdentity();
  glGetFloatv(GL_MODELVIEW_MATRIX, Access::InvProjMat());
}

// How a view is set up before a frame, on an identity view.
struct View {
  const char* name;
  float distance; // of the object origin in front of the eye
  float turn_x, turn_y;
  bool lit;
  bool hidden_line;
  bool edges;
};

const View kViews[] = {
    {"lit", 6, 30, 40, true, false, false},
    {"unlit", 6, -20, 130, false, false, false},
    {"lit from below", 6, -70, 10, true, false, false},
    {"hidden-line", 6, 25, -35, false, true, false},
    {"lit with edges", 6, 10, 200, true, false, true},
};

struct Difference {
  long pixels = 0;     // pixels where any channel differs
  long beyond_one = 0; // pixels where a channel differs by more than one level
  int largest = 0;     // the largest difference of a channel, in levels
  long covered = 0;    // pixels not black in the reference
  std::string where;   // the first differing pixel
};

Difference compare(const Image& reference, const Image& other) {
  Difference d;
  for (int y = 0; y < reference.height; ++y)
    for (int x = 0; x < reference.width; ++x) {
      const std::uint8_t* a = reference.at(x, y);
      const std::uint8_t* b = other.at(x, y);
      if (a[0] || a[1] || a[2])
        ++d.covered;
      int worst = 0;
      for (int c = 0; c < 3; ++c)
        worst = std::max(worst, std::abs(int(a[c]) - int(b[c])));
      if (worst == 0)
        continue;
      if (d.pixels == 0) {
        std::ostringstream s;
        s << "(" << x << ", " << y << "): " << int(a[0]) << "," << int(a[1]) << "," << int(a[2]) << " against "
          << int(b[0]) << "," << int(b[1]) << "," << int(b[2]);
        d.where = s.str();
      }
      ++d.pixels;
      d.beyond_one += worst > 1;
      d.largest = std::max(d.largest, worst);
    }
  return d;
}

Image frame_of(const View& view) {
  reset_view();
  glout.translate_abs(0, 0, -view.distance);
  glout.rotate_abs_OC(view.turn_x, view.turn_y, 0);
  glout.lighting(view.lit);
  glout.edgesOverSurface(view.edges);
  glout.refresh();
  return last_frame();
}

// Draws the mesh through setVertices and then through the compact path in every view, and
// expects the frames to agree. The compact form draws each triangle once, in its own order of
// corners, where setVertices draws the oppositely wound copy of a triangle that faces away;
// llvmpipe rasterises the two orders a little differently where a pixel centre falls on an
// edge, and a line a little differently when it runs the other way. So a filled frame may
// differ in at most 0.1 % of its pixels, in at most 5 of them by more than one level (an
// edge pixel taking the colour of the face beside it); an outline frame (hidden-line, or edges
// over the surface) in at most 0.2 %, where the outlines of neighbouring faces coincide.
void expect_same_frames(const std::string& name, const TestMesh& mesh, const std::vector<View>& views) {
  for (const View& view : views) {
    const DrawMode mode = view.hidden_line ? DRAW_WIREFRAME : DRAW_TRIANGLES;
    glout.setVertices(mesh.vertices, mesh.colors, mesh.indices, mode);
    const Image reference = frame_of(view);
    glout.setCompactTriangles(mesh.vertices, mesh.colors, mesh.indices, mode);
    ASSERT_FALSE(glout.uploadFailed());
    const Image compact = frame_of(view);
    const Difference d = compare(reference, compact);
    const long frame = static_cast<long>(reference.width) * reference.height;
    const bool outlines = view.hidden_line || view.edges;
    const long differing = outlines ? frame / 500 : frame / 1000;
    const long beyond_one = outlines ? differing : 5;
    const std::string what = name + ", " + view.name;
    EXPECT_GT(d.covered, 0) << what << ": nothing drawn";
    EXPECT_LE(d.pixels, differing) << what << ": first " << d.where;
    EXPECT_LE(d.beyond_one, beyond_one) << what << ": first " << d.where;
    if (d.pixels > differing || d.beyond_one > beyond_one) {
      save_png(reference, "test-frames/compact-" + name + "-" + view.name + "-reference.png");
      save_png(compact, "test-frames/compact-" + name + "-" + view.name + "-compact.png");
    }
  }
  glout.edgesOverSurface(false);
}

// Colours that vary over the sphere: whole 255ths (bytes), or any floats.
TestMesh coloured_sphere(std::size_t triangles, bool whole_255ths) {
  TestMesh m = sphere(triangles);
  for (std::size_t i = 0; i < m.colors.size(); ++i) {
    const float c = 0.5f + 0.24f * m.vertices[i] + 0.1f * static_cast<float>(i % 3);
    m.colors[i] = whole_255ths ? std::round(c * 255) / 255 : c;
  }
  return m;
}

// Each triangle of its own colour, as STL and OBJ files with materials give them: corners of
// their own at the positions of the neighbours' corners. In whole 255ths, shaded flat from the
// last corner, or in floats that bytes do not hold (some half-way between two levels).
TestMesh colour_per_face(std::size_t triangles, bool whole_255ths) {
  const TestMesh s = sphere(triangles);
  TestMesh m;
  m.vertices = s.vertices;
  for (std::size_t t = 0; t < s.indices.size() / 3; ++t)
    for (int i = 0; i < 3; ++i) {
      const unsigned k = s.indices[3 * t + i];
      m.vertices.insert(m.vertices.end(), &s.vertices[3 * k], &s.vertices[3 * k + 3]);
      const float shade = 0.3f + 0.6f * static_cast<float>(t % 7) / 7.0f;
      for (float c : {shade, 0.9f - shade / 2, 0.45f})
        m.colors.push_back(whole_255ths ? std::round(c * 255) / 255 : c);
      m.indices.push_back(static_cast<unsigned>(m.vertices.size() / 3 - 1));
    }
  m.vertices.erase(m.vertices.begin(), m.vertices.begin() + static_cast<long>(s.vertices.size()));
  for (unsigned& k : m.indices)
    k -= static_cast<unsigned>(s.vertices.size() / 3);
  return m;
}

// An open sheet, seen from both sides, with triangles of either winding.
TestMesh wavy_sheet() {
  TestMesh m;
  const int n = 40;
  for (int i = 0; i <= n; ++i)
    for (int j = 0; j <= n; ++j) {
      const float x = -2 + 4.0f * static_cast<float>(i) / n, y = -2 + 4.0f * static_cast<float>(j) / n;
      m.vertices.insert(m.vertices.end(), {x, y, 0.4f * std::sin(2 * x) * std::cos(3 * y)});
      m.colors.insert(m.colors.end(), {0.8f, 0.8f, 0.8f});
    }
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const unsigned a = static_cast<unsigned>(i * (n + 1) + j), b = a + 1, c = a + n + 1, d = c + 1;
      if ((i + j) % 3 == 0)
        m.indices.insert(m.indices.end(), {a, b, c, b, d, c});
      else
        m.indices.insert(m.indices.end(), {a, c, b, b, c, d});
    }
  return m;
}

class CompactMesh : public testing::Test {
protected:
  void SetUp() override {
    open_canvas();
    reset_view();
  }
  void TearDown() override { save_last_frame_if_failed(); }
};

TEST_F(CompactMesh, DrawsTheFramesOfSetVerticesForATableOfMeshes) {
  const struct {
    const char* name;
    std::function<TestMesh()> make;
  } table[] = {
      {"demo cubes", demo_cubes},
      {"sphere of 1e6 triangles", [] { return sphere(1000000); }},
      {"sphere of 2e4 triangles", [] { return sphere(20000); }},
      {"vertex colours in bytes", [] { return coloured_sphere(20000, true); }},
      {"vertex colours in floats", [] { return coloured_sphere(20000, false); }},
      {"vertex colours in floats after a million in bytes",
       [] {
         TestMesh m = coloured_sphere(1000000, false);
         for (std::size_t i = 0; i < (std::size_t{1} << 20); ++i)
           m.colors[i] = std::round(m.colors[i] * 255) / 255;
         return m;
       }},
      {"a colour per face in bytes", [] { return colour_per_face(5000, true); }},
      {"a colour per face in floats", [] { return colour_per_face(5000, false); }},
      {"open sheet of both windings", wavy_sheet},
  };
  for (const auto& row : table)
    expect_same_frames(row.name, row.make(), std::vector<View>(std::begin(kViews), std::end(kViews)));
}

#ifdef OVRA_WITH_VIEWER_READER
// Every triangle model of the assimp-testmodels table that gives a picture, read and framed as
// ovra-view does.
TEST_F(CompactMesh, DrawsTheFramesOfSetVerticesForTheTestModels) {
  std::ifstream table(std::string(OVRA_TEST_DATA) + "/assimp-testmodels.tsv");
  ASSERT_TRUE(table) << "no table of the test models";
  // Under the sanitizers, which make every frame several times slower, one filled and one
  // outline view of each model.
#ifdef OVRA_SANITIZED
  const std::vector<View> views = {kViews[0], kViews[3]};
#else
  const std::vector<View> views(std::begin(kViews), std::end(kViews));
#endif
  int drawn = 0;
  for (std::string line; std::getline(table, line);) {
    if (line.empty() || line[0] == '#' || line.find("\tpicture") == std::string::npos)
      continue;
    const std::string file = line.substr(0, line.find('\t'));
    ovra_view::ReadResult read = ovra_view::read_mesh_file("/usr/share/assimp/models/" + file);
    if (!read.ok || read.mesh.primitive != ovra_view::Primitive::triangles)
      continue;
    ovra_view::Options options;
    options.width = 640;
    options.height = 480;
    const ovra_view::Readied readied = ovra_view::ready_for_options(read.mesh, options);
    if (!readied.refusal.empty() || readied.mode != ovra_view::ViewMode::triangles)
      continue;
    expect_same_frames(file, {read.mesh.vertices, read.mesh.colors, read.mesh.indices}, views);
    ++drawn;
  }
  EXPECT_GT(drawn, 100) << "models compared";
}
#endif

TEST_F(CompactMesh, AMeshOfSeveralPartsDrawsAsOne) {
  // Over 2^22 triangles: the compact form keeps them in parts of at most 2^20 with vertices of their
  // own, so that no draw reads more than a part's vertices, prepared on several cores at once.
  const TestMesh big = sphere(4500000);
  ASSERT_GT(big.indices.size() / 3, std::size_t{1} << 22);
  const View lit = kViews[2]; // from below: the second part holds the triangles round the lower pole
  glout.setVertices(big.vertices, big.colors, big.indices, DRAW_TRIANGLES);
  const Image reference = frame_of(lit);
  glout.setCompactTriangles(big.vertices, big.colors, big.indices, DRAW_TRIANGLES);
  ASSERT_FALSE(glout.uploadFailed());
  const Difference d = compare(reference, frame_of(lit));
  EXPECT_GT(d.covered, 50000);
  EXPECT_LE(d.pixels, reference.width * reference.height / 1000) << "first " << d.where;
  EXPECT_LE(d.beyond_one, 5) << "first " << d.where;
}

TEST_F(CompactMesh, IndicesTakenOverAndOneColourDrawTheFramesOfTheArraysRead) {
  // A million triangles of one grey: a part a core, each giving its indices back as the others
  // are prepared.
  const TestMesh ball = sphere(1000000);
  ASSERT_EQ(ball.colors, std::vector<float>(ball.vertices.size(), 0.8f));
  const std::vector<float> normals(ball.vertices);
  const View& below = kViews[2];
  const struct {
    DrawMode mode;
    bool smooth, one_colour;
    const View& view;
  } table[] = {{DRAW_TRIANGLES, false, false, below},     {DRAW_TRIANGLES, true, false, below},
               {DRAW_WIREFRAME, false, false, kViews[3]}, {DRAW_TRIANGLES, false, true, below},
               {DRAW_TRIANGLES, false, true, kViews[1]},  {DRAW_TRIANGLES, false, true, kViews[4]},
               {DRAW_TRIANGLES, true, true, below},       {DRAW_WIREFRAME, false, true, kViews[3]},
               {DRAW_POINTS, false, true, kViews[1]}};
  for (const auto& row : table) {
    const View& view = row.view;
    const std::string what = "mode " + std::to_string(row.mode) + ", " + view.name + (row.smooth ? ", smooth" : "") +
                             (row.one_colour ? ", one colour" : ", a colour a vertex");
    const std::vector<float> given_normals = row.smooth ? normals : std::vector<float>();
    glout.setCompactTriangles(ball.vertices, ball.colors, ball.indices, row.mode, given_normals);
    const Image reference = frame_of(view);
    const std::array<float, 3> grey{0.8f, 0.8f, 0.8f};
    std::optional<Image> one_colour_read;
    if (row.one_colour) {
      glout.setCompactTriangles(ball.vertices, grey, ball.indices, row.mode, given_normals);
      ASSERT_FALSE(glout.uploadFailed()) << what;
      one_colour_read = frame_of(view);
    }
    std::vector<unsigned int> taken = ball.indices;
    if (row.one_colour)
      glout.setCompactTriangles(ball.vertices, grey, std::move(taken), row.mode, given_normals);
    else
      glout.setCompactTriangles(ball.vertices, ball.colors, std::move(taken), row.mode, given_normals);
    ASSERT_FALSE(glout.uploadFailed()) << what;
    EXPECT_TRUE(taken.empty()) << what;
    const Image drawn = frame_of(view);
    const Difference d = compare(reference, drawn);
    EXPECT_GT(d.covered, 20000) << what;
    // Lit, the renderer takes one current colour a hair otherwise than the same colour a vertex:
    // a pixel in a few tens of thousands may be a level apart.
    const long frame = static_cast<long>(reference.width) * reference.height;
    EXPECT_LE(d.pixels, row.one_colour ? frame / 10000 : 0) << what << ": first " << d.where << " of " << d.pixels;
    EXPECT_EQ(d.beyond_one, 0) << what << ": first " << d.where;
    if (one_colour_read) {
      EXPECT_EQ(compare(*one_colour_read, drawn).pixels, 0) << what << ": the indices read or taken over";
    }
  }
}

TEST_F(CompactMesh, HiddenLineSwitchesWithoutANewUpload) {
  const TestMesh m = demo_cubes();
  const View lit = {"lit", 6, 30, 40, true, false, false};
  glout.setCompactTriangles(m.vertices, m.colors, m.indices, DRAW_TRIANGLES);
  const Image filled = frame_of(lit);
  glout.setCompactTriangles(m.vertices, m.colors, m.indices, DRAW_WIREFRAME);
  const Image hidden_line = frame_of(lit);
  glout.setCompactTriangles(m.vertices, m.colors, m.indices, DRAW_TRIANGLES);
  glout.hiddenLine(true);
  EXPECT_EQ(Access::Mode(), DRAW_WIREFRAME);
  EXPECT_FALSE(glIsEnabled(GL_LIGHTING)) << "the hidden-line view is never lit";
  EXPECT_EQ(compare(hidden_line, frame_of(lit)).pixels, 0);
  glout.hiddenLine(false);
  EXPECT_TRUE(glIsEnabled(GL_LIGHTING));
  EXPECT_EQ(compare(filled, frame_of(lit)).pixels, 0);
  EXPECT_TRUE(glIsEnabled(GL_CULL_FACE)) << "the state setVertices leaves for triangles";
  for (GLenum array : {GL_VERTEX_ARRAY, GL_NORMAL_ARRAY, GL_COLOR_ARRAY})
    EXPECT_FALSE(glIsEnabled(array)) << "client array " << array << " left enabled";

  // Points are not touched by the switch.
  glout.setCompactTriangles(m.vertices, m.colors, {}, DRAW_POINTS);
  glout.hiddenLine(true);
  EXPECT_EQ(Access::Mode(), DRAW_POINTS);
}

// The edges are drawn unlit over a lit surface, and the lighting must be on again for the next
// frame: a window draws frame after frame with no call in between that would switch it back.
TEST_F(CompactMesh, EveryFrameOfALitSurfaceWithEdgesIsLitAsTheFirst) {
  const TestMesh ball = sphere(20000);
  const struct {
    const char* name;
    std::function<void()> upload;
  } table[] = {
      {"setVertices", [&] { glout.setVertices(ball.vertices, ball.colors, ball.indices, DRAW_TRIANGLES); }},
      {"compact", [&] { glout.setCompactTriangles(ball.vertices, ball.colors, ball.indices, DRAW_TRIANGLES); }},
      {"stand-in",
       [&] {
         glout.setCompactTriangles(ball.vertices, ball.colors, ball.indices, DRAW_TRIANGLES);
         ASSERT_TRUE(glout.setStandIn(ball.vertices, ball.colors, ball.indices, DRAW_TRIANGLES));
         glout.drawStandIn(true);
       }},
  };
  for (const auto& row : table) {
    reset_view();
    glout.translate_abs(0, 0, -6);
    glout.rotate_abs_OC(30, 40, 0);
    glout.lighting(true);
    glout.edgesOverSurface(true);
    row.upload();
    glout.refresh();
    const Image first = last_frame();
    EXPECT_GT(first.distinct_levels(), 50) << row.name << ": the first frame is lit, in many shades";
    for (int frame = 2; frame <= 3; ++frame) {
      glout.refresh();
      const Difference d = compare(first, last_frame());
      EXPECT_EQ(d.pixels, 0) << row.name << ", frame " << frame << ": first " << d.where;
      EXPECT_GT(last_frame().distinct_levels(), 50) << row.name << ", frame " << frame;
    }
    EXPECT_TRUE(glIsEnabled(GL_LIGHTING)) << row.name;
    glout.drawStandIn(false);
  }
  glout.edgesOverSurface(false);
}

TEST_F(CompactMesh, PointsAndLinesArePreparedAsSetVerticesPreparesThem) {
  const TestMesh m = demo_cubes();
  for (DrawMode mode : {DRAW_POINTS, DRAW_LINES}) {
    glout.setVertices(m.vertices, m.colors, m.indices, mode);
    const Image reference = frame_of(kViews[1]);
    glout.setCompactTriangles(m.vertices, m.colors, m.indices, mode);
    EXPECT_EQ(compare(reference, frame_of(kViews[1])).pixels, 0) << "mode " << mode;
  }
}

TEST_F(CompactMesh, BadInputIsLeftOutAsSetVerticesLeavesIt) {
  // Two good triangles among faces that name missing vertices, a vertex without a colour, a
  // degenerate face and a face with a vertex at infinity; a trailing index pair.
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  TestMesh m;
  m.vertices = {-1, -1, 0, 1, -1, 0, 0, 1, 0, -1, 1, 0.5f, 1, 1, 0.5f, 0, 0, inf, 0.5f, 0.5f, 0, 2, 2, 2};
  m.colors = Floats(21, 0.8f); // the eighth vertex has no colour
  m.colors[12] = nan;          // the fifth vertex's red is not a number
  m.indices = {0, 1, 2, 0, 1, 7, 9, 1, 2, 4294967295u, 0, 1, 0, 0, 0, 3, 6, 5, 3, 4, 6, 0, 1};
  for (DrawMode mode : {DRAW_TRIANGLES, DRAW_WIREFRAME}) {
    glout.setVertices(m.vertices, m.colors, m.indices, mode);
    const Image reference = frame_of({"unlit", 4, 0, 0, false, false, false});
    glout.setCompactTriangles(m.vertices, m.colors, m.indices, mode);
    EXPECT_FALSE(glout.uploadFailed());
    const Image compact = frame_of({"unlit", 4, 0, 0, false, false, false});
    const Difference d = compare(reference, compact);
    EXPECT_GT(d.covered, 1000) << "the good triangles are drawn";
    EXPECT_LE(d.largest, 1) << "mode " << mode << ": first " << d.where;
  }
  // Empty and mismatched arrays draw nothing and fail nothing.
  glout.setCompactTriangles({}, {}, {0, 1, 2}, DRAW_TRIANGLES);
  EXPECT_FALSE(glout.uploadFailed());
  EXPECT_EQ(frame_of(kViews[0]).count_not_black(), 0);
  glout.setCompactTriangles({0, 0, 0, 1, 0, 0}, {}, {0, 1, 0}, DRAW_TRIANGLES);
  EXPECT_EQ(frame_of(kViews[0]).count_not_black(), 0);
}

TEST_F(CompactMesh, ReplacesAndIsReplacedBySetVertices) {
  const TestMesh cubes = demo_cubes();
  const TestMesh ball = sphere(2000);
  glout.setVertices(ball.vertices, ball.colors, ball.indices, DRAW_TRIANGLES);
  const Image ball_frame = frame_of(kViews[0]);
  glout.setCompactTriangles(cubes.vertices, cubes.colors, cubes.indices, DRAW_TRIANGLES);
  EXPECT_TRUE(Access::Vertices().empty() && Access::Normals().empty() && Access::Colors().empty())
      << "the arrays of setVertices are released";
  const Image cubes_frame = frame_of(kViews[0]);
  EXPECT_GT(compare(ball_frame, cubes_frame).pixels, 1000);
  glout.setVertices(ball.vertices, ball.colors, ball.indices, DRAW_TRIANGLES);
  EXPECT_EQ(compare(ball_frame, frame_of(kViews[0])).pixels, 0) << "the compact mesh is not drawn any more";
}

} // namespace
