// Framing: the mesh placed and turned so that all of it shows, filling nine tenths of the frame
// on its widest axis, whatever its shape, with non-finite and unused vertices left out; the
// size of points for the cloud's density; and the real test models, each opened framed inside
// the picture and spanning at least half of it.
#include "canvas_test.h"
#include "command_line/options.h"
#include "headless_viewer.h"
#include "mesh_files.h"
#include "scene/framing.h"
#include "scene/scene_setup.h"
#include "sphere.h"
#include "viewer_meshes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <poll.h>
#include <random>
#include <sstream>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// ==== The viewer's parts, called in this process ====

namespace unit {

using namespace ovra_view;
using testing_support::triangles;
using testing_support::unshared_cube;

namespace {

// ---- Framing -------------------------------------------------------------------------------

TEST(ViewerFraming, NonFiniteVerticesAndTheirFacesAreLeftOut) {
  const float inf = INFINITY, nan = NAN;
  Mesh m = triangles({0, 0, 0, 1, 0, 0, nan, 0, 0, 0, 1, 0, 0, inf, 0, 1, 1, 0}, {0, 1, 3, 0, 2, 3, 1, 5, 3, 4, 1, 5});
  m.colors[9] = 0.25f; // the colour of vertex 3, which becomes vertex 2
  const Omissions omitted = drop_non_finite(m);
  EXPECT_EQ(omitted.non_finite_vertices, 2u);
  EXPECT_EQ(omitted.non_finite_faces, 2u);
  EXPECT_EQ(m.vertices, (std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}));
  EXPECT_EQ(m.indices, (std::vector<unsigned>{0, 1, 2, 1, 3, 2}));
  EXPECT_EQ(m.colors.size(), m.vertices.size());
  EXPECT_EQ(m.colors[6], 0.25f) << "colours move with their vertices";
  // Each coordinate is checked: here only z is not finite.
  for (const float bad : {nan, inf, -inf}) {
    Mesh z_only = triangles({0, 0, 0, 1, 0, 0, 0, 1, bad, 1, 1, 0}, {0, 1, 3, 0, 2, 3});
    EXPECT_EQ(drop_non_finite(z_only).non_finite_vertices, 1u) << bad;
    EXPECT_EQ(z_only.indices, (std::vector<unsigned>{0, 1, 2})) << bad;
  }
}

// A vertex no face uses is never drawn, and the framing fits only the drawn ones: a stray one
// far away (here at 1e30, against a triangle 1e-10 across) would be scaled past a float's range.
TEST(ViewerFraming, VerticesNoFaceUsesAreLeftOutBeforeFraming) {
  Mesh m = triangles({1e30f, 0, 0, 0, 0, 0, 1e-10f, 0, 0, 0, 1e-10f, 0}, {1, 2, 3});
  m.colors[3] = 0.25f; // the colour of vertex 1, which becomes vertex 0
  const Readied r = ready_for_view(m, FirstView{ViewMode::automatic, 0, 0, 4.0 / 3});
  ASSERT_TRUE(r.refusal.empty()) << r.refusal;
  EXPECT_EQ(m.vertex_count(), 3u);
  EXPECT_EQ(m.indices, (std::vector<unsigned>{0, 1, 2}));
  EXPECT_EQ(m.colors[0], 0.25f) << "colours move with their vertices";
  for (float v : m.vertices) {
    EXPECT_TRUE(std::isfinite(v));
    EXPECT_LT(std::fabs(v), view_distance);
  }

  Mesh all_used = triangles({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2});
  EXPECT_EQ(drop_unused(all_used), 0u);
  EXPECT_EQ(all_used.vertex_count(), 3u);
}

TEST(ViewerFraming, PointCloudsLoseOnlyTheirNonFinitePoints) {
  Mesh m;
  m.primitive = Primitive::points;
  m.vertices = {1, 2, 3, NAN, 0, 0, 4, 5, 6};
  m.colors.assign(9, 0.5f);
  EXPECT_EQ(drop_non_finite(m).non_finite_vertices, 1u);
  EXPECT_EQ(m.vertices, (std::vector<float>{1, 2, 3, 4, 5, 6}));
}

// Where a point lands on the screen, in units of the frame's half-width and half-height, for
// the view the viewer sets: the object turned as rotate_abs_OC(x, y, 0) turns it, 6 units away;
// and, third, how far in front of the eye it lies.
std::array<double, 3> on_screen(const float* p, double turn_x, double turn_y, double aspect) {
  const double pi = 3.141592653589793;
  const double a = turn_x * pi / 180, b = turn_y * pi / 180;
  // Rx(a) * Ry(b) * p
  const double y1 = p[1], x1 = std::cos(b) * p[0] + std::sin(b) * p[2], z1 = -std::sin(b) * p[0] + std::cos(b) * p[2];
  const double x = x1, y = std::cos(a) * y1 - std::sin(a) * z1, z = std::sin(a) * y1 + std::cos(a) * z1 - 6;
  const double t = std::tan(22.5 * pi / 180);
  return {x / -z / (t * aspect), y / -z / t, -z};
}

TEST(ViewerFraming, EveryVertexInsideAndTheWidestReachingNineTenths) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> coordinate(-1, 1);
  struct Case {
    std::array<float, 3> size;
    std::array<float, 3> offset;
    double turn_x, turn_y, aspect;
    // How far the widest point must reach: a box fitted by its corners leaves the points
    // inside it somewhat short of the frame, most for a box deep along the line of sight.
    double reach;
  };
  const std::vector<Case> table = {
      {{1, 1, 1}, {0, 0, 0}, 0, 0, 4.0 / 3, 0.5},
      {{1000, 10, 10}, {5e4f, -3, 2}, 0, 0, 4.0 / 3, 0.5},
      {{0.001f, 0.002f, 0.001f}, {1, 1, 1}, 30, 40, 1, 0.5},
      {{1, 1, 50}, {0, 0, 0}, 0, 0, 4.0 / 3, 0.15},
      {{3, 1, 2}, {-7, 7, 0}, -80, 170, 0.25, 0.5},
      {{1e30f, 1e30f, 1e30f}, {0, 0, 0}, 10, 10, 2, 0.5},
      // A needle along the line of sight, kept from the eye at the cost of its width (the viewer
      // lays such a mesh across first): the frame's edges alone would let its near end come up
      // to the eye.
      {{0.01f, 0.01f, 50}, {0, 0, 0}, 0, 0, 4.0 / 3, 0},
  };
  for (const Case& c : table) {
    Mesh m;
    m.primitive = Primitive::points;
    for (int i = 0; i < 400; ++i)
      for (int k = 0; k < 3; ++k)
        m.vertices.push_back(c.offset[k] + c.size[k] * coordinate(random));
    m.colors.assign(m.vertices.size(), 1);
    frame_mesh(m, c.turn_x, c.turn_y, c.aspect);
    double widest = 0;
    for (std::size_t v = 0; v < m.vertex_count(); ++v) {
      const auto s = on_screen(&m.vertices[3 * v], c.turn_x, c.turn_y, c.aspect);
      ASSERT_LE(std::fabs(s[0]), 0.9 + 1e-6) << "size " << c.size[0] << ": vertex " << v << " outside";
      ASSERT_LE(std::fabs(s[1]), 0.9 + 1e-6) << "size " << c.size[0] << ": vertex " << v << " outside";
      ASSERT_GE(s[2], 0.2 * view_distance - 1e-5) << "size " << c.size[0] << ": vertex " << v << " near the eye";
      widest = std::max({widest, std::fabs(s[0]), std::fabs(s[1])});
    }
    const Box box = drawn_box(m);
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(box.low[k], -box.high[k], 1e-5 * (box.high[k] - box.low[k]) + 1e-9) << "centred on the origin";
    EXPECT_GE(widest, c.reach) << "size " << c.size[0] << " spans too little";
  }
}

