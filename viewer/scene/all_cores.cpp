#include "scene/all_cores.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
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

} // namespace ovra_view
