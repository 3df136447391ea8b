// What the window writes over the picture: the cheat sheet (H, F1 or ?), and, each on a key and
// in --overlay, the file's name and its place among several (N), its counts, the size of its
// box in the file's units and the file's own metadata (M), and the time of the last frames (Z).
// Drawn in pictures too, since the canvas draws them over every frame.
#pragma once

#include "command_line/options.h"
#include "window/cheat_sheet.h"
#include "window/frame_statistics.h"
#include "window/key_bindings.h"
#include "window/scene.h"

#include <string>
#include <vector>

namespace ovra_view {

class Overlays {
public:
  explicit Overlays(const Options& options)
      : chosen_(options.overlays), window_width_(options.width), window_height_(options.height) {}

  // Runs a command of theirs: the cheat sheet on or off (and printed), or one of the overlays
  // on or off, shown at once for the scene and frames given. False for any other command.
  bool run(Command command, const Scene& scene, const FrameStatistics& frames);
  // Whether the frames' times are shown, which change with every frame.
  bool shows_frame_times() const { return chosen_.fps; }

  // Writes those chosen for the scene shown and the frames drawn so far into the canvas's
  // layers, and takes the others away. Says why with a note when they cannot be drawn (the font
  // is missing).
  void update(const Scene& scene, const FrameStatistics& frames) const;
  // The same for the frames' times alone, which change after every frame.
  void update_frame_times(const FrameStatistics& frames) const;

private:
  void toggle(bool OverlayChoice::*which) { chosen_.*which = !(chosen_.*which); }

  OverlayChoice chosen_;
  CheatSheet cheat_sheet_;
  int window_width_;
  int window_height_;
};

// The lines each overlay shows.
std::vector<std::string> name_lines(const Scene& scene);
std::vector<std::string> info_lines(const Scene& scene);
std::vector<std::string> frame_time_lines(const FrameStatistics& frames);

} // namespace ovra_view