TEST(ViewerFraming, FaceOnCubeSpansNineTenthsOfTheHeight) {
  const Box box{{-1, -1, -1}, {1, 1, 1}};
  const double s = fit_scale(box, 0, 0, 4.0 / 3);
  // The front face at distance 6 - s spans s / (6 - s) / tan(22.5 degrees) of the half-height.
  EXPECT_NEAR(s / (6 - s) / std::tan(22.5 * 3.141592653589793 / 180), 0.9, 1e-9);
}

TEST(ViewerFraming, ASinglePointStaysAtTheOrigin) {
  Mesh m;
  m.primitive = Primitive::points;
  m.vertices = {5, 5, 5};
  m.colors = {1, 1, 1};
  frame_mesh(m, 0, 0, 1);
  EXPECT_EQ(m.vertices, (std::vector<float>{0, 0, 0}));
}

// A big mesh's box is taken in pieces on every core: a vertex that reaches farthest, used only by
// the last primitive (or, in a cloud, the last point), widens the box as any other does.
TEST(ViewerFraming, TheBoxOfABigMeshReachesTheVerticesOfItsLastPieces) {
  constexpr std::size_t triangles = 1500000; // 4.5 million indices: several pieces
  for (const Primitive primitive : {Primitive::triangles, Primitive::points}) {
    SCOPED_TRACE(primitive == Primitive::points ? "points" : "triangles");
    Mesh m;
    m.primitive = primitive;
    const std::size_t n = primitive == Primitive::points ? 3 * triangles : 4;
    m.vertices.assign(3 * n, 0.5f);
    const float far[3] = {-7, 3, 9};
    std::copy(far, far + 3, m.vertices.end() - 3); // the last vertex
    m.colors.assign(3 * n, 1);
    if (primitive == Primitive::triangles) {
      m.indices.assign(3 * triangles, 0);
      for (std::size_t t = 0; t < triangles; ++t)
        m.indices[3 * t + 1] = 1, m.indices[3 * t + 2] = 2;
      m.indices.back() = 3;
    }
    const Box box = drawn_box(m);
    EXPECT_EQ(box.low, (std::array<double, 3>{-7, 0.5, 0.5}));
    EXPECT_EQ(box.high, (std::array<double, 3>{0.5, 3, 9}));
  }
}

