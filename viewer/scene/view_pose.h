// Carrying the canvas's view from one rigid pose to another through its public operations.
// The canvas keeps the view's inverse beside the model-view matrix, so a view is restored by
// moving it, never by loading a matrix behind the canvas's back: a translate_rel followed by a
// rotate_rel_OC multiplies T * Rx * Ry * Rz onto the current matrix, which can be any rigid
// change, namely current^-1 * target.
#pragma once

#include <array>

namespace ovra_view {

using Matrix = std::array<float, 16>; // column-major, as OpenGL keeps it

struct RelativeMove {
  float translate[3]; // for translate_rel, applied first
  float rotate[3];    // degrees for rotate_rel_OC, applied second
};

RelativeMove move_between(const Matrix& current, const Matrix& target);

} // namespace ovra_view
