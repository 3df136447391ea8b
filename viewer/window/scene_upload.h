// The scene's mesh handed to the canvas, in the display's mode and shading.
#pragma once

#include "window/display_settings.h"
#include "window/scene.h"
#include "window/stand_in_control.h"

namespace ovra_view {

// Uploads the scene's mesh in the display's mode, smooth where the display shades it smooth
// (normals averaged below the crease angle where the file gave none), flat otherwise. A surface
// is held by the canvas in its compact form, which draws both the filled and the hidden-line
// view, so the scene then keeps only its counts, unless the stand-in control keeps the arrays
// until the first frame. Throws bad_alloc when the canvas runs out of memory: the caller's
// arrays are copies, so the canvas releases only its own, and the viewer then ends with its one
// line instead of showing nothing.
void upload_scene(Scene& scene, const DisplaySettings& display, StandInControl& stand_in);

// K: switches the display between flat and smooth shading. A canvas that holds normals
// switches at once; a mesh without them gets averaged ones from its arrays while the scene
// holds them. Returns true when it no longer does: the file is then to be read again.
bool switch_shading(Scene& scene, DisplaySettings& display, StandInControl& stand_in);

// The size of the scene's points before + and -, for its count in a window of the options' size.
float base_point_size(const Scene& scene, const Options& options);

} // namespace ovra_view
