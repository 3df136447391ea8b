// Something the live loop waits on besides the X connection, so that a new source is one entry
// in a list.
#pragma once

#include <functional>

namespace ovra_view {

// A descriptor that becomes readable (-1 for none), a time it is due in (-1 for none), and what
// to do when the loop wakes: take what came, and say whether the picture needs drawing again.
struct WaitSource {
  std::function<int()> fd;
  std::function<int()> timeout_ms;
  std::function<bool()> poll;
};

} // namespace ovra_view
