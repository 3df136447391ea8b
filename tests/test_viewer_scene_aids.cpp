// The viewer's scene aids: the ground grid (--grid, G) under the model across the up axis, its
// lines a round step of the file's units apart; the file's axes as a gizmo in the bottom-right
// corner (--axes, X), turned as --up and framing turned the file; and the section plane (P),
// which cuts away what lies beyond it and moves along its normal with Shift and the wheel.
#include "canvas_test.h"
#include "headless_viewer.h"
#include "live_viewer.h"
#include "mesh_files.h"
#include "window/scene_aids.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

enum Hue { red, green, blue, other };

// The gizmo's colours, and the unlit squares' of the files below.
Hue hue_of(const std::uint8_t* p) {
  const int r = p[0], g = p[1], b = p[2];
  if (r > 180 && g < 90 && b < 90)
    return red;
  if (g > 180 && r < 90 && b < 90)
    return green;
  if (b > 200 && r < 130 && g < 160)
    return blue;
  return other;
}

int count_hue(const Image& picture, Hue hue) {
  int n = 0;
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x)
      n += hue_of(picture.at(x, y)) == hue;
  return n;
}

// Where the pixels of a hue lie in the gizmo's square of the bottom-right corner, from its centre
// with y up; their count.
struct Spread {
  int count = 0;
  double x = 0, y = 0;
};

Spread spread_in_gizmo(const Image& picture, Hue hue) {
  constexpr int side = 96, margin = 8;
  const int cx = picture.width - margin - side / 2, cy = picture.height - margin - side / 2;
  Spread s;
  for (int y = cy - side / 2; y < cy + side / 2; ++y)
    for (int x = cx - side / 2; x < cx + side / 2; ++x)
      if (hue_of(picture.at(x, y)) == hue) {
        ++s.count;
        s.x += x - cx;
        s.y += cy - y;
      }
  if (s.count > 0)
    s.x /= s.count, s.y /= s.count;
  return s;
}

// The box around the pixels where two pictures differ.
Image::Box box_of_difference(const Image& a, const Image& b) {
  Image::Box box{a.width, a.height, -1, -1};
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x)
      if (!std::equal(a.at(x, y), a.at(x, y) + 3, b.at(x, y))) {
        box.x0 = std::min(box.x0, x), box.y0 = std::min(box.y0, y);
        box.x1 = std::max(box.x1, x), box.y1 = std::max(box.y1, y);
      }
  return box;
}

// Two squares, unlit: a small red one in front (z = 0.5) over a large green one behind
// (z = -0.5), the box's centre at the origin.
std::string two_squares_file(const std::string& folder) {
  const std::vector<float> vertices{-0.5f, -0.5f, 0.5f,  0.5f, -0.5f, 0.5f,  0.5f, 0.5f, 0.5f,  -0.5f, 0.5f, 0.5f,
                                    -1,    -1,    -0.5f, 1,    -1,    -0.5f, 1,    1,    -0.5f, -1,    1,    -0.5f};
  const std::vector<unsigned> indices{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7};
  std::vector<unsigned char> colours;
  for (int v = 0; v < 8; ++v)
    colours.insert(colours.end(),
                   {static_cast<unsigned char>(v < 4 ? 255 : 0), static_cast<unsigned char>(v < 4 ? 0 : 255), 0});
  const std::string path = folder + "/two_squares.ply";
  write_binary_ply(path, vertices, indices, colours);
  return path;
}

// A floor plan: a square flat across the file's y, which framing turns to face the viewer.
std::string floor_plan_file(const std::string& folder) {
  const std::string path = folder + "/floor_plan.ply";
  write_binary_ply(path, {-1, 0, -1, 1, 0, -1, 1, 0, 1, -1, 0, 1}, {0, 2, 1, 0, 3, 2});
  return path;
}

} // namespace

// ==== The grid's arithmetic, in process ====

