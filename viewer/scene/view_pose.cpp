#include "scene/view_pose.h"

#include <cmath>

namespace ovra_view {

namespace {

constexpr double pi = 3.141592653589793;

using Matrix4d = std::array<double, 16>; // column-major

double at(const Matrix4d& m, int row, int column) { return m[4 * column + row]; }

// The inverse of a rigid transform R, t: R transposed, and -R^T t.
Matrix4d rigid_inverse(const Matrix& m) {
  Matrix4d inverse{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      inverse[4 * c + r] = m[4 * r + c];
  for (int r = 0; r < 3; ++r)
    inverse[12 + r] = -(inverse[r] * m[12] + inverse[4 + r] * m[13] + inverse[8 + r] * m[14]);
  inverse[15] = 1;
  return inverse;
}

Matrix4d multiply(const Matrix4d& a, const Matrix& b) {
  Matrix4d product{};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      double sum = 0;
      for (int k = 0; k < 4; ++k)
        sum += at(a, r, k) * b[4 * c + k];
      product[4 * c + r] = sum;
    }
  return product;
}

float degrees(double radians) { return static_cast<float>(radians * 180 / pi); }

} // namespace

RelativeMove move_between(const Matrix& current, const Matrix& target) {
  const Matrix4d x = multiply(rigid_inverse(current), target);
  RelativeMove move{};
  for (int r = 0; r < 3; ++r)
    move.translate[r] = static_cast<float>(at(x, r, 3));
  // Rx(a) Ry(b) Rz(c) has sin b at (0, 2), -sin a cos b at (1, 2), cos a cos b at (2, 2),
  // -cos b sin c at (0, 1) and cos b cos c at (0, 0).
  const double cb = std::hypot(at(x, 0, 0), at(x, 0, 1));
  const double b = std::atan2(at(x, 0, 2), cb);
  double a = 0, c = 0;
  if (cb > 1e-3) {
    a = std::atan2(-at(x, 1, 2), at(x, 2, 2));
    c = std::atan2(-at(x, 0, 1), at(x, 0, 0));
  } else {
    // Nearly straight along y: then only a + c (or a - c) matters, to within cos b squared, so
    // all of it goes into a, which the float matrix gives far more exactly than a and c apart.
    a = std::atan2(at(x, 2, 1), at(x, 1, 1));
  }
  move.rotate[0] = degrees(a);
  move.rotate[1] = degrees(b);
  move.rotate[2] = degrees(c);
  return move;
}

} // namespace ovra_view
