// How the window draws the mesh, whichever mesh it is: the draw mode, lighting, edges over the
// surface, flat or smooth shading and the points' size, kept on the canvas as they change.
#pragma once

#include "command_line/options.h"

namespace ovra_view {

class DisplaySettings {
public:
  // Lighting and edges as the options start them; the mode is the first mesh's (take_mode_of).
  explicit DisplaySettings(const Options& options)
      : lit_(!options.unlit), edges_(options.edges), shading_(options.shading), antialias_on_(options.antialias > 1),
        antialias_samples_(options.antialias > 1 ? options.antialias : usual_antialias), textures_(options.textures) {}

  // Sets the lights, round points, lighting and edges on the canvas, for its first mesh.
  void apply_lighting_and_edges() const;

  ViewMode mode() const { return mode_; }
  bool lit() const { return lit_; }
  bool draws_surface() const { return mode_ == ViewMode::triangles || mode_ == ViewMode::hidden_line; }

  // The mode a mesh newly shown is drawn in: its own, but a surface keeps the hidden-line
  // view when that is the one shown.
  void take_mode_of(ViewMode shown);

  void toggle_lighting();
  // Between filled triangles and the hidden-line view; nothing for points and lines.
  void toggle_hidden_line();
  void toggle_edges();
  // T: materials' textures drawn or not, as --no-textures starts it.
  void toggle_textures();

  // Sets anti-aliasing on the canvas as the options start it, or as the A key left it.
  void apply_antialiasing() const;
  // Between the samples asked for (usual_antialias when the options asked for none) and none.
  void toggle_antialias();
  // The side of the square of shifted frames a picture averages, to make up the samples asked
  // for where the canvas draws fewer; 1 when it draws enough, or anti-aliasing is off.
  int supersampling() const;
  // Whether a surface is shaded smooth, for a file that gives normals (`file_normals`) or not:
  // as --shading says, `auto` following the file, until K chooses.
  bool smooth_for(bool file_normals) const;
  // K: the other of flat and smooth than the one the file shown is drawn with, from now on.
  void toggle_shading(bool file_normals);

  // Points grow or shrink a pixel at a time from `base`, the size the cloud's density gives,
  // from 1 to 16 pixels.
  void change_point_size(int step, int base);
  // The points' size for a mesh whose density gives `base`.
  float point_size(float base) const { return base + static_cast<float>(point_step_); }

private:
  ViewMode mode_ = ViewMode::automatic;
  bool lit_;
  bool edges_;         // edges over the filled surface
  Shading shading_;    // --shading, then K's choice
  int point_step_ = 0; // pixels added to the points' size by + and -
  bool antialias_on_;
  int antialias_samples_; // samples a pixel while on
  bool textures_;
};

} // namespace ovra_view
