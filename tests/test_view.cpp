// The seven view operations, checked against the net effects they must have on the
// model-view matrix, computed here independently, and against what the user sees on screen.
#include "canvas_test.h"
#include "matrix4.h"

#include <GL/glu.h>
#include <gtest/gtest.h>

#include <functional>
#include <random>

using namespace testing_support;
using ovra::glout;

namespace {

// The view comes from OpenGL's model-view matrix and the inverse from the one the canvas keeps
// beside it, so comparing the two shows whether an operation updated both.
M4 view() { return M4::from(modelview_matrix()); }
M4 inverse() { return M4::from(inverse_matrix()); }

// A view turned about all three axes and moved off the line of sight, 6 units away.
void start_from_turned_and_moved_view() {
  // The turn comes first, while the origin is still at the eye, so the move along the viewer's
  // axes then leaves it at exactly (0.4, -0.3, -6). From an unturned view, multiplying a move on
  // the left or on the right would give the same matrix, and a mix-up of relative and absolute
  // operations would go unnoticed.
  open_canvas();
  glout.rotate_rel_OC(30, -50, 20);
  glout.translate_abs(0.4f, -0.3f, -6);
}

struct Point {
  double x, y;
};

// Where the object point p appears in the window, in pixels from the bottom left.
Point project(double px, double py, double pz) {
  GLdouble modelview[16], projection[16];
  GLint viewport[4];
  glGetDoublev(GL_MODELVIEW_MATRIX, modelview);
  glGetDoublev(GL_PROJECTION_MATRIX, projection);
  glGetIntegerv(GL_VIEWPORT, viewport);
  GLdouble wx, wy, wz;
  gluProject(px, py, pz, modelview, projection, viewport, &wx, &wy, &wz);
  return {wx, wy};
}

double fovx() { return Access::fovx(); }
double fovy() { return Access::fovy(); }
// World size of one pixel at the depth of the object's origin. Element (2, 3) is the origin's z in
// eye space, negative ahead of the viewer, hence the minus; it gives zero at the eye plane and a
// negative size behind it.
double pixel_at(const M4& v) { return -v(2, 3) * Access::DistancePerPixel(); }

// Single-precision values near 6 are about 5e-7 apart, so this allows some forty such steps of
// rounding.
constexpr double kMatrixTolerance = 2e-5;

// The inverse is compared with one computed from the expected view, not from the view read back,
// so an error common to both matrices still fails.
void expect_view(const M4& expected, const char* what) {
  EXPECT_LT(max_abs_difference(view(), expected), kMatrixTolerance)
      << what << "\nexpected " << expected << "\ngot " << view();
  EXPECT_LT(max_abs_difference(inverse(), rigid_inverse(expected)), kMatrixTolerance)
      << what << ": InvProjMat\nexpected " << rigid_inverse(expected) << "\ngot " << inverse();
}

// The net effect is given the view as it was before the operation. PrintTo makes GoogleTest report
// a case by its name.
struct ViewCase {
  const char* name;
  std::function<void()> operation;
  std::function<M4(const M4& v)> net_effect;
  friend void PrintTo(const ViewCase& c, std::ostream* os) { *os << c.name; }
};

// A factor on the right of v acts along the object's axes, one on the left along the viewer's.
// GoogleTest builds this list before any test runs, so whatever needs the canvas, such as the view
// angles, is read inside the lambdas.
std::vector<ViewCase> view_cases() {
  // For the pixel turn, 48 of 480 pixels doubled is 0.2 of fovy about x, and -64 of 640 doubled is
  // -0.2 of fovx about y.
  return {
      {"TranslateRelMovesAlongTheObjectAxes", [] { glout.translate_rel(0.3f, -1.2f, 2); },
       [](const M4& v) { return v * T(0.3, -1.2, 2); }},
      {"TranslateAbsMovesAlongTheViewerAxes", [] { glout.translate_abs(0.3f, -1.2f, 2); },
       [](const M4& v) { return T(0.3, -1.2, 2) * v; }},
      {"RotateRelOCTurnsAboutTheObjectAxes", [] { glout.rotate_rel_OC(10, 20, 30); },
       [](const M4& v) { return v * Rx(10) * Ry(20) * Rz(30); }},
      {"RotateAbsOCTurnsAboutTheOriginAlongViewerAxes", [] { glout.rotate_abs_OC(10, 20, 30); },
       [](const M4& v) { return origin_translation(v) * Rx(10) * Ry(20) * Rz(30) * origin_translation_back(v) * v; }},
      {"RotateAbsViewerTurnsAboutTheEye", [] { glout.rotate_abs_Viewer(10, 20, 30); },
       [](const M4& v) { return Rx(10) * Ry(20) * Rz(30) * v; }},
      {"RotateAbsViewerPixelScalesByTwiceTheViewAngles", [] { glout.rotate_abs_Viewer_pixel(48, -64); },
       [](const M4& v) { return Rx(48.0 / 480 * fovy() * 2) * Ry(-64.0 / 640 * fovx() * 2) * v; }},
      {"TranslateAbsPixelMovesByPixelsAtTheOriginDepth", [] { glout.translate_abs_pixel(25, -40); },
       [](const M4& v) { return T(25 * pixel_at(v), -40 * pixel_at(v), 0) * v; }},
      {"TranslateRelZero", [] { glout.translate_rel(0, 0, 0); }, [](const M4& v) { return v; }},
      {"TranslateAbsZero", [] { glout.translate_abs(0, 0, 0); }, [](const M4& v) { return v; }},
      {"RotateRelOCZero", [] { glout.rotate_rel_OC(0, 0, 0); }, [](const M4& v) { return v; }},
      {"RotateAbsOCZero", [] { glout.rotate_abs_OC(0, 0, 0); }, [](const M4& v) { return v; }},
      {"RotateAbsViewerZero", [] { glout.rotate_abs_Viewer(0, 0, 0); }, [](const M4& v) { return v; }},
      {"RotateAbsViewerPixelZero", [] { glout.rotate_abs_Viewer_pixel(0, 0); }, [](const M4& v) { return v; }},
      {"TranslateAbsPixelZero", [] { glout.translate_abs_pixel(0, 0); }, [](const M4& v) { return v; }},
  };
}

class ViewOperation : public testing::TestWithParam<ViewCase> {};

} // namespace