// The passes that leave out vertices go over a big mesh in pieces on every core: a vertex of
// the last piece is found as any other is.
TEST(ViewerFraming, TheVerticesLeftOutOfABigMeshAreFoundInItsLastPieces) {
  constexpr std::size_t triangles = 1500000, n = triangles + 2; // several pieces of each
  auto strip = [] {
    Mesh m; // triangle t: vertices t, t + 1, t + 2
    for (std::size_t v = 0; v < n; ++v)
      m.vertices.insert(m.vertices.end(), {static_cast<float>(v), static_cast<float>(v % 2), 0});
    m.colors.assign(m.vertices.size(), 1);
    for (std::size_t t = 0; t < triangles; ++t)
      m.indices.insert(m.indices.end(), {unsigned(t), unsigned(t + 1), unsigned(t + 2)});
    return m;
  };
  Mesh non_finite = strip();
  non_finite.vertices[3 * (n - 1) + 1] = std::numeric_limits<float>::quiet_NaN();
  const Omissions omitted = drop_non_finite(non_finite);
  EXPECT_EQ(omitted.non_finite_vertices, 1u);
  EXPECT_EQ(omitted.non_finite_faces, 1u);
  EXPECT_EQ(non_finite.vertex_count(), n - 1);
  Mesh unused = strip();
  unused.indices.resize(3 * (triangles - 1)); // the last vertex no longer used
  EXPECT_EQ(drop_unused(unused), 1u);
  EXPECT_EQ(unused.vertex_count(), n - 1);
  Mesh all_used = strip();
  EXPECT_EQ(drop_unused(all_used), 0u);
  EXPECT_EQ(all_used.vertex_count(), n);
}

