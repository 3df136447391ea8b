// The views of a mesh other than filled triangles: the lines view's edges, each once, and the
// points, faces, edges and hidden-line modes as rendered pictures.
#include "canvas_test.h"
#include "headless_viewer.h"
#include "mesh_files.h"
#include "scene/framing.h"
#include "sphere.h"
#include "viewer_meshes.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// The cube's triangles don't share vertices, so one corner has several indices and edges can only
// be matched by position. Twelve triangles have 36 sides, and each edge belongs to two of them,
// which leaves 18.
TEST(ViewerEdges, EachEdgeOfACubeOnceEvenWhenCornersAreRepeated) {
  const Mesh cube = unshared_cube();
  const std::vector<unsigned> pairs = surface_edges(cube);
  // The list is flat, two vertex indices per edge. The assertion ends the test on a wrong length,
  // so the loop below can read i + 1 without a check.
  ASSERT_EQ(pairs.size(), 2u * 18) << "12 sides and 6 diagonals";
  std::set<std::array<float, 6>> seen;
  for (std::size_t i = 0; i < pairs.size(); i += 2) {
    const float* a = &cube.vertices[3 * pairs[i]];
    const float* b = &cube.vertices[3 * pairs[i + 1]];
    std::array<float, 6> e{a[0], a[1], a[2], b[0], b[1], b[2]};
    // The end that sorts first goes first, so an edge met in either direction gives the same key:
    // (1,0,0)-(0,0,0) is stored as 0,0,0,1,0,0.
    if (std::lexicographical_compare(b, b + 3, a, a + 3))
      e = {b[0], b[1], b[2], a[0], a[1], a[2]};
    EXPECT_TRUE(seen.insert(e).second) << "an edge twice";
    EXPECT_NE(std::vector<float>(a, a + 3), std::vector<float>(b, b + 3)) << "an edge without length";
  }
}

TEST(ViewerEdges, SharedVerticesAndDegenerateTriangles) {
  // Two triangles sharing an edge, and one whose corners coincide in pairs.
  const Mesh m = triangles({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}, {0, 1, 2, 1, 3, 2, 0, 0, 1});
  // Triangle 0,1,2 gives 0-1, 0-2 and 1-2; triangle 1,3,2 adds 1-3 and 2-3, its 1-2 being known;
  // triangle 0,0,1 adds nothing, as 0-0 has no length and 0-1 is known. The comparison is exact,
  // so it also fixes the order: smaller index first, pairs ascending.
  EXPECT_EQ(surface_edges(m), (std::vector<unsigned>{0, 1, 0, 2, 1, 2, 1, 3, 2, 3}));
}

} // namespace
} // namespace unit

// ==== ovra-view run as a program, with no display ====

namespace headless {

using namespace testing_support;

namespace {

TEST(OwnFiles, ModesDrawFacesEdgesOrPoints) {
  Scratch scratch;
  const std::string cube = models + "STL/Wuson.stl";
  // Unlit, because a face shaded down to black would not be counted, and this picture supplies
  // both the area and the outline the others are measured against.
  const Image filled = render(scratch, {cube, "--unlit", "--mode=triangles"}, "filled.png");
  const Image hidden = render(scratch, {cube, "--mode=hidden-line"}, "hidden.png");
  const Image lines = render(scratch, {cube, "--mode=lines"}, "lines.png");
  const Image points = render(scratch, {cube, "--mode=points"}, "points.png");
  const int area = filled.count_not_black();
  EXPECT_GT(area, 10000);
  EXPECT_LT(hidden.count_not_black(), area) << "hidden-line: faces black, only front edges";
  EXPECT_LT(lines.count_not_black(), area);
  EXPECT_GT(lines.count_not_black(), hidden.count_not_black()) << "lines: the hidden edges too";
  EXPECT_LT(points.count_not_black(), lines.count_not_black());
  // An empty picture would pass the upper bound above, so a lower one is needed too.
  EXPECT_GT(points.count_not_black(), 500);
  // Every mode must place the mesh alike; two pixels of slack allow for the drawn size of lines
  // and points at the silhouette.
  for (const Image* picture : {&hidden, &lines, &points}) {
    const Image::Box box = picture->bounding_box_not_black();
    const Image::Box outline = filled.bounding_box_not_black();
    EXPECT_NEAR(box.x0, outline.x0, 2);
    EXPECT_NEAR(box.x1, outline.x1, 2);
    EXPECT_NEAR(box.y0, outline.y0, 2);
    EXPECT_NEAR(box.y1, outline.y1, 2);
  }
}

} // namespace
} // namespace headless
