// Framing a mesh for the first view: leaving out what cannot be drawn (vertices that are not
// finite and the primitives that use them), centring the bounding box and scaling uniformly
// so that all of the mesh lies inside the first frame and its box spans most of it. Also the
// edge list for the lines view of a surface. Plain arithmetic on the arrays: no GL, no SDL.
#pragma once

#include "scene/mesh.h"

#include <array>
#include <vector>

namespace ovra_view {

// The viewer places the object origin this far in front of the eye, as the library's own
// viewing loop does, so that a wheel notch (one unit) is a sixth of the distance.
constexpr float view_distance = 6;
// The library's vertical field of view, in degrees.
constexpr double field_of_view_y = 45;
// The share of the frame's half-width or half-height that the box's widest corner reaches.
constexpr double frame_fill = 0.9;

// Rows of Rx(x) * Ry(y), the turn that rotate_abs_OC(x, y, 0) gives from the identity view.
std::array<std::array<double, 3>, 3> turn_matrix(double x_degrees, double y_degrees);

// Removes vertices with an infinite or NaN coordinate, renumbering the rest, and the
// triangles or lines that use them; says how many of each went.
Omissions drop_non_finite(Mesh& mesh);

// Removes the vertices that no triangle or line uses, renumbering the rest; returns how many
// went. They are never drawn, and framing, which fits the drawn vertices, could carry them
// anywhere, even beyond the range of a float. Points are all drawn and all kept.
std::size_t drop_unused(Mesh& mesh);

struct Box {
  std::array<double, 3> low{0, 0, 0};
  std::array<double, 3> high{0, 0, 0};
};

// The box around the vertices that are drawn: those the primitives use, or all for points.
Box drawn_box(const Mesh& mesh);

// The box around every vertex, drawn or not: the drawn box once drop_unused has run, found
// from the vertices alone.
Box vertex_box(const Mesh& mesh);

// The box around the vertices whose three coordinates are finite, as a file gives them, before
// framing leaves the others out, on every core; low above high where there is none.
Box finite_vertex_box(const Mesh& mesh);

// The uniform scale that fits the box, centred on the object origin and turned as --turn
// turns it, into a window of the given aspect (width over height) at `view_distance`.
double fit_scale(const Box& box, double turn_x, double turn_y, double aspect);

// A mesh that is flat across x or y (a drawing or a floor plan) would be seen edge-on, as
// nothing, from the first view along -z: turns it a quarter about y or x so that its flat
// side faces the viewer. Returns the axis that was flat (0 or 1), or -1 when nothing turned.
int face_flat_side(Mesh& mesh);

// A mesh more than this many times deeper (along z) than both its width and its height is
// laid across the screen for the first view.
constexpr double depth_across_ratio = 4;

// A mesh long along z (a row of parts, a rod) would be seen end-on from the first view along
// -z, as a small blot with the rest hidden behind its nearest part: turns it a quarter about y
// so that its length runs across the screen. Returns whether it turned.
bool lay_depth_across(Mesh& mesh);

// Centres the drawn box on the origin and scales the mesh by fit_scale.
void frame_mesh(Mesh& mesh, double turn_x, double turn_y, double aspect);

// The first view's framing of a mesh every vertex of which is drawn (drop_unused has run):
// face_flat_side, else lay_depth_across, then frame_mesh, from one box of its vertices.
void frame_first_view(Mesh& mesh, double turn_x, double turn_y, double aspect);

// The share of the frame's half-width or half-height that --fill lets the mesh reach.
constexpr double fill_share = 0.96;

// Moves the mesh as a camera moving nearer (or farther) and sideways would, so that under
// `view` (a rigid model-view matrix, column-major, in a window of the given aspect) every
// vertex lies within `share` of the frame's half-width and half-height and the mesh reaches
// that bound on two opposite sides, across or up and down. On the other axis it gets equal
// room on both sides in world units, which perspective makes only roughly centred on screen.
// Its nearest vertex stays at least half a unit in front of the eye. For thumbnails, which
// want the mesh, not a margin around its box.
void fill_frame(Mesh& mesh, const std::array<float, 16>& view, double aspect, double share = fill_share);

// Whether any triangle has an area, so that filling the triangles draws something.
bool any_face_with_area(const Mesh& mesh);

// For each vertex, the number of the first vertex, in sorted order, at the same position: corners
// at one position count as one vertex, as files without shared vertices repeat each corner.
std::vector<unsigned> same_position(const Mesh& mesh);

// Every edge of the triangles once, as pairs of vertex numbers. Corners at the same position
// count as one vertex, since files without shared vertices repeat each corner per triangle.
std::vector<unsigned int> surface_edges(const Mesh& mesh);

} // namespace ovra_view
