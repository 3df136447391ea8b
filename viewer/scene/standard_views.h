// The views people reach for by name: which axis of the file is up, and the front, back, left,
// right, top, bottom and three-quarter views of the framed mesh. Plain arithmetic on the mesh
// and on model-view matrices; the window reaches a view through the canvas's own turns.
#pragma once

#include "scene/framing.h"
#include "scene/mesh.h"
#include "scene/view_pose.h"

#include <array>
#include <string>

namespace ovra_view {

enum class StandardView { front, back, left, right, top, bottom, iso };

// The view of a --view name; false for a name that is not one.
bool standard_view_named(const std::string& name, StandardView& view);

// The turn, as rotate_abs_OC(x, y, 0) gives it from the identity view, that shows the side the
// view names: the right view turns the object's +x side to the viewer, the top view its +y.
// The three-quarter view looks from the front, right and top at once.
std::array<float, 2> turn_of(StandardView view);

// The model-view matrix of the view, for a framed mesh whose box is `framed`: turned as above
// and `view_distance` in front of the eye, or farther where the box would not fit the frame
// from that side.
Matrix standard_view_matrix(StandardView view, const Box& framed, double aspect);

// Turns the mesh so that the file's axis `axis` (0 x, 1 y, 2 z), in direction `sign`, points
// up on the screen; for +Z, the file's -Y side then faces the viewer in the front view, as
// Z-up programs draw their front. +Y leaves the mesh as it is.
void turn_up_axis(Mesh& mesh, int axis, int sign);

} // namespace ovra_view
