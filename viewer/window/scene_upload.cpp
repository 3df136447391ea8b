#include "window/scene_upload.h"

#include "OpenGL_lib.h"
#include "scene/scene_setup.h"
#include "scene/smooth_normals.h"

#include <new>

namespace ovra_view {

void upload_scene(Scene& scene, const DisplaySettings& display, StandInControl& stand_in) {
  Mesh& mesh = scene.mesh;
  stand_in.abandon();
  const bool smooth = display.smooth_for(scene.file_normals);
  if (smooth && display.draws_surface())
    average_normals(mesh, crease_degrees);
  ovra::glout.smoothShading(smooth);
  scene.canvas_normals = display.draws_surface() && !mesh.normals.empty();
  if (!stand_in.keeps_arrays() && display.draws_surface())
    upload_giving_arrays_up(mesh, display.mode());
  else
    upload_to_canvas(mesh, display.mode());
  const bool failed = ovra::glout.uploadFailed();
  // A live window keeps the arrays until the first frame has said whether a stand-in is due.
  if (!stand_in.uploaded(!failed) && !failed && display.draws_surface())
    mesh.release_arrays();
  if (failed)
    throw std::bad_alloc();
}

bool switch_shading(Scene& scene, DisplaySettings& display, StandInControl& stand_in) {
  display.toggle_shading(scene.file_normals);
  const bool smooth = display.smooth_for(scene.file_normals);
  ovra::glout.smoothShading(smooth);
  if (!smooth || scene.canvas_normals || !display.draws_surface())
    return false;
  // The display has already been switched, so uploading the mesh read again with it averages any
  // normals needed.
  if (scene.mesh.released())
    return true;
  upload_scene(scene, display, stand_in);
  return false;
}

float base_point_size(const Scene& scene, const Options& options) {
  return point_size_for(scene.mesh.vertex_count(), options.width, options.height);
}

} // namespace ovra_view
