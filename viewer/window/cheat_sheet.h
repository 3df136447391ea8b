// The cheat sheet: every key and mouse binding of the window, drawn over the picture, from the
// same table as --help's controls, so that the two never disagree.
#pragma once

#include <string>

namespace ovra_view {

class CheatSheet {
public:
  // Shows the sheet over the picture, centred in a window of this size, or hides it again.
  // Returns why it cannot be shown (the font is missing), or nothing.
  std::string toggle(int window_width, int window_height);
  bool shown() const { return shown_; }

private:
  bool shown_ = false;
};

} // namespace ovra_view