TEST_P(ViewOperation, HasItsNetEffectAndKeepsTheInverse) {
  start_from_turned_and_moved_view();
  const M4 before = view();
  // Without a correct inverse to start from, a later mismatch could not be blamed on the
  // operation.
  ASSERT_LT(max_abs_difference(inverse(), rigid_inverse(before)), kMatrixTolerance);
  GetParam().operation();
  expect_view(GetParam().net_effect(before), GetParam().name);
  GLint depth = 0;
  glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth);
  EXPECT_EQ(depth, 1) << "every scratch level of the matrix stack is popped again";
}

// The case names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(FromATurnedView, ViewOperation, testing::ValuesIn(view_cases()),
                         [](const testing::TestParamInfo<ViewCase>& row) { return row.param.name; });

TEST(ViewInvariant, InverseStaysTheInverseOverThousandsOfOperations) {
  open_canvas();
  // The fixed seed repeats the same generator output on each run, though the distributions may map
  // it differently between standard libraries.
  std::mt19937 random(20261215);
  std::uniform_real_distribution<float> angle(-30, 30), distance(-0.5f, 0.5f), pixels(-40, 40);
  glout.translate_abs(0, 0, -6);
  double worst = 0;
  for (int i = 0; i < 5000; ++i) {
    switch (i % 7) {
    case 0: glout.rotate_abs_OC(angle(random), angle(random), angle(random)); break;
    // A turn about the eye swings the whole object: 6 units away, 3 degrees move it about 0.3
    // units, while 30 degrees would move it about 3.
    case 1: glout.rotate_abs_Viewer(angle(random) / 10, angle(random) / 10, angle(random) / 10); break;
    case 2: glout.rotate_abs_Viewer_pixel(pixels(random), pixels(random)); break;
    case 3: glout.rotate_rel_OC(angle(random), angle(random), angle(random)); break;
    case 4: glout.translate_rel(distance(random), distance(random), distance(random)); break;
    case 5: glout.translate_abs(distance(random), distance(random), distance(random)); break;
    case 6: glout.translate_abs_pixel(pixels(random), pixels(random)); break;
    }
    // Keep the object in a region of a few units around the eye, as a user would.
    const M4 v = view();
    // Brings the origin back to (0, 0, -6). From (8, -5, -9), whose sum is 22, the move is (-8, 5,
    // 3).
    if (std::abs(v(0, 3)) + std::abs(v(1, 3)) + std::abs(v(2, 3)) > 20)
      glout.translate_abs(static_cast<float>(-v(0, 3)), static_cast<float>(-v(1, 3)), static_cast<float>(-6 - v(2, 3)));
    // Taken after every step, so an error that later shrinks again still counts.
    worst = std::max(worst, max_abs_difference(inverse() * view(), M4::identity()));
  }
  // Rounding accumulates, since nothing re-orthonormalises: measured here about 6e-5 after
  // 5000 operations. The bound leaves room for other rounding orders and is still below a tenth
  // of a pixel's world size at the demo's distance (6 units: about 0.01 units per pixel).
  RecordProperty("worst_inverse_error", std::to_string(worst));
  std::printf("largest |InvProjMat * V - I| over 5000 operations: %.3g\n", worst);
  EXPECT_LT(worst, 1e-3);
}

