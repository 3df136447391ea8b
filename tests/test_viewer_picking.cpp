// Picking and measuring: the canvas's pick of the whole mesh at a pixel, in either form and
// every surface mode, with a stand-in drawn, anti-aliasing and edges on; the placement that takes a framed mesh back to
// the file's units, for every way framing turns, scales and moves a mesh; and in the live window, with xdotool, a unit
// cube at a known view: Shift + click gives its corners' coordinates and the distance between them, a click beside the
// mesh picks nothing and says so, a pick does not turn the view, and after a double click on a corner a drag turns
// about that corner.
#include "canvas_fixture.h"
#include "live_viewer.h"
#include "scene/framing.h"
#include "scene/scene_setup.h"
#include "viewer_meshes.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

// ==== The canvas, in this process ====

namespace in_process {

using namespace testing_support;

namespace {

// A square across the view at z = 0.25 (the mesh) and one at z = -0.5 (its stand-in): a pick
// must find the mesh's whatever is drawn.
TEST(CanvasPicking, FindsTheWholeMeshInEitherFormAndEverySurfaceMode) {
  open_canvas(640, 480);
  ovra::glout.translate_abs(0, 0, -6);
  const std::vector<float> mesh = {-1, -1, 0.25f, 1, -1, 0.25f, 1, 1, 0.25f, -1, 1, 0.25f};
  const std::vector<float> stand_in = {-1, -1, -0.5f, 1, -1, -0.5f, 1, 1, -0.5f, -1, 1, -0.5f};
  const std::vector<float> grey(12, 0.5f);
  const std::vector<unsigned> square = {0, 1, 2, 0, 2, 3};
  struct Case {
    const char* name;
    bool compact;
    ovra::DrawMode mode;
    bool with_stand_in, edges;
    int samples;
  };
  const Case table[] = {
      {"compact, filled", true, ovra::DRAW_TRIANGLES, false, false, 0},
      {"compact, hidden-line", true, ovra::DRAW_WIREFRAME, false, false, 0},
      {"compact, the stand-in drawn", true, ovra::DRAW_TRIANGLES, true, false, 0},
      {"compact, edges over the surface", true, ovra::DRAW_TRIANGLES, false, true, 0},
      {"compact, anti-aliased", true, ovra::DRAW_TRIANGLES, true, false, 4},
      {"expanded, filled", false, ovra::DRAW_TRIANGLES, false, false, 0},
      {"expanded, hidden-line and the stand-in", false, ovra::DRAW_WIREFRAME, true, true, 0},
  };
  for (const Case& c : table) {
    if (c.compact)
      ovra::glout.setCompactTriangles(mesh, grey, square, c.mode);
    else
      ovra::glout.setVertices(mesh, grey, square, c.mode);
    ASSERT_TRUE(ovra::glout.setStandIn(stand_in, grey, square, c.mode)) << c.name;
    ovra::glout.drawStandIn(c.with_stand_in);
    ovra::glout.edgesOverSurface(c.edges);
    ovra::glout.antialias(c.samples);
    ovra::glout.refresh();
    float p[3] = {9, 9, 9};
    ASSERT_TRUE(ovra::glout.pickPoint(320, 240, p)) << c.name;
    EXPECT_NEAR(p[2], 0.25, 1e-4) << c.name;
    EXPECT_NEAR(p[0], 0, 0.01) << c.name;
    EXPECT_NEAR(p[1], 0, 0.01) << c.name;
    float beside[3] = {9, 9, 9};
    EXPECT_FALSE(ovra::glout.pickPoint(5, 5, beside)) << c.name << ": nothing is drawn at the corner";
    EXPECT_EQ(beside[0], 9) << c.name << ": a miss leaves the point alone";
    EXPECT_FALSE(ovra::glout.pickPoint(640, 100, beside)) << c.name << ": outside the window";
  }
  ovra::glout.drawStandIn(false);
  ovra::glout.edgesOverSurface(false);
  ovra::glout.antialias(0);
}

} // namespace
} // namespace in_process

