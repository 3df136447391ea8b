// What the viewer writes of the frames it draws: the picture for --output, and the S key's
// screenshots.
#pragma once

#include "command_line/options.h"
#include "output/png_file.h"

#include <string>

namespace ovra_view {

// The frame just captured, for --output. With --transparent it is drawn once more on a
// background that differs from the first in every channel: the mesh is opaque, so a pixel is
// the mesh's exactly where the two frames agree, and the background's where they differ.
Image frame_for_output(const Options& options);

// Draws the whole mesh, even mid-drag, and saves it as STEM-N.png in the current folder (the
// next unused N), printing its path; or reports why it cannot.
void save_screenshot(const std::string& stem);

} // namespace ovra_view