// The first view's framing turns and frames from one box, kept as the mesh turns: the same
// vertices as facing the flat side, laying the depth across and framing, each from its own box.
TEST(ViewerFraming, TheFirstViewFramesAsItsStepsDoInTurn) {
  const std::vector<std::pair<std::string, Mesh>> table = {
      {"flat across x, far from the origin", triangles({20, 4, 1, 20, 5, 1, 20, 4, 3}, {0, 1, 2})},
      {"flat across y", triangles({0, -3, 0, 0, -3, 1, 2, -3, 0}, {0, 1, 2})},
      {"long in depth, off centre",
       triangles({5, 0, 10, 6, 0, 10, 5, 1, 10, 5, 0, -50, 6, 0, -50, 5, 1, -50}, {0, 1, 2, 3, 4, 5})},
      {"a solid", unshared_cube()},
  };
  for (const auto& [name, mesh] : table) {
    SCOPED_TRACE(name);
    Mesh in_steps = mesh, at_once = mesh;
    if (face_flat_side(in_steps) < 0)
      lay_depth_across(in_steps);
    frame_mesh(in_steps, 20, 30, 4.0 / 3);
    frame_first_view(at_once, 20, 30, 4.0 / 3);
    EXPECT_EQ(at_once.vertices, in_steps.vertices);
    const Box box = drawn_box(at_once);
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(box.low[k], -box.high[k], 1e-6) << "centred on the origin";
  }
}

// The box the file's own size is told from: its finite vertices only, whichever piece of a big
// mesh holds them.
TEST(ViewerFraming, TheFilesBoxHoldsItsFiniteVerticesAlone) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  Mesh big; // three pieces of 2^20 vertices and a part of a fourth, each extreme in a later one
  big.vertices.assign(3 * ((std::size_t{3} << 20) + 5), 1.0f);
  big.vertices[3 * (std::size_t{1} << 20) + 0] = -7;
  big.vertices[3 * (std::size_t{2} << 20) + 1] = 9;
  big.vertices[big.vertices.size() - 1] = 4;
  big.vertices[big.vertices.size() - 4] = nan;
  const struct {
    const char* name;
    Mesh mesh;
    std::array<double, 3> low, high;
  } table[] = {
      {"finite", triangles({0, 1, 2, 3, -4, 5, -6, 7, 8}, {0, 1, 2}), {-6, -4, 2}, {3, 7, 8}},
      {"a NaN and an infinity left out",
       triangles({0, 1, 2, nan, 50, 50, 60, -inf, 60, 3, 4, 5}, {0, 1, 3}),
       {0, 1, 2},
       {3, 4, 5}},
      {"over several pieces", big, {-7, 1, 1}, {1, 9, 4}},
  };
  for (const auto& row : table) {
    const Box box = finite_vertex_box(row.mesh);
    EXPECT_EQ(box.low, row.low) << row.name;
    EXPECT_EQ(box.high, row.high) << row.name;
  }
  const Box none = finite_vertex_box(triangles({nan, 0, 0, 0, inf, 0, 0, 0, nan}, {0, 1, 2}));
  for (int k = 0; k < 3; ++k)
    EXPECT_GT(none.low[k], none.high[k]) << "no finite vertex, no box";
}

TEST(ViewerFraming, ZeroAreaFacesAreTold) {
  EXPECT_FALSE(any_face_with_area(triangles({0, 0, 0, 1, 1, 1, 2, 2, 2}, {0, 1, 2})));
  EXPECT_FALSE(any_face_with_area(triangles({0, 0, 0, 1, 0, 0}, {0, 1, 1})));
  EXPECT_TRUE(any_face_with_area(triangles({0, 0, 0, 1, 1, 1, 2, 2, 2, 0, 1, 0}, {0, 1, 2, 0, 1, 3})));
}

