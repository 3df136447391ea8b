// The viewer's stand-in: the simplified copy of a mesh that a live window draws while the view
// moves. Its copies keep the mesh's kind, their budget and the colours of the vertices they
// keep; budgets come from the frames drawn; and drawn by the canvas in place of the mesh, a copy
// keeps the silhouette of the sphere and of the test models. (The canvas's own drawing of a
// stand-in is tested in test_stand_in.cpp.)
#include "canvas_test.h"
#include "stand_in_fixture.h"
#include "test_meshes.h"

#include "mesh_reader.h"
#include "scene_setup.h"
#include "stand_in.h"

#include <gtest/gtest.h>

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <tuple>

namespace {

using namespace ovra;
using namespace testing_support;

// ---- The viewer's simplified copies -----------------------------------------------------------

using ovra_view::Mesh;
using ovra_view::Primitive;

Mesh mesh_of(TestMesh m, Primitive primitive) {
  Mesh out;
  out.vertices = std::move(m.vertices);
  out.colors = std::move(m.colors);
  out.indices = std::move(m.indices);
  out.primitive = primitive;
  if (primitive == Primitive::points)
    out.indices.clear();
  return out;
}

// Colours that vary with the position, so that a vertex's colour tells where it came from.
void paint_by_position(Mesh& m) {
  for (std::size_t i = 0; i < m.colors.size(); ++i)
    m.colors[i] = std::round((0.5f + 0.2f * m.vertices[i]) * 255) / 255;
}

// The vertices of `original`, by position, with their colours.
std::map<std::tuple<float, float, float>, std::tuple<float, float, float>> colour_by_position(const Mesh& m) {
  std::map<std::tuple<float, float, float>, std::tuple<float, float, float>> colours;
  for (std::size_t k = 0; k + 2 < m.vertices.size(); k += 3)
    colours[{m.vertices[k], m.vertices[k + 1], m.vertices[k + 2]}] = {m.colors[k], m.colors[k + 1], m.colors[k + 2]};
  return colours;
}

TEST(StandInMesh, KeepsItsKindItsBudgetAndTheColoursOfItsVertices) {
  Mesh lines = mesh_of(sphere(60000), Primitive::lines);
  lines.indices = ovra_view::indices_for(mesh_of(sphere(60000), Primitive::triangles), ovra_view::ViewMode::lines);
  const struct {
    const char* name;
    Mesh mesh;
    std::size_t budget;
  } cases[] = {
      {"triangles", mesh_of(sphere(200000), Primitive::triangles), 20000},
      {"a triangle soup", mesh_of(sphere(60000), Primitive::triangles), 20000},
      {"points", mesh_of(sphere(200000), Primitive::points), 20000},
      {"lines", lines, 20000},
      {"a budget of one", mesh_of(sphere(5000), Primitive::triangles), 1},
  };
  for (auto row : cases) {
    Mesh& m = row.mesh;
    if (std::string(row.name) == "a triangle soup") { // every corner a vertex of its own, as STL gives
      Mesh soup;
      soup.primitive = Primitive::triangles;
      for (const unsigned k : m.indices) {
        soup.vertices.insert(soup.vertices.end(), &m.vertices[3 * k], &m.vertices[3 * k + 3]);
        soup.colors.insert(soup.colors.end(), 3, 0.8f);
        soup.indices.push_back(static_cast<unsigned>(soup.indices.size()));
      }
      m = std::move(soup);
    }
    paint_by_position(m);
    const Mesh s = ovra_view::simplified(m, row.budget);
    EXPECT_EQ(s.primitive, m.primitive) << row.name;
    EXPECT_LE(s.primitive_count(), row.budget) << row.name;
    EXPECT_GE(s.primitive_count(), row.budget > 1 ? row.budget / 3 : 1) << row.name << ": near the budget";
    EXPECT_EQ(s.colors.size(), s.vertices.size()) << row.name;
    // Only the vertices it uses, each one of the mesh's with its colour.
    std::vector<bool> used(s.vertex_count(), m.primitive == Primitive::points);
    for (const unsigned k : s.indices) {
      ASSERT_LT(k, s.vertex_count()) << row.name;
      used[k] = true;
    }
    EXPECT_EQ(std::count(used.begin(), used.end(), false), 0) << row.name << ": an unused vertex";
    const auto colours = colour_by_position(m);
    for (std::size_t k = 0; k < s.vertex_count(); ++k) {
      const auto found = colours.find({s.vertices[3 * k], s.vertices[3 * k + 1], s.vertices[3 * k + 2]});
      ASSERT_NE(found, colours.end()) << row.name << ": vertex " << k << " is not the mesh's";
      EXPECT_EQ(found->second, std::make_tuple(s.colors[3 * k], s.colors[3 * k + 1], s.colors[3 * k + 2]))
          << row.name << ": vertex " << k;
    }
    if (m.primitive == Primitive::lines) { // each segment one of the mesh's
      std::set<std::pair<std::tuple<float, float, float>, std::tuple<float, float, float>>> segments;
      auto at = [](const Mesh& mesh, unsigned k) {
        return std::make_tuple(mesh.vertices[3 * k], mesh.vertices[3 * k + 1], mesh.vertices[3 * k + 2]);
      };
      for (std::size_t i = 0; i + 1 < m.indices.size(); i += 2)
        segments.insert({at(m, m.indices[i]), at(m, m.indices[i + 1])});
      for (std::size_t i = 0; i + 1 < s.indices.size(); i += 2)
        EXPECT_TRUE(segments.count({at(s, s.indices[i]), at(s, s.indices[i + 1])})) << "segment " << i / 2;
    }
  }
  // Within the budget, the mesh itself.
  const Mesh small = mesh_of(sphere(5000), Primitive::triangles);
  const Mesh same = ovra_view::simplified(small, 1000000);
  EXPECT_EQ(same.vertices, small.vertices);
  EXPECT_EQ(same.indices, small.indices);
}

TEST(StandInMesh, BudgetsComeFromTheFramesDrawn) {
  using ovra_view::least_stand_in_budget;
  using ovra_view::measured_budget;
  using ovra_view::refined_budget;
  // From the first frame: primitives a second times 25 ms, never below the least.
  EXPECT_EQ(measured_budget(1000000, 0.1), 250000u);
  EXPECT_EQ(measured_budget(10000000, 1.0), 250000u);
  EXPECT_EQ(measured_budget(10000, 0.1), least_stand_in_budget);
  EXPECT_EQ(measured_budget(1000000, 0.0), least_stand_in_budget) << "a frame too quick to time";
  EXPECT_EQ(measured_budget(1000000, std::nan("")), least_stand_in_budget);
  // From a stand-in's frames alone: in proportion.
  EXPECT_EQ(refined_budget(200000, 0.050, 0, 0), 100000u);
  // From two stand-ins: a frame of 5 ms plus 0.2 us a primitive gives 100,000 for 25 ms.
  EXPECT_NEAR(static_cast<double>(refined_budget(200000, 0.045, 50000, 0.015)), 100000, 1);
  EXPECT_NEAR(static_cast<double>(refined_budget(50000, 0.015, 200000, 0.045)), 100000, 1);
  // A fixed time beyond the frame time leaves the least budget; frames that do not grow with
  // the size tell nothing beyond the proportion.
  EXPECT_EQ(refined_budget(100000, 0.050, 50000, 0.040), least_stand_in_budget);
  EXPECT_EQ(refined_budget(100000, 0.050, 50000, 0.060), refined_budget(100000, 0.050, 0, 0));
}

// The silhouette of the stand-in, against the mesh's: the pixels that differ from the
// background, which must agree on at least 97 % of their union, unlit from several sides; the
// worst side's frames are saved.
double silhouette_agreement(std::string& where) {
  glout.lighting(false);
  double worst = 1;
  const float turns[][2] = {{0, 0}, {30, 40}, {-60, 120}, {90, 0}, {10, 250}};
  for (const auto& turn : turns) {
    glout.drawStandIn(false);
    const Image full = frame(turn[0], turn[1]);
    glout.drawStandIn(true);
    const Image simple = frame(turn[0], turn[1]);
    long both = 0, either = 0;
    for (std::size_t i = 0; i < full.rgb.size(); i += 3) {
      const bool a = full.rgb[i] || full.rgb[i + 1] || full.rgb[i + 2];
      const bool b = simple.rgb[i] || simple.rgb[i + 1] || simple.rgb[i + 2];
      both += a && b;
      either += a || b;
    }
    const double agreement = either > 0 ? static_cast<double>(both) / static_cast<double>(either) : 0;
    if (agreement < worst) {
      worst = agreement;
      where = "turned " + std::to_string(turn[0]) + ", " + std::to_string(turn[1]);
      save_png(full, "test-frames/stand-in-full.png");
      save_png(simple, "test-frames/stand-in-simplified.png");
    }
  }
  glout.drawStandIn(false);
  glout.lighting(true);
  return worst;
}

void upload_with_stand_in(const Mesh& mesh, const Mesh& stand_in) {
  glout.setCompactTriangles(mesh.vertices, mesh.colors, mesh.indices, DRAW_TRIANGLES);
  ASSERT_TRUE(glout.setStandIn(stand_in.vertices, stand_in.colors, stand_in.indices, DRAW_TRIANGLES));
}

TEST_F(StandIn, TheSphereOfAMillionTrianglesKeepsItsSilhouette) {
  Mesh ball = mesh_of(sphere(1000000), Primitive::triangles);
  const Mesh s = ovra_view::simplified(ball, ovra_view::least_stand_in_budget);
  upload_with_stand_in(ball, s);
  std::string where;
  EXPECT_GE(silhouette_agreement(where), 0.97) << where;
}

// The test models big enough to have a stand-in, read and framed as ovra-view does, each
// simplified to the least budget, as the slowest machine would.
TEST_F(StandIn, TheTestModelsKeepTheirSilhouettes) {
  std::ifstream table(std::string(OVRA_TEST_DATA) + "/assimp-testmodels.tsv");
  ASSERT_TRUE(table) << "no table of the test models";
  int compared = 0;
  for (std::string line; std::getline(table, line);) {
    if (line.empty() || line[0] == '#' || line.find("\tpicture") == std::string::npos)
      continue;
    const std::string file = line.substr(0, line.find('\t'));
    ovra_view::ReadResult read = ovra_view::read_mesh_file("/usr/share/assimp/models/" + file);
    if (!read.ok || read.mesh.primitive != Primitive::triangles || read.mesh.primitive_count() < 20000)
      continue;
    ovra_view::Options options;
    const ovra_view::Readied readied = ovra_view::ready_for_options(read.mesh, options);
    if (!readied.refusal.empty() || readied.mode != ovra_view::ViewMode::triangles)
      continue;
    const std::size_t budget = ovra_view::least_stand_in_budget;
    const Mesh s = ovra_view::simplified(read.mesh, budget);
    upload_with_stand_in(read.mesh, s);
    std::string where;
    EXPECT_GE(silhouette_agreement(where), 0.97) << file << " (" << read.mesh.primitive_count()
                                                 << " triangles, stand-in " << s.primitive_count() << "), " << where;
    ++compared;
    std::printf("%s: %zu triangles, stand-in %zu\n", file.c_str(), read.mesh.primitive_count(), s.primitive_count());
  }
  EXPECT_GE(compared, 5) << "models compared";
}

} // namespace
