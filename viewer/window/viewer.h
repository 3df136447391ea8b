// The viewer's window: one mesh at a time on the canvas, drawn as the display settings say,
// moved by the navigation, and the keys of the bindings' table. Each way a mesh arrives (the
// first file, a step to another, a batch's next file, the file read again) goes through
// show(). Uses the canvas's public operations, and SDL and GL directly only for what the
// canvas does not offer: the caption, the model-view matrix to come back to, and the frame's
// pixels.
#pragma once

#include "command_line/options.h"
#include "window/display_settings.h"
#include "window/file_arrivals.h"
#include "window/frame_statistics.h"
#include "window/key_bindings.h"
#include "window/navigation.h"
#include "window/overlays.h"
#include "window/picking.h"
#include "window/scene.h"
#include "window/scene_aids.h"
#include "window/stand_in_control.h"
#include "window/trace.h"
#include "window/wait_source.h"

#include <functional>
#include <utility>
#include <vector>

namespace ovra_view {

class Viewer {
public:
  // What the window is for: people moving it (with stand-ins), a replay of their events, or
  // a picture, whose first frame is read back.
  enum class Use { window, replay, picture };

  explicit Viewer(const Options& options)
      : options_(options), display_(options_), arrivals_(options_), stand_in_(options_), overlays_(options_),
        aids_(options_) {}
  Viewer(const Viewer&) = delete;
  Viewer& operator=(const Viewer&) = delete;

  // Opens the window, shows the scene and places it, then draws the first frame. Reports the
  // times with --verbose.
  void start(Scene scene, Use use, double read_seconds);

  // Shows a readied scene in place of the one shown: the mode where the mesh allows it, and
  // lighting, edges, point size and the view as they are.
  void show(Scene scene);
  // Shows another file's scene: as show(), with the file's own first view and a history of
  // its own. A read of the old file under way is stopped.
  void show_other_file(Scene scene);

  // Draws a frame: the stand-in while the view moves and one is held, else the whole mesh.
  // Returns the time it took.
  double draw();
  // The side of the square of shifted frames that --output averages (1: the frame drawn).
  int supersampling() const { return display_.supersampling(); }
  // For the live loop: draws a frame, and then what follows a frame (a stand-in's start or
  // judging, a step's report). A whole-mesh frame while a stand-in is held gives way: it asks
  // `go_on` between slices and is abandoned when that says no, and the frame is still owed.
  // Returns whether a frame was shown.
  bool draw_live(const std::function<bool()>& go_on);

  // Applies one event as live input; false when it asks to quit. In a replay (`live` false)
  // the keys that only print, save or read do nothing.
  bool apply(const ovra::event& ev, bool live);
  // Whether the events applied since the last call may have changed the picture.
  bool take_picture_change() { return std::exchange(picture_changed_, false) || frame_owed_; }

  // The files shown next: the step keys' and the file read again.
  FileArrivals& arrivals() { return arrivals_; }
  // What the live loop waits on, and takes from, between bursts of input.
  std::vector<WaitSource> wait_sources();

  ViewState state() const { return {modelview(), display_.mode(), display_.lit()}; }
  const Scene& scene() const { return scene_; }
  const FrameStatistics& frames() const { return frames_; }

private:
  void apply_mouse(const ovra::event& ev);
  void run(Command command);
  void upload();
  bool moving() const { return navigation_.moving(); }

  const Options options_; // a copy, which the parts below refer to
  Scene scene_;
  DisplaySettings display_;
  Navigation navigation_;
  FileArrivals arrivals_;
  StandInControl stand_in_;
  FrameStatistics frames_;
  bool picture_changed_ = false; // by the events applied since the last frame
  bool frame_owed_ = false;      // the last whole frame gave way before it was shown
  bool cores_tried_ = false;     // the contexts that share out whole frames were asked for
  ModifierKeys ctrl_ = ctrl_keys();
  ModifierKeys shift_ = shift_keys(); // for picking and for moving the section plane
  Overlays overlays_;
  Picking picking_; // Shift + click's points, the double click's turning point
  SceneAids aids_;  // the grid, the axes gizmo and the section plane
};

} // namespace ovra_view