// ==== The viewer's parts, called in this process ====

namespace unit {

using namespace ovra_view;

namespace {

// A box 2 x 3 x 5 away from the origin: framing centres, scales and, as asked, turns it.
Mesh offset_box(float depth = 5) {
  Mesh m = testing_support::unshared_cube();
  for (std::size_t i = 0; i < m.vertices.size(); ++i) {
    const float size[3] = {2, 3, depth}, at[3] = {10, -4, 7};
    m.vertices[i] = m.vertices[i] * size[i % 3] + at[i % 3];
  }
  return m;
}

// A flat square in the y-z plane, which framing turns to face the viewer.
Mesh flat_square() { return testing_support::triangles({3, 0, 0, 3, 2, 0, 3, 2, 2, 3, 0, 2}, {0, 1, 2, 0, 2, 3}); }

TEST(Placement, TakesEveryFramedVertexBackToTheFile) {
  struct Case {
    const char* name;
    Mesh mesh;
    int up_axis, up_sign;
    bool fill;
  };
  const Case table[] = {
      {"as it is", offset_box(), 1, 1, false},       {"+Z up", offset_box(), 2, 1, false},
      {"-Z up", offset_box(), 2, -1, false},         {"+X up", offset_box(), 0, 1, false},
      {"-X up", offset_box(), 0, -1, false},         {"-Y up", offset_box(), 1, -1, false},
      {"long along z", offset_box(40), 1, 1, false}, {"flat across x", flat_square(), 1, 1, false},
      {"--fill, +Z up", offset_box(), 2, 1, true},
  };
  for (const Case& c : table) {
    Mesh mesh = c.mesh;
    const std::vector<float> in_file = mesh.vertices;
    Options options;
    options.up_axis = c.up_axis;
    options.up_sign = c.up_sign;
    options.up_given = true;
    options.fill = c.fill;
    ASSERT_TRUE(ready_for_options(mesh, options).refusal.empty()) << c.name;
    ASSERT_EQ(mesh.vertices.size(), in_file.size()) << c.name;
    bool moved = false;
    for (std::size_t v = 0; v < in_file.size() / 3; ++v) {
      const std::array<double, 3> back = mesh.placement.to_file(&mesh.vertices[3 * v]);
      for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_NEAR(back[k], in_file[3 * v + k], 1e-5 * 40) << c.name << ", vertex " << v << ", axis " << k;
        moved = moved || std::fabs(mesh.vertices[3 * v + k] - in_file[3 * v + k]) > 0.5f;
      }
    }
    EXPECT_TRUE(moved) << c.name << ": framing left the mesh where it was, so the case shows nothing";
  }
}

} // namespace
} // namespace unit

// ==== The live window, driven through the X server ====

