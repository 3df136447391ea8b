#include "scene/standard_views.h"

#include <algorithm>
#include <cmath>

namespace ovra_view {

namespace {

// The turn about x that tilts the top toward the viewer until the cube's diagonal points at
// the eye: atan(1 / sqrt(2)).
constexpr float iso_tilt = 35.26439f;

} // namespace

bool standard_view_named(const std::string& name, StandardView& view) {
  const std::pair<const char*, StandardView> names[] = {
      {"front", StandardView::front}, {"back", StandardView::back}, {"left", StandardView::left},
      {"right", StandardView::right}, {"top", StandardView::top},   {"bottom", StandardView::bottom},
      {"iso", StandardView::iso}};
  for (const auto& [text, v] : names)
    if (name == text) {
      view = v;
      return true;
    }
  return false;
}

std::array<float, 2> turn_of(StandardView view) {
  switch (view) {
  case StandardView::front: break;
  case StandardView::back: return {0, 180};
  case StandardView::left: return {0, 90};
  case StandardView::right: return {0, -90};
  case StandardView::top: return {90, 0};
  case StandardView::bottom: return {-90, 0};
  case StandardView::iso: return {iso_tilt, -45};
  }
  return {0, 0};
}

Matrix standard_view_matrix(StandardView view, const Box& framed, double aspect) {
  const std::array<float, 2> turn = turn_of(view);
  const auto r = turn_matrix(turn[0], turn[1]);
  // Seen from `d` instead of view_distance, the mesh looks as if scaled by view_distance / d,
  // so it fits once that is at most the scale that fits it from this side.
  const double fits = fit_scale(framed, turn[0], turn[1], aspect);
  const double distance = view_distance / std::min(1.0, fits);
  Matrix m{};
  for (int row = 0; row < 3; ++row)
    for (int column = 0; column < 3; ++column)
      m[static_cast<std::size_t>(4 * column + row)] =
          static_cast<float>(r[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)]);
  m[14] = static_cast<float>(-distance);
  m[15] = 1;
  return m;
}

void turn_up_axis(Mesh& mesh, int axis, int sign) {
  if (axis == 1 && sign > 0)
    return;
  // The normals turn with the vertices, the placement records the turn.
  for (std::vector<float>* array : {&mesh.vertices, &mesh.normals})
    for (std::size_t i = 0; i + 3 <= array->size(); i += 3) {
      float* p = &(*array)[i];
      const float x = p[0], y = p[1], z = p[2];
      // Each is a rotation, so that faces keep their winding, taking the named axis to +y.
      if (axis == 1) { // -Y: half a turn about z
        p[0] = -x;
        p[1] = -y;
      } else if (axis == 2) { // +Z: a quarter about x, -Y to the viewer; -Z: the other way
        p[1] = sign > 0 ? z : -z;
        p[2] = sign > 0 ? -y : y;
      } else { // +X: a quarter about z; -X: the other way
        p[0] = sign > 0 ? -y : y;
        p[1] = sign > 0 ? x : -x;
      }
    }
  const double s = sign > 0 ? 1 : -1;
  if (axis == 1)
    mesh.placement.turned({{{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}}});
  else if (axis == 2)
    mesh.placement.turned({{{1, 0, 0}, {0, 0, s}, {0, -s, 0}}});
  else
    mesh.placement.turned({{{0, -s, 0}, {s, 0, 0}, {0, 0, 1}}});
}

} // namespace ovra_view