namespace unit {
namespace {

using namespace ovra_view;

TEST(GroundGrid, ItsStepIsARoundShareOfTheModelsSize) {
  const std::vector<std::pair<double, double>> cases = {{8, 1},     {10, 1}, {15.9, 1}, {16, 2},      {39, 2},
                                                        {40, 5},    {79, 5}, {80, 10},  {0.37, 0.02}, {2.9, 0.2},
                                                        {1e6, 1e5}, {0, 0},  {-4, 0},   {NAN, 0},     {INFINITY, 0}};
  for (const auto& [size, step] : cases)
    EXPECT_NEAR(grid_spacing(size), step, step * 1e-9) << "size " << size;
}

TEST(GroundGrid, LiesOnTheFloorAcrossTheUpAxisAndCoversTheFootprint) {
  Box box;
  box.low = {-1, -2, -0.5};
  box.high = {3, 2, 0.5};
  const std::vector<std::pair<std::array<float, 3>, std::array<float, 2>>> cases = {
      {{0, 1, 0}, {1, -2}}, {{0, -1, 0}, {1, 2}}, {{0, 0, 1}, {2, -0.5f}}, {{-1, 0, 0}, {0, 3}}};
  for (const auto& [up, floor] : cases) {
    const std::size_t axis = static_cast<std::size_t>(floor[0]);
    const std::vector<float> segments = ground_grid(box, up, 0.5f);
    ASSERT_FALSE(segments.empty());
    ASSERT_EQ(segments.size() % 6, 0u);
    std::array<float, 3> low{1e9f, 1e9f, 1e9f}, high{-1e9f, -1e9f, -1e9f};
    std::set<float> across; // where the lines cross the first axis after the up axis
    const std::size_t u = (axis + 1) % 3;
    for (std::size_t i = 0; i < segments.size(); i += 3) {
      EXPECT_EQ(segments[i + axis], floor[1]) << "every end on the floor, up axis " << axis;
      for (std::size_t k = 0; k < 3; ++k)
        low[k] = std::min(low[k], segments[i + k]), high[k] = std::max(high[k], segments[i + k]);
      if (i % 6 == 0 && segments[i + u] == segments[i + 3 + u])
        across.insert(segments[i + u]);
    }
    for (std::size_t k = 0; k < 3; ++k)
      if (k != axis) {
        EXPECT_LE(low[k], box.low[k] - 0.5) << "a step beyond the box, axis " << k;
        EXPECT_GE(high[k], box.high[k] + 0.5) << "a step beyond the box, axis " << k;
      }
    const double centre = (box.low[u] + box.high[u]) / 2;
    EXPECT_EQ(across.count(static_cast<float>(centre)), 1u) << "a line through the centre";
    for (float at : across)
      EXPECT_NEAR(std::remainder(at - centre, 0.5), 0, 1e-5) << "a step apart";
  }
  EXPECT_TRUE(ground_grid(box, {0, 1, 0}, 0).empty());
}

} // namespace
} // namespace unit

// ==== ovra-view run as a program, with no display ====

namespace headless {
namespace {

// The grid is what a picture with it has that the one without lacks: seen from the front, all
// below the eye's height; seen from the top, face-on, around the middle, whichever axis of the
// file is up.
TEST(GroundGridPictures, UnderTheModelAcrossTheUpAxis) {
  const Scratch scratch("ovra-grid");
  for (const char* up : {"--up=+Y", "--up=+Z", "--up=-X"}) {
    const Image front = render(scratch, {up, model}), top = render(scratch, {up, "--view=top", model});
    const Image front_grid = render(scratch, {up, "--grid", model});
    const Image top_grid = render(scratch, {up, "--grid", "--view=top", model});
    const Image::Box edge_on = box_of_difference(front, front_grid), face_on = box_of_difference(top, top_grid);
    ASSERT_FALSE(edge_on.empty()) << up << ": a grid from the front";
    ASSERT_FALSE(face_on.empty()) << up << ": a grid from the top";
    EXPECT_GT(edge_on.y0, front.height / 2) << up << ": all below the eye's height, under the model";
    EXPECT_GT(edge_on.width(), front.width / 3) << up;
    EXPECT_LT(face_on.y0, top.height / 3) << up << ": seen face-on from the top, above the middle";
    EXPECT_GT(face_on.y1, 2 * top.height / 3) << up << ": and below it";
    EXPECT_GT(face_on.width(), top.width / 3) << up;
    const Image::Box model_box = front.bounding_box_not_black();
    for (int y = model_box.y1 + 1; y < front.height; ++y)
      for (int x = 0; x < front.width; ++x)
        ASSERT_EQ(front.at(x, y)[0], 0) << up << ": without --grid nothing under the model, at " << x << "," << y;
  }
}

// The grid stands out on a light background as on a dark one: where it is drawn, beside the
// model, its lines differ from the background by 50 levels or more.
TEST(GroundGridPictures, StandOutOnLightAndDarkBackgrounds) {
  const Scratch scratch("ovra-grid-contrast");
  for (const char* background :
       {"--background=1,1,1", "--background=0.8,0.8,0.8", "--background=0.2,0.2,0.2", "--background=0,0,0"}) {
    const Image plain = render(scratch, {background, "--view=top", model});
    const Image grid = render(scratch, {background, "--grid", "--view=top", model});
    int strong = 0;
    for (int y = 0; y < plain.height; ++y)
      for (int x = 0; x < plain.width / 5; ++x) { // left of the model: the background's pixels
        const int d = std::abs(int(grid.at(x, y)[0]) - int(plain.at(x, y)[0]));
        strong += d >= 50;
      }
    EXPECT_GT(strong, 100) << background << ": the grid's lines, against the background";
  }
}

// The gizmo shows the file's axes: the one --up names points up, and a floor plan, which framing
// turns to face the viewer, shows its Y towards the viewer and its Z pointing down.
TEST(AxesGizmoPictures, ShowTheFilesAxesAsTheyWereTurned) {
  const Scratch scratch("ovra-axes");
  const Image plain = render(scratch, {model});
  for (Hue hue : {red, green, blue})
    EXPECT_EQ(spread_in_gizmo(plain, hue).count, 0) << "without --axes, hue " << hue;
  struct Case {
    std::vector<std::string> arguments;
    Hue up_hue; // the axis pointing up in the gizmo
    double sign;
  };
  const std::vector<Case> cases = {{{"--axes", model}, green, 1},
                                   {{"--axes", "--up=+Z", model}, blue, 1},
                                   {{"--axes", "--up=-X", model}, red, -1},
                                   {{"--axes", "--unlit", "--view=iso", model}, green, 1},
                                   {{"--axes", "--mode=hidden-line", model}, green, 1}};
  for (const Case& c : cases) {
    const Image picture = render(scratch, c.arguments);
    const std::string what = c.arguments[c.arguments.size() - 2];
    for (Hue hue : {red, green, blue})
      EXPECT_GT(spread_in_gizmo(picture, hue).count, 10) << what << ": hue " << hue;
    EXPECT_GT(c.sign * spread_in_gizmo(picture, c.up_hue).y, 15) << what << ": the file's up axis";
  }
  const Image plan = render(scratch, {"--axes", floor_plan_file(scratch.path())});
  EXPECT_LT(std::abs(spread_in_gizmo(plan, green).x) + std::abs(spread_in_gizmo(plan, green).y), 8)
      << "the plan's Y, turned towards the viewer";
  EXPECT_LT(spread_in_gizmo(plan, blue).y, -15) << "the plan's Z, turned down";
  EXPECT_GT(spread_in_gizmo(plan, red).x, 15) << "the plan's X, to the right";
}

} // namespace
} // namespace headless

