// Work split into pieces shared out between the processor's cores: the readers of our own, and
// the passes over a big mesh's primitives that framing makes.
#pragma once

#include <cstddef>
#include <functional>

namespace ovra_view {

// Calls `piece(i)` once for each i below `pieces`, on as many threads as there are cores (at
// most `pieces`), the calling thread among them; `after_each` runs on the calling thread after
// each piece it did itself, so that it may report progress from the one thread. Threads that
// cannot be started (under a tight address-space limit) leave their share to the others.
// `piece` must not throw.
void on_all_cores(std::size_t pieces, const std::function<void(std::size_t)>& piece,
                  const std::function<void()>& after_each = {});

} // namespace ovra_view