std::array<double, 3> normal_of_first_triangle(const Mesh& m) {
  const float* a = &m.vertices[3 * m.indices[0]];
  const float* b = &m.vertices[3 * m.indices[1]];
  const float* c = &m.vertices[3 * m.indices[2]];
  const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  return {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
}

TEST(ViewerFraming, AMeshFlatAcrossXOrYTurnsItsFlatSideToTheViewer) {
  // Counter-clockwise seen from +x, and from +y.
  Mesh across_x = triangles({2, 0, 0, 2, 1, 0, 2, 0, 1}, {0, 1, 2});
  Mesh across_y = triangles({0, 3, 0, 0, 3, 1, 1, 3, 0}, {0, 1, 2});
  EXPECT_EQ(face_flat_side(across_x), 0);
  EXPECT_EQ(face_flat_side(across_y), 1);
  for (const Mesh* m : {&across_x, &across_y}) {
    const Box box = drawn_box(*m);
    EXPECT_EQ(box.high[2] - box.low[2], 0) << "flat across z now";
    const auto n = normal_of_first_triangle(*m);
    EXPECT_EQ(n[0], 0);
    EXPECT_EQ(n[1], 0);
    EXPECT_GT(n[2], 0) << "the side that faced +x or +y faces the eye";
  }
  Mesh across_z = triangles({0, 0, 5, 1, 0, 5, 0, 1, 5}, {0, 1, 2});
  Mesh solid = unshared_cube();
  const Mesh cube_before = solid;
  EXPECT_EQ(face_flat_side(across_z), -1) << "already facing the viewer";
  EXPECT_EQ(face_flat_side(solid), -1);
  EXPECT_EQ(solid.vertices, cube_before.vertices);
}

TEST(ViewerFraming, AMeshLongInDepthIsLaidAcrossTheScreen) {
  // A row of parts along z, seen end-on, would show only its nearest part.
  Mesh row = triangles({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, -50, 1, 0, -50, 0, 1, -50}, {0, 1, 2, 3, 4, 5});
  EXPECT_TRUE(lay_depth_across(row));
  const Box box = drawn_box(row);
  EXPECT_EQ(box.high[0] - box.low[0], 50) << "its length now runs across";
  EXPECT_EQ(box.high[2] - box.low[2], 1);
  const auto n = normal_of_first_triangle(row);
  EXPECT_LT(n[0], 0) << "turned, not mirrored: the side that faced +z faces -x";
  EXPECT_EQ(n[2], 0);
  // Just within the ratio, and a plain cube, stay as they are.
  Mesh deep = triangles({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, -4, 1, 0, -4, 0, 1, -4}, {0, 1, 2, 3, 4, 5});
  const Mesh deep_before = deep;
  Mesh solid = unshared_cube();
  const Mesh cube_before = solid;
  EXPECT_FALSE(lay_depth_across(deep));
  EXPECT_FALSE(lay_depth_across(solid));
  EXPECT_EQ(deep.vertices, deep_before.vertices);
  EXPECT_EQ(solid.vertices, cube_before.vertices);
}

TEST(ViewerPoints, PointsShrinkAsTheCloudGetsDenser) {
  // A third of the side of each point's square share of the window, rounded, from 8 down to 1:
  // 8 up to 606 points in 640 x 480, 3 from one point per 56.25 pixels, 2 from one per 20.25.
  const struct {
    std::size_t points;
    int width, height;
    float size;
  } table[] = {{35, 640, 480, 8},   {606, 640, 480, 8},   {607, 640, 480, 7},   {5461, 640, 480, 3},
               {5462, 640, 480, 2}, {15170, 640, 480, 2}, {15171, 640, 480, 1}, {1000000, 640, 480, 1},
               {1, 10, 10, 3},      {1, 1, 1, 1}};
  for (const auto& row : table)
    EXPECT_EQ(point_size_for(row.points, row.width, row.height), row.size)
        << row.points << " points in " << row.width << "x" << row.height;
}

std::array<double, 3> under_view(const std::array<float, 16>& view, const float* v, double aspect) {
  double p[3];
  for (int r = 0; r < 3; ++r)
    p[r] = view[static_cast<std::size_t>(12 + r)] + view[static_cast<std::size_t>(r)] * v[0] +
           view[static_cast<std::size_t>(4 + r)] * v[1] + view[static_cast<std::size_t>(8 + r)] * v[2];
  const double tan_y = std::tan(22.5 * 3.141592653589793 / 180);
  return {p[0] / (-p[2] * tan_y * aspect), p[1] / (-p[2] * tan_y), -p[2]};
}

TEST(ViewerFill, TheMeshReachesTheEdgesOnOneAxisCentredAndStaysInsideAndAwayFromTheEye) {
  std::mt19937 random(11);
  std::uniform_real_distribution<float> coordinate(-1, 1);
  Options turned;
  turned.turn_x = 35, turned.turn_y = -45;
  Options camera;
  camera.has_camera = true;
  camera.camera = {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0.5f, -0.25f, -9, 1};
  struct Case {
    const char* name;
    std::array<float, 3> size, offset;
    std::array<float, 16> view;
    double aspect;
  };
  const std::vector<Case> table = {
      {"a cube, front", {1, 1, 1}, {0, 0, 0}, first_view_of(Options{}), 1},
      {"a wide slab off centre", {3, 0.2f, 1}, {0.4f, -0.3f, 0}, first_view_of(Options{}), 1},
      {"a tall post in a wide window", {0.1f, 2, 0.1f}, {0, 0.5f, 0}, first_view_of(Options{}), 16.0 / 9},
      {"a box, turned", {1, 0.5f, 2}, {0, 0, 0}, first_view_of(turned), 1},
      {"a box, from a camera", {1, 2, 0.5f}, {0.2f, 0, 0}, first_view_of(camera), 4.0 / 3},
      // Deep along the line of sight: the near end, not the frame, sets the distance.
      {"a needle at the eye", {0.01f, 0.01f, 5}, {0, 0, 0}, first_view_of(Options{}), 1},
  };
  for (const Case& c : table) {
    Mesh m;
    m.primitive = Primitive::points;
    for (int i = 0; i < 500; ++i)
      for (std::size_t k = 0; k < 3; ++k)
        m.vertices.push_back(c.offset[k] + c.size[k] * coordinate(random));
    m.colors.assign(m.vertices.size(), 1);
    fill_frame(m, c.view, c.aspect);
    std::array<double, 2> low{1e9, 1e9}, high{-1e9, -1e9};
    double nearest = 1e9;
    for (std::size_t v = 0; v < m.vertex_count(); ++v) {
      const auto s = under_view(c.view, &m.vertices[3 * v], c.aspect);
      for (std::size_t a = 0; a < 2; ++a) {
        low[a] = std::min(low[a], s[a]);
        high[a] = std::max(high[a], s[a]);
      }
      nearest = std::min(nearest, s[2]);
    }
    EXPECT_GE(nearest, 0.5 - 1e-4) << c.name;
    for (std::size_t a = 0; a < 2; ++a) {
      EXPECT_GE(low[a], -fill_share - 1e-4) << c.name << ": axis " << a;
      EXPECT_LE(high[a], fill_share + 1e-4) << c.name << ": axis " << a;
    }
    if (std::string(c.name) == "a needle at the eye")
      continue;
    // One axis is tight: both its ends at the bound, so the mesh is centred on it too.
    const bool across = high[0] - low[0] >= high[1] - low[1];
    const std::size_t tight = across ? 0 : 1;
    EXPECT_NEAR(high[tight], fill_share, 1e-3) << c.name;
    EXPECT_NEAR(low[tight], -fill_share, 1e-3) << c.name;
    // The other axis has equal room on both sides at the depth of its outermost points.
    EXPECT_NEAR(high[1 - tight] + low[1 - tight], 0, 0.2) << c.name << ": roughly centred on the other axis";
  }
}

} // namespace
} // namespace unit

