#include "window/cheat_sheet.h"

#include "OpenGL_lib.h"
#include "command_line/options.h"
#include "text/text_panel.h"
#include "window/key_bindings.h"

#include <sstream>
#include <vector>

namespace ovra_view {

namespace {

// Over everything else the window shows.
constexpr int cheat_sheet_layer = ovra::GLcanvas::overlay_layers - 1;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

} // namespace

std::string CheatSheet::toggle(int window_width, int window_height) {
  if (shown_) {
    shown_ = false;
    ovra::glout.overlay(cheat_sheet_layer, {}, 0, 0, 0, 0);
    return {};
  }
  // The largest size that fits, down to one still legible; a smaller window cuts it off.
  constexpr int largest_size = 16, smallest_size = 9;
  std::string why;
  const RgbaImage sheet =
      fitting_text_panel(lines_of(controls_text()), window_width, window_height, largest_size, smallest_size, why);
  if (sheet.rgba.empty())
    return why;
  shown_ = ovra::glout.overlay(cheat_sheet_layer, sheet.rgba, sheet.width, sheet.height,
                               (window_width - sheet.width) / 2, (window_height - sheet.height) / 2);
  return shown_ ? std::string() : "too large for memory";
}

} // namespace ovra_view
