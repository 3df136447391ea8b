#include "window/display_settings.h"

#include "OpenGL_lib.h"
#include "window/outputs.h"

#include <algorithm>

namespace ovra_view {

namespace {

// The highlights' exponent: a moderate sheen, narrow enough to stay small on a flat face.
constexpr float shininess = 32;

} // namespace

// The balanced lights keep a bright mesh from blowing out to white, and round points read as
// points rather than as a grid of squares.
void DisplaySettings::apply_lighting_and_edges() const {
  ovra::glout.balancedLights(true, shininess);
  ovra::glout.roundPoints(true);
  ovra::glout.lighting(lit_);
  ovra::glout.edgesOverSurface(edges_);
  ovra::glout.showTextures(textures_);
}

void DisplaySettings::take_mode_of(ViewMode shown) {
  const bool surface_kept = shown == ViewMode::triangles && mode_ == ViewMode::hidden_line;
  mode_ = surface_kept ? mode_ : shown;
}

void DisplaySettings::toggle_lighting() {
  lit_ = !lit_;
  ovra::glout.lighting(lit_);
}

void DisplaySettings::toggle_hidden_line() {
  if (!draws_surface())
    return;
  mode_ = mode_ == ViewMode::triangles ? ViewMode::hidden_line : ViewMode::triangles;
  ovra::glout.hiddenLine(mode_ == ViewMode::hidden_line);
}

void DisplaySettings::toggle_edges() {
  edges_ = !edges_;
  ovra::glout.edgesOverSurface(edges_);
}

void DisplaySettings::toggle_textures() {
  textures_ = !textures_;
  ovra::glout.showTextures(textures_);
}

void DisplaySettings::apply_antialiasing() const { ovra::glout.antialias(antialias_on_ ? antialias_samples_ : 0); }

void DisplaySettings::toggle_antialias() {
  antialias_on_ = !antialias_on_;
  apply_antialiasing();
}

int DisplaySettings::supersampling() const {
  return antialias_on_ ? supersampling_side(antialias_samples_, ovra::glout.antialiasSamples()) : 1;
}

bool DisplaySettings::smooth_for(bool file_normals) const {
  return shading_ == Shading::smooth || (shading_ == Shading::automatic && file_normals);
}

void DisplaySettings::toggle_shading(bool file_normals) {
  shading_ = smooth_for(file_normals) ? Shading::flat : Shading::smooth;
}

void DisplaySettings::change_point_size(int step, int base) {
  point_step_ = std::clamp(point_step_ + step, 1 - base, 16 - base);
  ovra::glout.pointSize(static_cast<float>(base + point_step_));
}

} // namespace ovra_view
