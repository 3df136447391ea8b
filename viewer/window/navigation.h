// Where the window looks from, and how people move it: drags and the wheel through the
// canvas's mouse handling, the first view and the named ones, and undo and redo of each step.
// A drag, from the first button's press to the last one's release, is one step of the
// history, and so is each wheel notch outside a drag. Views are reached through the canvas's
// own relative turn and move, never by loading a matrix behind its back.
#pragma once

#include "OpenGL_lib.h"
#include "command_line/options.h"
#include "scene/framing.h"
#include "scene/standard_views.h"
#include "scene/view_history.h"
#include "scene/view_pose.h"

#include <chrono>

namespace ovra_view {

// The canvas's model-view matrix.
Matrix modelview();

class Navigation {
public:
  // Sets the first view, which R comes back to: the mesh `view_distance` in front of the eye,
  // turned by --turn, or --camera's view.
  void place_first_view(const Options& options);

  // Applies a mouse event through the canvas. Returns whether it moved the view.
  bool apply_mouse(const ovra::event& ev);

  // Whether a drag is under way, or a run of wheel notches.
  bool moving() const { return buttons_held_ != 0 || wheel_run_; }

  // The milliseconds until a run of wheel notches counts as ended, or -1 when none is under way.
  int ms_until_wheel_rest() const;
  // Ends a run of wheel notches once none has come for a while. Returns whether it ended now.
  bool wheel_came_to_rest();

  void back_to_first_view() { change_view_to(first_view_); }
  // The named view of a mesh framed in `framed`, in a frame `aspect` wide; none mid-drag.
  void show_side(StandardView view, const Box& framed, double aspect);
  void undo() { step_through_history(&ViewHistory::undo); }
  void redo() { step_through_history(&ViewHistory::redo); }

  // For another file: its own first view and a history of its own. The view is left alone
  // when it has not moved, so that every file of a batch is drawn from the very first view's
  // matrix, as a run of its own would draw it.
  void start_afresh();

private:
  // Carries the view to `target` through the canvas's own operations, as no step of the history.
  static void carry_view_to(const Matrix& target);
  void change_view_to(const Matrix& target);
  void step_through_history(bool (ViewHistory::*step)(const Matrix&, Matrix&));

  using Clock = std::chrono::steady_clock;
  // A gap between notches longer than this ends a run of them; a person turning the wheel
  // steadily gives one notch every 20 to 100 ms.
  static constexpr std::chrono::milliseconds wheel_rest{200};

  Matrix first_view_{};
  ViewHistory history_;
  int buttons_held_ = 0; // bit b set while button b is down
  Matrix drag_start_{};
  bool wheel_run_ = false; // wheel notches come, each soon after the last
  Clock::time_point wheel_rest_at_;
};

} // namespace ovra_view