namespace live {

using namespace testing_support;

namespace {

constexpr int window_width = 640, window_height = 480;
constexpr double aspect = static_cast<double>(window_width) / window_height;
const double tan_half_y = std::tan(22.5 * 3.141592653589793 / 180);

// The cube [0, 1]^3 seen from the front through a camera that puts the front face's corners a
// hundredth of a pixel outside the centres of the pixels (corner_x, corner_y) and those `span`
// pixels right and down: each of those pixels then shows the face within 1e-4 of its corner.
constexpr int corner_x = 170, corner_y = 90, span = 300;

struct CubeView {
  double half;                 // half the framed cube's side
  std::array<float, 3> camera; // the camera's translation
};

CubeView cube_view() {
  ovra_view::Box box;
  box.high = {1, 1, 1};
  CubeView v{};
  v.half = static_cast<float>(0.5 * ovra_view::fit_scale(box, 0, 0, aspect));
  const double extent = span + 0.02; // the face's side in pixels
  const double d = v.half * window_height / (tan_half_y * extent);
  const double x = corner_x + 0.49, y = corner_y + 0.49; // the top-left corner, in pixels
  v.camera = {static_cast<float>((2 * x / window_width - 1) * d * tan_half_y * aspect + v.half),
              static_cast<float>((1 - 2 * y / window_height) * d * tan_half_y - v.half),
              static_cast<float>(-d - v.half)};
  return v;
}

std::string camera_option(const CubeView& v) {
  char text[160];
  std::snprintf(text, sizeof text, "--camera=1,0,0,0,0,1,0,0,0,0,1,0,%.9g,%.9g,%.9g,1", v.camera[0], v.camera[1],
                v.camera[2]);
  return text;
}

// The point of the front face (z = 1 in the file) that the centre of pixel (px, py) shows.
std::array<double, 3> true_point(const CubeView& v, int px, int py) {
  const double depth = -(static_cast<double>(v.camera[2]) + v.half); // of the face from the eye
  const double x_eye = (2 * (px + 0.5) / window_width - 1) * depth * tan_half_y * aspect;
  const double y_eye = (1 - 2 * (py + 0.5) / window_height) * depth * tan_half_y;
  const double scale = 2 * v.half;
  return {(x_eye - v.camera[0]) / scale + 0.5, (y_eye - v.camera[1]) / scale + 0.5, 1};
}

std::string cube_file(const std::string& folder) {
  const std::string path = folder + "/cube.obj";
  std::ofstream obj(path);
  obj << "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
         "f 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\nf 2 3 7 6\nf 3 4 8 7\nf 4 1 5 8\n";
  return path;
}

// The numbers after the last `word` on the standard output.
std::vector<double> last_numbers(const std::string& out, const std::string& word, int count) {
  const std::size_t at = out.rfind(word + " ");
  std::vector<double> numbers;
  if (at == std::string::npos)
    return numbers;
  std::istringstream line(out.substr(at + word.size()));
  double n = 0;
  for (int k = 0; k < count && line >> n; ++k)
    numbers.push_back(n);
  return numbers;
}

std::size_t count_of(const std::string& text, const std::string& word) {
  std::size_t n = 0;
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
    ++n;
  return n;
}

class LivePicking : public LiveFiles {
protected:
  void SetUp() override { start({"--unlit", camera_option(view_), cube_file(folder_)}); }
  // Shift + left click at window pixel (x, y); true once the program has printed `expected`
  // once more than before.
  bool shift_click(int x, int y, const std::string& expected) {
    const std::size_t before = count_of(viewer_->out(), expected);
    EXPECT_EQ(xdotool({"mousemove", "--window", viewer_->window(), std::to_string(x), std::to_string(y)}), 0);
    EXPECT_EQ(xdotool({"keydown", "shift", "click", "1", "keyup", "shift"}), 0);
    for (int wait = 0; wait < 2000 && count_of(viewer_->out(), expected) == before; ++wait)
      usleep(10000);
    return count_of(viewer_->out(), expected) > before;
  }
  std::array<double, 3> picked() const {
    const std::vector<double> n = last_numbers(viewer_->out(), "point", 3);
    return n.size() == 3 ? std::array<double, 3>{n[0], n[1], n[2]} : std::array<double, 3>{-9, -9, -9};
  }

