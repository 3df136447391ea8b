/*
 * Two stacks, newest at the back: undo and redo each pop one and push the current view onto the
 * other.
 */
#include "scene/view_history.h"

namespace ovra_view {

void ViewHistory::changed_from(const Matrix& before) {
  undo_.push_back(before);
  redo_.clear();
}

bool ViewHistory::undo(const Matrix& current, Matrix& target) {
  if (undo_.empty())
    return false;
  // Written before `current` is pushed, so they must be different objects.
  target = undo_.back();
  undo_.pop_back();
  redo_.push_back(current);
  return true;
}

bool ViewHistory::redo(const Matrix& current, Matrix& target) {
  if (redo_.empty())
    return false;
  target = redo_.back();
  redo_.pop_back();
  undo_.push_back(current);
  return true;
}

} // namespace ovra_view
