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

// Makes the pages of fresh storage present, a piece on each core, asking for huge pages where
// they fit. The first touch of fresh memory costs a page fault per page, and faults taken on
// one thread are what copying a big mesh out of the reading process costs most: on all cores
// they take a fraction of that. Storage under 16 MB is left to come as it is touched, as are
// the pages of a kernel that cannot populate (before Linux 5.14).
void make_present_on_all_cores(void* data, std::size_t bytes);

} // namespace ovra_view
