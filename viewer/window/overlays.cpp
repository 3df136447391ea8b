/*
 * Builds lines of text from the scene and the frame statistics, draws them as panels and puts each
 * in a canvas layer of its own. A key's command flips a choice and then rewrites the layers
 * through update, while update_frame_times rewrites just the one that changes with every frame.
 * place returns an empty string when it succeeds or hides a panel, otherwise the reason; update
 * stops at the first reason, so a missing font gives one note and not three.
 */
#include "window/overlays.h"

#include "OpenGL_lib.h"
#include "messages/report.h"
#include "text/text_panel.h"

#include <cstdio>
#include <iostream>

namespace ovra_view {

namespace {

// The canvas's layers: the cheat sheet takes the top one, over these.
enum Layer { name_layer = 0, info_layer = 1, frame_time_layer = 2 };

constexpr int text_size = 13;
constexpr int edge_gap = 6; // between a panel and the window's edge

enum class Corner { top_left, top_right, bottom_left };

// Draws `lines` in a corner of the window, or takes the layer's panel away when `shown` is false.
std::string place(Layer layer, bool shown, const std::vector<std::string>& lines, Corner corner, int width,
                  int height) {
  // Hiding comes before any text is drawn, so it works without a font too.
  if (!shown) {
    ovra::glout.overlay(layer, {}, 0, 0, 0, 0);
    return {};
  }
  std::string why;
  const RgbaImage panel = text_panel(lines, text_size, why);
  if (panel.rgba.empty())
    return why;
  // Positions count from the window's top left: in a window 800 wide, a panel 150 wide at the top
  // right starts at 800 - 150 - 6 = 644.
  const int x = corner == Corner::top_right ? width - panel.width - edge_gap : edge_gap;
  const int y = corner == Corner::bottom_left ? height - panel.height - edge_gap : edge_gap;
  return ovra::glout.overlay(layer, panel.rgba, panel.width, panel.height, x, y) ? std::string()
                                                                                 : "too large for memory";
}

std::string milliseconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f ms", seconds * 1000);
  return text;
}

} // namespace

std::vector<std::string> name_lines(const Scene& scene) {
  return {scene.position.empty() ? scene.name : scene.name + " " + scene.position};
}

std::vector<std::string> info_lines(const Scene& scene) {
  const Mesh& mesh = scene.mesh;
  char size[96];
  // Four significant digits, so a side of 1234.56 reads 1235.
  std::snprintf(size, sizeof size, "box %.4g x %.4g x %.4g", scene.file_size[0], scene.file_size[1],
                scene.file_size[2]);
  std::vector<std::string> lines = {grouped(mesh.primitive_count()) + " " + primitive_name(mesh.primitive),
                                    grouped(mesh.vertex_count()) + " vertices", size};
  lines.insert(lines.end(), mesh.file_metadata.begin(), mesh.file_metadata.end()); // the file's own
  return lines;
}

std::vector<std::string> frame_time_lines(const FrameStatistics& frames) {
  std::vector<std::string> lines;
  for (const bool stand_in : {false, true}) {
    constexpr std::size_t recent_frames = 30;
    const double seconds = frames.recent_median_seconds(stand_in, recent_frames);
    // Skipping a median of zero also keeps 1 / seconds finite. A median of 0.0125 gives "12.5 ms,
    // 80 a second".
    if (seconds <= 0)
      continue;
    char rate[32];
    std::snprintf(rate, sizeof rate, ", %.0f a second", 1 / seconds);
    lines.push_back(std::string(stand_in ? "stand-in " : "frame ") + milliseconds(seconds) + rate);
  }
  if (lines.empty())
    lines.push_back("frame: none drawn yet");
  return lines;
}

void Overlays::update(const Scene& scene, const FrameStatistics& frames) const {
  const int w = window_width_, h = window_height_;
  std::string why = place(name_layer, chosen_.name, name_lines(scene), Corner::top_left, w, h);
  if (why.empty())
    why = place(info_layer, chosen_.info, info_lines(scene), Corner::top_right, w, h);
  if (!why.empty())
    note("the overlays cannot be shown: " + why);
  else
    update_frame_times(frames);
}

void Overlays::update_frame_times(const FrameStatistics& frames) const {
  const std::string why = place(frame_time_layer, chosen_.fps, frame_time_lines(frames), Corner::bottom_left,
                                window_width_, window_height_);
  if (!why.empty())
    note("the overlays cannot be shown: " + why);
}

bool Overlays::run(Command command, const Scene& scene, const FrameStatistics& frames) {
  switch (command) {
  case Command::cheat_sheet:
    // Printed on every press, whether the sheet goes on or off, and before the toggle, so the keys
    // can be read even if the panel fails.
    std::cout << controls_text() << std::flush;
    if (const std::string why = cheat_sheet_.toggle(window_width_, window_height_); !why.empty())
      note("the cheat sheet cannot be shown: " + why);
    return true;
  case Command::name_overlay: toggle(&OverlayChoice::name); break;
  case Command::info_overlay: toggle(&OverlayChoice::info); break;
  case Command::frame_time_overlay: toggle(&OverlayChoice::fps); break;
  // Returns before update, so a command that belongs elsewhere leaves the layers alone.
  default: return false;
  }
  update(scene, frames);
  return true;
}

} // namespace ovra_view