// ==== The live window, driven with xdotool ====

namespace live {
namespace {

class LiveSceneAids : public LiveFiles {
protected:
  void TearDown() override {
    if (viewer_ != nullptr) {
      EXPECT_EQ(viewer_->err(), "");
    }
    LiveFiles::TearDown();
  }
  // Sends the input and returns the picture once it has changed and settled.
  Image after(const std::vector<std::string>& input) { return viewer_->act(input); }
};

TEST_F(LiveSceneAids, GAndXSwitchTheGridAndTheGizmo) {
  start({model});
  const Image plain = grab_window(viewer_->window_id());
  const Image grid = after({"key", "g"});
  const Image::Box lines = box_of_difference(plain, grid);
  ASSERT_FALSE(lines.empty()) << "G: the grid";
  EXPECT_GT(lines.y0, plain.height / 2) << "under the model";
  EXPECT_EQ(differing_pixels(after({"key", "g"}), plain), 0) << "G again: gone";
  const Image gizmo = after({"key", "x"});
  for (Hue hue : {red, green, blue})
    EXPECT_GT(spread_in_gizmo(gizmo, hue).count, 10) << "X: the gizmo, hue " << hue;
  EXPECT_GT(spread_in_gizmo(gizmo, green).y, 15) << "Y up";
  const Image turned = after({"key", "3"}); // the right side: the file's X towards the viewer
  EXPECT_LT(spread_in_gizmo(turned, blue).x, -15) << "Z to the left, seen from the right";
  after({"key", "1"});
  EXPECT_EQ(differing_pixels(after({"key", "x"}), plain), 0) << "X again: gone";
}

// The plane through the centre facing the viewer keeps the near square and cuts the far one away;
// Shift with the wheel moves it: nearer, past the near square, then back beyond both.
TEST_F(LiveSceneAids, PCutsAwayWhatLiesBeyondThePlaneAndShiftWheelMovesIt) {
  start({"--unlit", two_squares_file(folder_)});
  const Image whole = grab_window(viewer_->window_id());
  const int near_pixels = count_hue(whole, red);
  ASSERT_GT(near_pixels, 1000);
  ASSERT_GT(count_hue(whole, green), 1000);
  const Image cut = after({"key", "p"});
  EXPECT_EQ(count_hue(cut, red), near_pixels) << "the near square as it was";
  EXPECT_EQ(count_hue(cut, green), 0) << "the far square cut away";
  // A notch moves the plane a fortieth of the box's largest side: the near square lies ten
  // notches in front of the centre, the far one ten behind.
  const Image nearer = after({"keydown", "shift", "click", "--repeat", "12", "--delay", "1", "4", "keyup", "shift"});
  EXPECT_EQ(count_hue(nearer, red) + count_hue(nearer, green), 0) << "the plane past both squares";
  const Image farther = after({"keydown", "shift", "click", "--repeat", "24", "--delay", "1", "5", "keyup", "shift"});
  EXPECT_EQ(differing_pixels(farther, whole), 0) << "the plane behind both: the whole picture, the view unmoved";
  const Image zoomed = after({"click", "4"}); // without Shift the wheel moves the view as ever, plane or not
  EXPECT_GT(count_hue(zoomed, red), near_pixels) << "nearer";
}

} // namespace
} // namespace live
