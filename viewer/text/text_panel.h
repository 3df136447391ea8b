// Text drawn into pictures, for what the window shows over the mesh: light lines on a dark,
// translucent panel, which read on any background and any mesh. Glyphs come from FreeType and
// the DejaVu Sans Mono font that Debian packages, monospaced so that columns line up.
#pragma once

#include <string>
#include <vector>

namespace ovra_view {

// Red, green, blue and alpha bytes, `width` x `height` pixels, rows from the top.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgba;
};

// The font's file, as Debian installs it.
extern const char* const panel_font_path;

// The lines, in UTF-8, at `pixel_size`, on a panel with a margin around them. Empty, with
// `why` saying why, when the font cannot be loaded; a character the font lacks is left blank.
RgbaImage text_panel(const std::vector<std::string>& lines, int pixel_size, std::string& why);

// The largest size from `largest` down to `smallest` at which the panel of `lines` fits in
// `width` x `height` pixels; `smallest` when none fits (the panel is then cut off at the edges).
RgbaImage fitting_text_panel(const std::vector<std::string>& lines, int width, int height, int largest, int smallest,
                             std::string& why);

} // namespace ovra_view
