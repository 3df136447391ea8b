// The standard views (front, back, sides, top, bottom, iso, and the up axis): the matrices that
// turn each side to the eye at the view distance, the move that carries any pose to any other,
// the pictures that each named view gives of a cube whose sides have their own colours, and the
// number keys of a live window showing the sides, undo going back.
#include "canvas_test.h"
#include "headless_viewer.h"
#include "live_viewer.h"
#include "mesh_files.h"
#include "scene/framing.h"
#include "scene/standard_views.h"
#include "scene/view_pose.h"
#include "sphere.h"
#include "viewer_meshes.h"
#include "window/trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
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

TEST(ViewerStandardViews, EachSideAtTheViewDistanceOrFartherWhenItWouldNotFit) {
  const double aspect = 4.0 / 3;
  // A cube that fits from every side stays at the view distance; the front is the identity turn.
  const Box cube{{-0.5, -0.5, -0.5}, {0.5, 0.5, 0.5}};
  const Matrix front = standard_view_matrix(StandardView::front, cube, aspect);
  EXPECT_EQ(front, (Matrix{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -view_distance, 1}));
  for (StandardView v : {StandardView::back, StandardView::left, StandardView::right, StandardView::top,
                         StandardView::bottom, StandardView::iso})
    EXPECT_EQ(standard_view_matrix(v, cube, aspect)[14], -view_distance);
  // The side each view turns to the eye, (0, 0, 1) in eye coordinates: the third row.
  const struct {
    StandardView view;
    std::array<float, 3> toward_eye;
  } sides[] = {{StandardView::back, {0, 0, -1}},
               {StandardView::right, {1, 0, 0}},
               {StandardView::left, {-1, 0, 0}},
               {StandardView::top, {0, 1, 0}},
               {StandardView::bottom, {0, -1, 0}}};
  for (const auto& row : sides) {
    const Matrix m = standard_view_matrix(row.view, cube, aspect);
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(m[static_cast<std::size_t>(4 * k + 2)], row.toward_eye[static_cast<std::size_t>(k)], 1e-6);
  }
  // Framed from the front, a box three times deeper than wide is too tall seen from the top:
  // it is seen from farther, just far enough for its corners to fit.
  const Box unit_deep{{-0.5, -0.5, -1.5}, {0.5, 0.5, 1.5}};
  const double f = fit_scale(unit_deep, 0, 0, aspect);
  const Box deep{{-0.5 * f, -0.5 * f, -1.5 * f}, {0.5 * f, 0.5 * f, 1.5 * f}};
  EXPECT_NEAR(-standard_view_matrix(StandardView::front, deep, aspect)[14], view_distance, 1e-5);
  const double d = -standard_view_matrix(StandardView::top, deep, aspect)[14];
  EXPECT_GT(d, view_distance * 1.5);
  const double s = f * view_distance / d;
  const Box seen{{-0.5 * s, -0.5 * s, -1.5 * s}, {0.5 * s, 0.5 * s, 1.5 * s}};
  EXPECT_NEAR(fit_scale(seen, 90, 0, aspect), 1, 1e-5);
}

TEST(ViewerStandardViews, UpTurnsTheNamedAxisToTheScreensUp) {
  // The file's axis named by --up becomes +y; for +Z, the file's -y comes toward the eye.
  const struct {
    int axis, sign;
    std::array<float, 3> named_becomes, minus_y_becomes;
  } rows[] = {{1, 1, {0, 1, 0}, {0, -1, 0}},  {1, -1, {0, 1, 0}, {0, 1, 0}}, {2, 1, {0, 1, 0}, {0, 0, 1}},
              {2, -1, {0, 1, 0}, {0, 0, -1}}, {0, 1, {0, 1, 0}, {1, 0, 0}},  {0, -1, {0, 1, 0}, {-1, 0, 0}}};
  for (const auto& row : rows) {
    Mesh m = triangles({0, 0, 0, 0, 0, 0, 0, -1, 0}, {0, 1, 2});
    m.vertices[static_cast<std::size_t>(3 + row.axis)] = static_cast<float>(row.sign);
    turn_up_axis(m, row.axis, row.sign);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(m.vertices[static_cast<std::size_t>(3 + k)], row.named_becomes[static_cast<std::size_t>(k)])
          << row.axis << " " << row.sign;
      EXPECT_EQ(m.vertices[static_cast<std::size_t>(6 + k)], row.minus_y_becomes[static_cast<std::size_t>(k)])
          << row.axis << " " << row.sign;
    }
  }
}

// ---- Carrying the view ---------------------------------------------------------------------

