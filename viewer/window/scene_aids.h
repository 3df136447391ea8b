// What the window draws besides the mesh to help read it: a ground grid under the model (G,
// --grid), the file's axes as a gizmo in a corner (X, --axes), and a section plane that cuts
// away what lies beyond it (P; Shift with the wheel moves it). Owns their switches and the
// plane, and sets them on the canvas as each scene is shown and each key is pressed.
#pragma once

#include "OpenGL_lib.h"
#include "command_line/options.h"
#include "scene/framing.h"
#include "window/scene.h"

#include <array>
#include <vector>

namespace ovra_view {

// The step of the grid's lines for a model whose largest side is `size` (file units): the
// largest 1, 2 or 5 times a power of ten that is at most an eighth of it; 0 for a size that is
// not a positive finite number.
double grid_spacing(double size);

// The up direction of the framed mesh, in the canvas's coordinates: the file's up axis (--up,
// else the one the file declares, else +Y) as framing turned it. Always one axis, signed.
std::array<float, 3> framed_up(const Scene& scene, const Options& options);

// The grid's segments (x, y, z of both ends, in the canvas's coordinates) on the plane across
// `up` that touches the bottom of `box`, covering its footprint and one step more on each
// side, `step` apart, with a line through the box's centre. Empty for a step that is not
// positive.
std::vector<float> ground_grid(const Box& box, const std::array<float, 3>& up, float step);

class SceneAids {
public:
  explicit SceneAids(const Options& options) : options_(options), grid_(options.grid), axes_(options.axes) {}

  // Sets the grid, the gizmo and the plane on the canvas for a newly shown scene; the file
  // read again keeps its section plane.
  void show(const Scene& scene);
  // Another file is shown next: it starts without a section plane.
  void leave_file() { section_on_ = false; }

  void toggle_grid();
  void toggle_axes();
  // On: a plane through the centre of the model's box facing the viewer of `modelview`.
  void toggle_section(const float* modelview);

  // Takes a wheel notch while `shift` is held and the section plane is on, moving the plane;
  // returns whether the event was taken (a release of such a notch included).
  bool take_wheel(const ovra::event& ev, bool shift);

  bool section_on() const { return section_on_; }

private:
  void apply_grid() const;
  void apply_section() const;

  const Options& options_;
  bool grid_;
  bool axes_;
  std::vector<float> grid_lines_;  // the scene's, made once it is shown
  std::vector<float> file_axes_;   // the scene's
  std::array<double, 3> centre_{}; // of the framed box
  double notch_ = 0;               // how far a wheel notch moves the plane
  bool section_on_ = false;
  std::array<float, 3> normal_{0, 0, 1}; // towards the viewer who set it, unit
  double offset_ = 0;                    // of the plane from the centre, along the normal
  bool wheel_taken_ = false;             // a notch pressed with Shift, whose release is ours too
};

} // namespace ovra_view
