#include "scene/all_cores.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <sys/mman.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace ovra_view {

void on_all_cores(std::size_t pieces, const std::function<void(std::size_t)>& piece,
                  const std::function<void()>& after_each) {
  std::atomic<std::size_t> next{0};
  auto work = [&](bool calling) {
    for (std::size_t i; (i = next.fetch_add(1)) < pieces;) {
      piece(i);
      if (calling && after_each)
        after_each();
    }
  };
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::thread> helpers;
  for (std::size_t t = 1; t < std::min<std::size_t>({cores, pieces, 32}); ++t) {
    try {
      helpers.emplace_back(work, false);
    } catch (const std::system_error&) {
      break; // no room for another thread: those started and this one share the rest
    }
  }
  work(true);
  for (std::thread& helper : helpers)
    helper.join();
}

namespace {

// Asks for the whole 2 MB pages between `first` and `end` to be huge pages, faulted in 2 MB at
// a time: taking the arrays of 1e8 triangles took 0.25 s less so, and 1e7 to a PNG 0.05 s less,
// the peak memory the same. A window's malloc asks for them already; a kernel that gives
// huge pages to no one ignores it.
void ask_for_huge_pages(std::uintptr_t first, std::uintptr_t end) {
  constexpr std::uintptr_t huge = 2u << 20;
  const std::uintptr_t from = (first + huge - 1) / huge * huge, to = end / huge * huge;
  if (to > from)
    madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

} // namespace

void make_present_on_all_cores(void* data, std::size_t bytes) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + page - 1) / page * page, end = (start + bytes) / page * page;
  constexpr std::size_t piece = 8u << 20;
  if (end <= first || end - first < 2 * piece)
    return;
  ask_for_huge_pages(first, end);
  std::atomic<bool> refused{false};
  on_all_cores((end - first + piece - 1) / piece, [&](std::size_t i) {
    const std::uintptr_t from = first + i * piece, to = std::min<std::uintptr_t>(end, from + piece);
    if (!refused && madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE) != 0)
      refused = true;
  });
}

} // namespace ovra_view