  CubeView view_ = cube_view();
};

void expect_near(const std::array<double, 3>& got, const std::array<double, 3>& want, double within,
                 const std::string& what) {
  for (std::size_t k = 0; k < 3; ++k)
    EXPECT_NEAR(got[k], want[k], within) << what << ", axis " << k;
}

TEST_F(LivePicking, CornersOfAUnitCubeAndTheDistanceBetweenThem) {
  const Image before = viewer_->picture();
  const int far_x = corner_x + span, far_y = corner_y + span;
  const Image& marked = viewer_->act({"mousemove", "--window", viewer_->window(), std::to_string(corner_x),
                                      std::to_string(corner_y), "keydown", "shift", "click", "1", "keyup", "shift"});
  // The pick turned nothing: the pixels are as before apart from the mark and the text in the
  // bottom-right corner.
  int changed_elsewhere = 0;
  for (int y = 0; y < marked.height; ++y)
    for (int x = 0; x < marked.width; ++x) {
      const bool mark = std::abs(x - corner_x) <= 4 && std::abs(y - corner_y) <= 4;
      const bool text = y > far_y + 6; // below the cube, where the panel is
      const std::uint8_t *a = before.at(x, y), *b = marked.at(x, y);
      if (!mark && !text && (a[0] != b[0] || a[1] != b[1] || a[2] != b[2]))
        ++changed_elsewhere;
    }
  EXPECT_EQ(changed_elsewhere, 0) << "pixels away from the mark and the text changed: the pick turned the view";
  const std::uint8_t* m = marked.at(corner_x, corner_y);
  EXPECT_TRUE(m[0] > 200 && m[1] < 120 && m[2] > 100)
      << "the point is not marked: " << int(m[0]) << "," << int(m[1]) << "," << int(m[2]);
  ASSERT_NE(viewer_->out().find("point "), std::string::npos) << viewer_->out();
  const std::array<double, 3> first = picked();
  expect_near(first, true_point(view_, corner_x, corner_y), 1e-3, "the first pick");
  expect_near(first, {0, 1, 1}, 1e-3, "the top-left front corner");

  ASSERT_TRUE(shift_click(far_x, far_y, "distance "));
  expect_near(picked(), {1, 0, 1}, 1e-3, "the bottom-right front corner");
  const std::vector<double> distance = last_numbers(viewer_->out(), "distance", 1);
  ASSERT_EQ(distance.size(), 1u) << viewer_->out();
  EXPECT_NEAR(distance[0], std::sqrt(2.0), 1e-3) << "the front face's diagonal";

  // Beside the mesh: one line.
  const std::size_t lines_before = count_of(viewer_->out(), "\n");
  ASSERT_TRUE(shift_click(20, 20, "nothing to pick under the pointer"));
  EXPECT_EQ(count_of(viewer_->out(), "\n"), lines_before + 1) << viewer_->out();
}

TEST_F(LivePicking, AfterADoubleClickOnACornerADragTurnsAboutIt) {
  ASSERT_EQ(xdotool({"mousemove", "--window", viewer_->window(), std::to_string(corner_x), std::to_string(corner_y)}),
            0);
  ASSERT_TRUE(viewer_->act_until_output({"click", "--repeat", "2", "--delay", "80", "1"}, "turning about point"))
      << viewer_->out();
  const std::vector<double> centre = last_numbers(viewer_->out(), "turning about point", 3);
  ASSERT_EQ(centre.size(), 3u);
  expect_near({centre[0], centre[1], centre[2]}, {0, 1, 1}, 1e-3, "the turning point");
  // A point inside the face, before and after a drag of 60 pixels right and 40 down (30 and 20
  // degrees): the corner's pixel still shows the corner, the other pixel another point.
  const int inside_x = corner_x + span / 2, inside_y = corner_y + span / 2;
  ASSERT_TRUE(shift_click(inside_x, inside_y, "point "));
  const std::array<double, 3> inside_before = picked();
  viewer_->act({"mousedown", "1", "mousemove_relative", "60", "40", "mouseup", "1"});
  ASSERT_TRUE(shift_click(corner_x, corner_y, "point "));
  expect_near(picked(), {0, 1, 1}, 1e-3, "the corner after the turn");
  ASSERT_TRUE(shift_click(inside_x, inside_y, "point "));
  const std::array<double, 3> inside_after = picked();
  double moved = 0;
  for (std::size_t k = 0; k < 3; ++k)
    moved += std::fabs(inside_after[k] - inside_before[k]);
  EXPECT_GT(moved, 0.05) << "the drag did not turn the cube";
}

} // namespace
} // namespace live