using M4 = std::array<double, 16>;

M4 product(const M4& a, const M4& b) {
  M4 p{};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      for (int k = 0; k < 4; ++k)
        p[4 * c + r] += a[4 * k + r] * b[4 * c + k];
  return p;
}

M4 rotation(int axis, double degrees) {
  const double a = degrees * 3.141592653589793 / 180;
  M4 m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const int i = (axis + 1) % 3, j = (axis + 2) % 3;
  m[4 * i + i] = std::cos(a);
  m[4 * j + j] = std::cos(a);
  m[4 * i + j] = std::sin(a);
  m[4 * j + i] = -std::sin(a);
  return m;
}

M4 translation(double x, double y, double z) { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1}; }

Matrix as_float(const M4& m) {
  Matrix f{};
  for (int i = 0; i < 16; ++i)
    f[i] = static_cast<float>(m[i]);
  return f;
}

M4 random_pose(std::mt19937& random) {
  std::uniform_real_distribution<double> angle(-180, 180), distance(-20, 20);
  return product(product(translation(distance(random), distance(random), distance(random)), rotation(0, angle(random))),
                 product(rotation(1, angle(random)), rotation(2, angle(random))));
}

// current * T(translate) * Rx * Ry * Rz must be the target, as translate_rel followed by
// rotate_rel_OC multiply it onto the canvas's matrix.
void expect_move_reaches(const M4& current, const M4& target, const std::string& what) {
  const RelativeMove move = move_between(as_float(current), as_float(target));
  const M4 moved =
      product(product(current, translation(move.translate[0], move.translate[1], move.translate[2])),
              product(product(rotation(0, move.rotate[0]), rotation(1, move.rotate[1])), rotation(2, move.rotate[2])));
  for (int i = 0; i < 16; ++i)
    ASSERT_NEAR(moved[i], target[i], 2e-5 * (1 + std::fabs(target[i]))) << what << ", element " << i;
}

TEST(ViewerPose, AMoveCarriesAnyRigidPoseToAnyOther) {
  std::mt19937 random(11);
  for (int i = 0; i < 500; ++i)
    expect_move_reaches(random_pose(random), random_pose(random), "random poses " + std::to_string(i));
}

TEST(ViewerPose, PosesWhereTheMiddleAngleIsARightAngle) {
  std::mt19937 random(5);
  for (double b : {90.0, -90.0, 89.9999, -89.9999}) {
    const M4 start = random_pose(random);
    const M4 target = product(
        start, product(product(translation(1, 2, 3), rotation(0, 30)), product(rotation(1, b), rotation(2, -70))));
    expect_move_reaches(start, target, "middle angle " + std::to_string(b));
  }
  const M4 same = random_pose(random);
  const RelativeMove none = move_between(as_float(same), as_float(same));
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(none.translate[k], 0, 1e-5);
    EXPECT_NEAR(none.rotate[k], 0, 1e-3);
  }
}

// Where a point lands under a model-view matrix: the frame's x and y as shares of its
// half-width and half-height, and its distance in front of the eye.

} // namespace
} // namespace unit

// ==== ovra-view run as a program, with no display ====

