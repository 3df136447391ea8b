// The window's stand-ins: after the first frame of a big mesh, its arrays go to a thread that
// builds its stand-in, which the canvas then draws while the view moves; the stand-in's own
// frames may have it simplified again. StandInPolicy decides; this part does it.
#pragma once

#include "command_line/options.h"
#include "scene/mesh.h"
#include "scene/stand_in.h"
#include "window/frame_statistics.h"
#include "window/scene.h"
#include "window/stand_in_policy.h"

#include <algorithm>
#include <optional>

namespace ovra_view {

class StandInControl {
public:
  explicit StandInControl(const Options& options) : options_(options), policy_(options.lod_budget) {}

  // A window that people move builds stand-ins; others never do.
  void set_live(bool live) { live_ = live && options_.lod; }
  bool live() const { return live_; }
  // Whether a mesh's arrays are kept after its upload, for its first frame to say whether a
  // stand-in is due; else they go once the canvas holds it.
  bool keeps_arrays() const { return live_; }

  // Before another mesh goes to the canvas, which lets go of the old one's stand-in itself.
  void abandon() {
    builder_.abandon();
    held_ = false;
  }
  // A mesh went to the canvas (`uploaded` false when it ran out of memory). Returns whether
  // its arrays are to be kept until its first frame says whether a stand-in is due.
  bool uploaded(bool uploaded) { return due_ = live_ && uploaded; }

  // After the first frame of a mesh just uploaded, drawn in `mode`, before any other frame (the
  // canvas still tells how many contexts drew it): a mesh above the budget hands its arrays, as
  // drawn, to the thread that builds its stand-in; any other lets them go, as a window without
  // stand-ins does.
  void after_first_frame(Scene& scene, ViewMode mode, double frame_seconds);
  // After a frame drawn with the stand-in, which took `seconds`.
  void after_stand_in_frame(const Scene& scene, double seconds);

  // Readable once a stand-in's build has ended; -1 when none runs.
  int fd() const { return builder_.fd(); }
  // Hands a stand-in whose build has ended to the canvas. Returns whether it holds one now.
  bool take_built(const Scene& scene);
  // How a whole frame of the mesh is drawn when the view is not `moving`: giving way to input
  // in slices of about a stand-in frame (so that the hand waits no longer than that), while a
  // stand-in is held for the hand to follow; or nothing, drawn whole.
  std::optional<double> slice_at_rest(bool moving, const FrameStatistics& frames) const {
    if (!held_ || moving)
      return std::nullopt;
    return std::clamp(frames.median_seconds(true), 0.005, 0.05);
  }

private:
  void start_build(Scene& scene, ViewMode mode, std::size_t budget);

  const Options& options_;
  StandInPolicy policy_;
  StandInBuilder builder_;
  bool live_ = false; // a window that people move, with stand-ins
  bool due_ = false;  // the mesh just uploaded waits for its first frame
  bool held_ = false; // the canvas holds a stand-in of the mesh shown
  Mesh judged_;       // the stand-in, kept until its frames have been judged
};

} // namespace ovra_view