// ==== ovra-view run as a program, with no display ====

namespace headless {

using namespace testing_support;

namespace {

// ---- Real files that nobody here wrote ------------------------------------------------------

class TestModels : public testing::TestWithParam<std::string> {};

TEST_P(TestModels, OpensFramedInsideAndSpanningHalfTheFrame) {
  Scratch scratch;
  const Image picture = render(scratch, {models + GetParam()});
  expect_framed(picture, GetParam());
  EXPECT_EQ(picture.width, 640);
  EXPECT_EQ(picture.height, 480);
  if (HasFailure()) {
    mkdir("test-frames", 0755);
    std::string name = GetParam();
    for (char& c : name)
      c = c == '/' ? '_' : c;
    save_png(picture, "test-frames/" + name + ".png");
  }
}

INSTANTIATE_TEST_SUITE_P(
    AssimpTestModels, TestModels,
    testing::Values("OBJ/WusonOBJ.obj", "OBJ/box.obj", "OBJ/box_longline.obj", "OBJ/box_mat_with_spaces.obj",
                    "OBJ/box_without_lineending.obj", "OBJ/concave_polygon.obj", "OBJ/cube_mtllib_after_g.obj",
                    "OBJ/cube_usemtl.obj", "OBJ/cube_with_vertexcolors.obj", "OBJ/cube_with_vertexcolors_uni.obj",
                    "OBJ/empty_mat.obj", "OBJ/multiple_spaces.obj", "OBJ/point_cloud.obj", "OBJ/regr01.obj",
                    "OBJ/regr_3429812.obj", "OBJ/space_in_material_name.obj", "OBJ/spider.obj", "OBJ/testline.obj",
                    "OBJ/testmixed.obj", "OBJ/testpoints.obj", "OFF/Cube.off", "OFF/Wuson.off", "OFF/formatDetection",
                    "PLY/Wuson.ply", "PLY/cube.ply", "PLY/cube_binary.ply", "PLY/cube_uv.ply", "PLY/float-color.ply",
                    "PLY/issue623.ply", "PLY/points.ply", "PLY/pond.0.ply", "STL/3DSMaxExport.STL",
                    "STL/Spider_ascii.stl", "STL/Spider_binary.stl", "STL/Wuson.stl", "STL/formatDetection",
                    "STL/sphereWithHole.stl", "STL/triangle.stl", "STL/triangle_with_empty_solid.stl",
                    "STL/triangle_with_two_solids.stl"),
    test_name);

TEST(TestModelFolders, TheTableCoversEveryObjPlyStlAndOffModel) {
  // A model added to the package would otherwise go untested.
  int found = 0;
  for (const char* folder : {"OBJ", "OFF", "PLY", "STL"}) {
    DIR* d = opendir((models + folder).c_str());
    ASSERT_NE(d, nullptr) << "assimp-testmodels is not installed";
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      const std::string lower = [&] {
        std::string l = name;
        for (char& c : l)
          c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return l;
      }();
      for (const char* ext : {".obj", ".off", ".ply", ".stl"})
        if (lower.size() > 4 && lower.compare(lower.size() - 4, 4, ext) == 0)
          ++found;
    }
    closedir(d);
  }
  // The 38 of the table that have an extension (its two formatDetection files have none),
  // and box_UTF16BE.obj, number_formats.obj and OFF/invalid.off, which fail, below.
  EXPECT_EQ(found, 38 + 3);
}

} // namespace
} // namespace headless
