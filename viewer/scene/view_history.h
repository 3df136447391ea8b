// Undo and redo of view changes: each step holds the view from before a change, so undoing
// carries the view back to it and redoing forward again. A new change after an undo drops
// the steps that could have been redone.
#pragma once

#include "scene/view_pose.h"

#include <vector>

namespace ovra_view {

class ViewHistory {
public:
  // A change from `before` to the current view is complete.
  void changed_from(const Matrix& before);
  // Sets `target` to the view to go back to, keeping `current` for a redo; false if none.
  bool undo(const Matrix& current, Matrix& target);
  // Sets `target` to the view an undo left; false if none.
  bool redo(const Matrix& current, Matrix& target);

private:
  std::vector<Matrix> undo_;
  std::vector<Matrix> redo_;
};

} // namespace ovra_view