namespace headless {

using namespace testing_support;

namespace {

// ---- Views and colours asked for -------------------------------------------------------------

TEST(Views, EachNamedViewShowsItsSideOfTheCube) {
  // colour_cube.ply: +z red, -z green, +x blue, -x yellow, +y white, -y cyan.
  const struct {
    const char* view;
    std::vector<int> side;
  } table[] = {{"front", red_side},   {"back", green_side}, {"right", blue_side},
               {"left", yellow_side}, {"top", white_side},  {"bottom", cyan_side}};
  Scratch scratch;
  for (const auto& row : table) {
    const Image picture = render(scratch, {data + "colour_cube.ply", "--unlit", std::string("--view=") + row.view},
                                 std::string(row.view) + ".png");
    EXPECT_EQ(centre_colour(picture), row.side) << row.view;
    expect_framed(picture, row.view);
  }
  // From the front, right and top at once: those three sides and no other.
  const Image iso = render(scratch, {data + "colour_cube.ply", "--unlit", "--view=iso"}, "iso.png");
  std::map<std::vector<int>, int> seen;
  for (int y = 0; y < iso.height; ++y)
    for (int x = 0; x < iso.width; ++x)
      ++seen[{iso.at(x, y)[0], iso.at(x, y)[1], iso.at(x, y)[2]}];
  for (const auto& side : {red_side, blue_side, white_side})
    EXPECT_GT(seen[side], 5000) << side[0] << "," << side[1] << "," << side[2];
  // A hidden side can show in a pixel or two along the silhouette, where the edges meet.
  for (const auto& side : {green_side, yellow_side, cyan_side})
    EXPECT_LT(seen[side], 20) << side[0] << "," << side[1] << "," << side[2];
}

TEST(Views, UpNamesTheAxisThatPointsUpOnTheScreen) {
  // A post standing along z, as a Z-up program exports it; its -y side is red.
  Scratch scratch;
  const std::string post = scratch / "post.ply";
  {
    std::ofstream f(post);
    f << "ply\nformat ascii 1.0\nelement vertex 8\nproperty float x\nproperty float y\nproperty float z\n"
         "property uchar red\nproperty uchar green\nproperty uchar blue\nelement face 4\n"
         "property list uchar int vertex_indices\nend_header\n";
    // Its -y side red, its +y side grey, both 0.2 wide and 1 tall along z.
    f << "0 0 0 255 0 0\n0.2 0 0 255 0 0\n0.2 0 1 255 0 0\n0 0 1 255 0 0\n"
         "0 0.2 0 128 128 128\n0.2 0.2 0 128 128 128\n0.2 0.2 1 128 128 128\n0 0.2 1 128 128 128\n"
         "3 0 1 2\n3 0 2 3\n3 4 6 5\n3 4 7 6\n";
  }
  const Image upright = render(scratch, {post, "--unlit", "--up=+Z"}, "z.png");
  const Image::Box box = upright.bounding_box_not_black();
  EXPECT_GT(box.height(), 3 * box.width()) << "standing: " << box.width() << " x " << box.height();
  EXPECT_EQ(centre_colour(upright), red_side) << "its -y side faces the viewer, as a Z-up front view shows it";
  const Image upside_down = render(scratch, {post, "--unlit", "--up=-Z"}, "minus-z.png");
  EXPECT_GT(upside_down.bounding_box_not_black().height(), 3 * upside_down.bounding_box_not_black().width());
  EXPECT_EQ(centre_colour(upside_down), (std::vector<int>{128, 128, 128})) << "turned the other way: +y faces";
  // As the file stands (+Y up), the post lies along the line of sight and is laid across.
  const Image::Box lying = render(scratch, {post, "--unlit"}, "y.png").bounding_box_not_black();
  EXPECT_GT(lying.width(), 3 * lying.height());
  // Sideways axes: +X up stands the cube's +x (blue) side at the top.
  const Image x_up = render(scratch, {data + "colour_cube.ply", "--unlit", "--up=+X", "--view=top"}, "x.png");
  EXPECT_EQ(centre_colour(x_up), blue_side);
}

} // namespace
} // namespace headless

// ==== The live window, driven through the X server ====

namespace live {

using namespace testing_support;

namespace {

TEST(LiveViews, NumberKeysShowTheSidesAndUndoGoesBack) {
  // colour_cube.ply: +z red, -z green, +x blue, -x yellow, +y white, -y cyan.
  const ScratchFolder scratch("ovra-view-live");
  const std::string& folder = scratch.path();
  {
    WindowedProgram viewer(OVRA_VIEWER_PATH, {"--unlit", OVRA_TEST_DATA "/colour_cube.ply"}, {}, folder);
    ASSERT_TRUE(viewer.wait_for_first_picture());
    ASSERT_EQ(xdotool({"mousemove", "0", "0"}), 0);
    ASSERT_EQ(xdotool({"mousemove", "--sync", "--window", viewer.window(), "320", "240"}), 0);
    auto centre = [](const Image& picture) {
      const std::uint8_t* p = picture.at(picture.width / 2, picture.height / 2);
      return std::vector<int>{p[0], p[1], p[2]};
    };
    EXPECT_EQ(centre(viewer.picture()), (std::vector<int>{255, 0, 0})) << "the front";
    const struct {
      const char* key;
      std::vector<int> side;
    } table[] = {{"7", {255, 255, 255}},    {"ctrl+1", {0, 255, 0}},   {"3", {0, 0, 255}},
                 {"ctrl+3", {255, 255, 0}}, {"ctrl+7", {0, 255, 255}}, {"1", {255, 0, 0}},
                 {"ctrl+z", {0, 255, 255}}};
    for (const auto& row : table)
      EXPECT_EQ(centre(viewer.act({"key", row.key})), row.side) << row.key;
    ASSERT_EQ(xdotool({"key", "q"}), 0);
    ASSERT_TRUE(viewer.wait_for_exit(10));
    EXPECT_EQ(viewer.exit_status(), 0);
  }
}

} // namespace
} // namespace live