TEST(ViewOnScreen, FirstPlacementPutsTheOriginSixUnitsAhead) {
  open_canvas();
  glout.translate_abs(0, 0, -6);
  // Element 14 is the z translation in column-major order; in the inverse it is the eye's z as
  // seen from the object.
  EXPECT_FLOAT_EQ(modelview_matrix()[14], -6);
  EXPECT_FLOAT_EQ(inverse_matrix()[14], 6);
}

TEST(ViewOnScreen, TranslateAbsMovesRightOnScreenTranslateRelAlongTheTurnedAxis) {
  open_canvas();
  glout.translate_abs(0, 0, -6);
  glout.rotate_abs_OC(0, 60, 0); // the object's x axis now points away from the viewer, to the right
  const Point origin = project(0, 0, 0);
  // Taken before any move, as the place the relative move must reach later.
  const Point object_x_tip = project(1, 0, 0);
  glout.translate_abs(1, 0, 0);
  const Point moved = project(0, 0, 0);
  EXPECT_GT(moved.x, origin.x + 10) << "moves toward the screen's right";
  EXPECT_NEAR(moved.y, origin.y, 1e-3) << "and not up or down";
  EXPECT_NEAR(modelview_matrix()[14], -6, 1e-5) << "nor in depth";

  // Undoes the absolute move, so that the relative one starts from where the tip was projected.
  glout.translate_abs(-1, 0, 0);
  glout.translate_rel(1, 0, 0);
  const Point along = project(0, 0, 0);
  EXPECT_NEAR(along.x, object_x_tip.x, 1e-3) << "the origin goes where the object's own x axis pointed";
  EXPECT_NEAR(along.y, object_x_tip.y, 1e-3);
  // After the 60 degree turn the x axis is (0.5, 0, -0.87) to the viewer, so z should end near
  // -6.87.
  EXPECT_LT(modelview_matrix()[14], -6.5) << "which points away from the viewer";
}

