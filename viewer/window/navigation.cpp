/*
 * Passes mouse events to the canvas and compares the model-view matrix before and after, which
 * tells whether the view moved and what the history must record. Jumps to a given matrix all end
 * in carry_view_to, which applies the difference as relative moves; change_view_to also records a
 * step. place_first_view has to run first, since returning to the first view uses the matrix it
 * stores.
 */
#include "window/navigation.h"

#include <GL/gl.h>

#include <algorithm>

namespace ovra_view {

Matrix modelview() {
  Matrix m{};
  glGetFloatv(GL_MODELVIEW_MATRIX, m.data());
  return m;
}

namespace {

bool is_drag_button(int button) {
  return button == ovra::btn_left || button == ovra::btn_middle || button == ovra::btn_right;
}

} // namespace

void Navigation::place_first_view(const Options& options) {
  ovra::glout.translate_abs(0, 0, -view_distance);
  ovra::glout.rotate_abs_OC(options.turn_x, options.turn_y, 0);
  if (options.has_camera)
    carry_view_to(options.camera);
  first_view_ = modelview();
}

bool Navigation::apply_mouse(const ovra::event& ev) {
  const bool wheel = ev.button == ovra::btn_wheelup || ev.button == ovra::btn_wheeldown;
  const Matrix before = modelview();
  if (is_drag_button(ev.button)) {
    // Pressing a second button mid-drag keeps the first start, so the whole drag stays one step.
    if (buttons_held_ == 0)
      drag_start_ = before;
    buttons_held_ |= 1 << ev.button;
  }
  ovra::glout.mouseEventHandler(ev);
  if (wheel && buttons_held_ == 0)
    history_.changed_from(before);
  if (wheel && ev.button > 0) {
    wheel_run_ = true;
    wheel_rest_at_ = Clock::now() + wheel_rest;
  }
  // Releases carry the negated button number. One whose press never came here has no bit set and
  // ends nothing.
  if (ev.button < 0 && is_drag_button(-ev.button) && (buttons_held_ & (1 << -ev.button))) {
    buttons_held_ &= ~(1 << -ev.button);
    if (buttons_held_ == 0 && modelview() != drag_start_)
      history_.changed_from(drag_start_);
  }
  return modelview() != before;
}

int Navigation::ms_until_wheel_rest() const {
  if (!wheel_run_)
    return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(wheel_rest_at_ - Clock::now()).count();
  // The cast drops fractions, so 1 is added: 7.6 ms left gives 8, and the wait does not end early.
  // An overdue rest gives 1, distinct from the -1 of no run.
  return static_cast<int>(std::max<long long>(left, 0) + 1);
}

bool Navigation::wheel_came_to_rest() {
  if (!wheel_run_ || Clock::now() < wheel_rest_at_)
    return false;
  wheel_run_ = false;
  return true;
}

void Navigation::show_side(StandardView view, const Box& framed, double aspect) {
  if (buttons_held_ == 0)
    change_view_to(standard_view_matrix(view, framed, aspect));
}

void Navigation::start_afresh() {
  if (modelview() != first_view_)
    carry_view_to(first_view_);
  history_ = ViewHistory{};
}

void Navigation::carry_view_to(const Matrix& target) {
  const RelativeMove move = move_between(modelview(), target);
  ovra::glout.translate_rel(move.translate[0], move.translate[1], move.translate[2]);
  ovra::glout.rotate_rel_OC(move.rotate[0], move.rotate[1], move.rotate[2]);
}

void Navigation::change_view_to(const Matrix& target) {
  const Matrix before = modelview();
  carry_view_to(target);
  history_.changed_from(before);
}

void Navigation::step_through_history(bool (ViewHistory::*step)(const Matrix&, Matrix&)) {
  if (buttons_held_ != 0)
    return; // the drag in progress is not a step yet
  Matrix target{};
  if ((history_.*step)(modelview(), target))
    carry_view_to(target);
}

} // namespace ovra_view
