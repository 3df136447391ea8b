// A small column-major 4x4 matrix of the tests' own, in double precision, for computing the
// view matrices that the canvas should reach without going through OpenGL.
#pragma once

#include <array>
#include <cmath>
#include <ostream>

namespace testing_support {

struct M4 {
  std::array<double, 16> m{}; // element 4 * column + row

  static M4 identity() {
    M4 r;
    for (int i = 0; i < 4; ++i)
      r.m[5 * i] = 1;
    return r;
  }
  template <class F> static M4 from(const F& values) {
    M4 r;
    for (int i = 0; i < 16; ++i)
      r.m[i] = values[i];
    return r;
  }
  double& operator()(int row, int column) { return m[4 * column + row]; }
  double operator()(int row, int column) const { return m[4 * column + row]; }
};

inline M4 operator*(const M4& a, const M4& b) {
  M4 r;
  for (int row = 0; row < 4; ++row)
    for (int column = 0; column < 4; ++column) {
      double sum = 0;
      for (int k = 0; k < 4; ++k)
        sum += a(row, k) * b(k, column);
      r(row, column) = sum;
    }
  return r;
}

inline M4 T(double x, double y, double z) {
  M4 r = M4::identity();
  r(0, 3) = x;
  r(1, 3) = y;
  r(2, 3) = z;
  return r;
}

// Right-handed rotation by `degrees` about the axis (x, y, z), normalised first.
inline M4 R(double degrees, double x, double y, double z) {
  const double length = std::sqrt(x * x + y * y + z * z);
  x /= length;
  y /= length;
  z /= length;
  const double a = degrees * 3.141592653589793 / 180.0;
  const double c = std::cos(a), s = std::sin(a), t = 1 - c;
  M4 r = M4::identity();
  r(0, 0) = t * x * x + c;
  r(0, 1) = t * x * y - s * z;
  r(0, 2) = t * x * z + s * y;
  r(1, 0) = t * x * y + s * z;
  r(1, 1) = t * y * y + c;
  r(1, 2) = t * y * z - s * x;
  r(2, 0) = t * x * z - s * y;
  r(2, 1) = t * y * z + s * x;
  r(2, 2) = t * z * z + c;
  return r;
}
inline M4 Rx(double degrees) { return R(degrees, 1, 0, 0); }
inline M4 Ry(double degrees) { return R(degrees, 0, 1, 0); }
inline M4 Rz(double degrees) { return R(degrees, 0, 0, 1); }

// The inverse of a rotation followed by a translation: the transposed rotation and -R^T t.
inline M4 rigid_inverse(const M4& a) {
  M4 r = M4::identity();
  for (int row = 0; row < 3; ++row)
    for (int column = 0; column < 3; ++column)
      r(row, column) = a(column, row);
  for (int row = 0; row < 3; ++row)
    r(row, 3) = -(r(row, 0) * a(0, 3) + r(row, 1) * a(1, 3) + r(row, 2) * a(2, 3));
  return r;
}

inline double max_abs_difference(const M4& a, const M4& b) {
  double d = 0;
  for (int i = 0; i < 16; ++i)
    d = std::max(d, std::abs(a.m[i] - b.m[i]));
  return d;
}

// The translation column: where the object origin lies in eye coordinates.
inline M4 origin_translation(const M4& v) { return T(v(0, 3), v(1, 3), v(2, 3)); }
inline M4 origin_translation_back(const M4& v) { return T(-v(0, 3), -v(1, 3), -v(2, 3)); }

inline std::ostream& operator<<(std::ostream& os, const M4& a) {
  for (int row = 0; row < 4; ++row) {
    os << (row ? "\n  " : "[ ");
    for (int column = 0; column < 4; ++column)
      os << a(row, column) << (column < 3 ? ", " : "");
  }
  return os << " ]";
}

} // namespace testing_support
