// What the viewer writes of the frames it draws: the picture for --output, and the S key's
// screenshots.
#pragma once

#include "command_line/options.h"
#include "output/png_file.h"

#include <string>

namespace ovra_view {

// The frame just captured, for --output; with `supersampling` above 1, the mean of that many
// squared frames drawn afresh, each shifted within the pixel. With --transparent it is drawn
// once more on a background that differs from the first in every channel: a pixel the mesh
// covers is the same in both, one it leaves bare is each background's, and one it covers in
// part lies between in proportion, which gives its alpha.
Image frame_for_output(const Options& options, int supersampling = 1);

// The side of the square of shifted frames that make up the samples a pixel asked for, of
// which each frame draws `samples_drawn` (0: one): 1 when each frame draws enough.
int supersampling_side(int samples_asked, int samples_drawn);

// Draws the whole mesh, even mid-drag, and saves it as STEM-N.png in the current folder (the
// next unused N), printing its path; or reports why it cannot.
void save_screenshot(const std::string& stem);

} // namespace ovra_view
