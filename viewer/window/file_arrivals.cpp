#include "window/file_arrivals.h"

#include <utility>

namespace ovra_view {

void FileArrivals::enforce_budgets() {
  reloading_.enforce_budget();
  if (stepping_)
    stepping_->enforce_budget();
}

std::vector<WaitSource> FileArrivals::wait_sources(const Scene& shown, std::function<void(Scene)> show,
                                                   std::function<void(Scene)> show_other) {
  // A reading process nobody waits on yet is looked at twice a second, for its budgets.
  constexpr int budget_check_ms = 500;
  auto while_reading = [this] { return reading() ? budget_check_ms : -1; };
  auto none = [] { return -1; };
  return {
      {[this] { return reloading_.watch_fd(); }, none,
       [this, &shown] {
         if (reloading_.saved())
           read_again(shown.path);
         return false; // until the read has ended
       }},
      {[this] { return reloading_.fd(); }, while_reading,
       [this, &shown, show] { return reloading_.show_finished(options_, shown, show); }},
      {[this] { return stepping_ ? stepping_->fd() : -1; }, while_reading,
       [this, show_other] { return stepping_ && stepping_->show_finished_step(show_other); }},
  };
}

} // namespace ovra_view
