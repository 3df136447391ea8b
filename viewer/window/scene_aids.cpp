#include "window/scene_aids.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace ovra_view {

namespace {

constexpr int gizmo_pixels = 96;
// The grid's lines are an eighth of the model's largest side apart, or less, to a round step.
constexpr double grid_lines_across = 8;
// A wheel notch moves the section plane by this share of the model's largest side.
constexpr double section_notch_share = 1.0 / 40;
// The grid is faint, so that it never hides the model: white on a dark background, black on
// a light one, at this opacity.
constexpr float grid_opacity = 0.35f;

double largest_side(const Box& box) {
  return std::max({box.high[0] - box.low[0], box.high[1] - box.low[1], box.high[2] - box.low[2]});
}

// The axis index of a signed axis direction, and whether it points the positive way.
std::size_t axis_of(const std::array<float, 3>& up) {
  std::size_t axis = 0;
  for (std::size_t k = 1; k < 3; ++k)
    if (std::fabs(up[k]) > std::fabs(up[axis]))
      axis = k;
  return axis;
}

void add_segment(std::vector<float>& segments, const std::array<float, 3>& from, const std::array<float, 3>& to) {
  segments.insert(segments.end(), from.begin(), from.end());
  segments.insert(segments.end(), to.begin(), to.end());
}

} // namespace

double grid_spacing(double size) {
  if (!std::isfinite(size) || size <= 0)
    return 0;
  const double most = size / grid_lines_across;
  const double decade = std::pow(10.0, std::floor(std::log10(most)));
  for (double step : {5.0, 2.0, 1.0})
    if (step * decade <= most * (1 + 1e-9))
      return step * decade;
  return decade / 2; // `most` just under a power of ten, by rounding
}

std::array<float, 3> framed_up(const Scene& scene, const Options& options) {
  // The same choice as the framing's: the file's own up axis unless --up names one.
  const bool file_up = !options.up_given && scene.mesh.file_up_axis >= 0;
  const int axis = file_up ? scene.mesh.file_up_axis : options.up_axis;
  const int sign = file_up ? scene.mesh.file_up_sign : options.up_sign;
  const std::vector<float> axes = scene.mesh.placement.file_axes();
  std::array<float, 3> up{};
  for (std::size_t k = 0; k < 3; ++k)
    up[k] = static_cast<float>(sign) * axes[3 * static_cast<std::size_t>(axis) + k];
  return up;
}

std::vector<float> ground_grid(const Box& box, const std::array<float, 3>& up, float step) {
  std::vector<float> segments;
  if (!(step > 0))
    return segments;
  const std::size_t a = axis_of(up), u = (a + 1) % 3, v = (a + 2) % 3;
  const float floor = static_cast<float>(up[a] > 0 ? box.low[a] : box.high[a]);
  const double centre_u = (box.low[u] + box.high[u]) / 2, centre_v = (box.low[v] + box.high[v]) / 2;
  const double half = std::max(box.high[u] - box.low[u], box.high[v] - box.low[v]) / 2;
  const int steps = static_cast<int>(std::ceil(half / step)) + 1; // each side of the centre
  const float reach = static_cast<float>(steps) * step;
  for (int i = -steps; i <= steps; ++i) {
    std::array<float, 3> from{}, to{};
    from[a] = to[a] = floor;
    // A line across v at u = centre + i steps, and one across u at v = centre + i steps.
    from[u] = to[u] = static_cast<float>(centre_u) + static_cast<float>(i) * step;
    from[v] = static_cast<float>(centre_v) - reach;
    to[v] = static_cast<float>(centre_v) + reach;
    add_segment(segments, from, to);
    from[v] = to[v] = static_cast<float>(centre_v) + static_cast<float>(i) * step;
    from[u] = static_cast<float>(centre_u) - reach;
    to[u] = static_cast<float>(centre_u) + reach;
    add_segment(segments, from, to);
  }
  return segments;
}

void SceneAids::show(const Scene& scene) {
  const double file_side = std::max({scene.file_size[0], scene.file_size[1], scene.file_size[2]});
  const double framed_side = largest_side(scene.framed_box);
  // Framing scales uniformly, so one ratio of the largest sides takes file units to the canvas's.
  const double scale = file_side > 0 ? framed_side / file_side : 0;
  grid_lines_ =
      ground_grid(scene.framed_box, framed_up(scene, options_), static_cast<float>(grid_spacing(file_side) * scale));
  file_axes_ = scene.mesh.placement.file_axes();
  for (std::size_t k = 0; k < 3; ++k)
    centre_[k] = (scene.framed_box.low[k] + scene.framed_box.high[k]) / 2;
  notch_ = framed_side * section_notch_share;
  apply_grid();
  ovra::glout.axesGizmo(axes_, file_axes_, gizmo_pixels);
  apply_section();
}

void SceneAids::toggle_grid() {
  grid_ = !grid_;
  apply_grid();
}

void SceneAids::toggle_axes() {
  axes_ = !axes_;
  ovra::glout.axesGizmo(axes_, file_axes_, gizmo_pixels);
}

void SceneAids::toggle_section(const float* modelview) {
  section_on_ = !section_on_;
  if (section_on_) {
    // The eye's z axis in the model's coordinates, the third row of the view's turn: the
    // direction from the model towards the viewer.
    normal_ = {modelview[2], modelview[6], modelview[10]};
    const float length = std::sqrt(normal_[0] * normal_[0] + normal_[1] * normal_[1] + normal_[2] * normal_[2]);
    for (float& n : normal_)
      n = length > 0 ? n / length : 0;
    offset_ = 0;
  }
  apply_section();
}

bool SceneAids::take_wheel(const ovra::event& ev, bool shift) {
  const int button = std::abs(ev.button);
  if (ev.type != ovra::ev_mouse || (button != ovra::btn_wheelup && button != ovra::btn_wheeldown))
    return false;
  if (ev.button < 0) // the notch's release goes where its press went
    return std::exchange(wheel_taken_, false);
  wheel_taken_ = section_on_ && shift;
  if (!wheel_taken_)
    return false;
  // Up moves the plane towards the viewer, cutting more away, as it moves the model nearer.
  offset_ += ev.button == ovra::btn_wheelup ? notch_ : -notch_;
  apply_section();
  return true;
}

void SceneAids::apply_grid() const {
  const float light = options_.background[0] + options_.background[1] + options_.background[2] > 1.5f ? 0.0f : 1.0f;
  ovra::glout.guideLines(grid_ ? grid_lines_ : std::vector<float>{}, light, light, light, grid_opacity);
}

void SceneAids::apply_section() const {
  // Kept: n . (p - centre) >= offset, the side towards the viewer who set it.
  const double d = -(normal_[0] * centre_[0] + normal_[1] * centre_[1] + normal_[2] * centre_[2]) - offset_;
  ovra::glout.sectionPlane(section_on_, normal_[0], normal_[1], normal_[2], static_cast<float>(d));
}

} // namespace ovra_view