TEST(ViewOnScreen, RotateAbsOCKeepsTheOriginRotateAbsViewerKeepsTheEye) {
  start_from_turned_and_moved_view();
  const Matrix v0 = modelview_matrix();
  glout.rotate_abs_OC(15, -25, 35);
  const Matrix v1 = modelview_matrix();
  for (int i = 12; i < 15; ++i)
    EXPECT_NEAR(v1[i], v0[i], 1e-5) << "eye-space origin, element " << i;

  // Read again here because the turn about the origin has moved the eye relative to the object.
  const Matrix eye0 = inverse_matrix();
  glout.rotate_abs_Viewer(15, -25, 35);
  const Matrix eye1 = inverse_matrix();
  for (int i = 12; i < 15; ++i)
    EXPECT_NEAR(eye1[i], eye0[i], 1e-5) << "object-space eye, element " << i;
}

TEST(ViewOnScreen, WithTheOriginAtTheEyeBothRotationsAgree) {
  open_canvas();
  // With no translation, moving the origin to the eye and back changes nothing, which leaves both
  // rotations the same product.
  glout.rotate_rel_OC(20, 30, 40);
  const M4 start = view();
  glout.rotate_abs_OC(11, 22, 33);
  const M4 about_origin = view();
  // Each turn multiplies on the left, so the first axis is undone first.
  glout.rotate_abs_OC(-11, 0, 0);
  glout.rotate_abs_OC(0, -22, 0);
  glout.rotate_abs_OC(0, 0, -33);
  ASSERT_LT(max_abs_difference(view(), start), kMatrixTolerance);
  glout.rotate_abs_Viewer(11, 22, 33);
  EXPECT_LT(max_abs_difference(view(), about_origin), kMatrixTolerance);
}

TEST(ViewOnScreen, TranslateAbsPixelMovesTheImageOfTheOriginByThosePixels) {
  start_from_turned_and_moved_view();
  struct Shift {
    float x, y;
  };
  // The shifts add up, since the view is not reset between them. Each keeps the origin's depth, so
  // a pixel's world size stays the same even far from the centre.
  for (Shift s : {Shift{25, 0}, Shift{0, -40}, Shift{-13, 17}, Shift{200, 150}}) {
    const Point before = project(0, 0, 0);
    glout.translate_abs_pixel(s.x, s.y);
    const Point after = project(0, 0, 0);
    EXPECT_NEAR(after.x - before.x, s.x, 1e-2) << "shift " << s.x << ", " << s.y;
    EXPECT_NEAR(after.y - before.y, s.y, 1e-2) << "shift " << s.x << ", " << s.y;
  }
}

TEST(ViewOnScreen, TranslateAbsPixelAtTheEyePlaneDoesNothingBehindTheEyeGoesAgainst) {
  open_canvas();
  glout.rotate_abs_OC(10, 20, 0);
  const M4 at_eye_plane = view();
  glout.translate_abs_pixel(30, 30);
  EXPECT_LT(max_abs_difference(view(), at_eye_plane), kMatrixTolerance);

  glout.translate_abs(0, 0, 4); // the origin is now 4 units behind the eye
  const M4 behind = view();
  glout.translate_abs_pixel(10, -5);
  // Taken as positive here, with the signs turned in the expected move: 10 pixels to the right
  // become 10 to the left.
  const double pixel = 4 * Access::DistancePerPixel();
  expect_view(T(-10 * pixel, 5 * pixel, 0) * behind, "behind the eye");
}

TEST(ViewOnScreen, PixelTurnsOfHalfTheWindowTurnByTheViewAngles) {
  start_from_turned_and_moved_view();
  const M4 start = view();
  // 240 of 480 pixels is half, and the doubling makes it one whole fovy.
  glout.rotate_abs_Viewer_pixel(480 / 2, 0);
  expect_view(Rx(fovy()) * start, "half the height turns by fovy about x");
  const M4 second = view();
  glout.rotate_abs_Viewer_pixel(0, 640 / 2);
  expect_view(Ry(fovx()) * second, "half the width turns by fovx about y");
}
