#include "window/stand_in_policy.h"

#include "scene/stand_in.h"

#include <algorithm>

namespace ovra_view {

std::size_t StandInPolicy::first_budget(std::size_t count, double first_frame_seconds) {
  earlier_count_ = 0;
  earlier_seconds_ = 0;
  refinements_ = given_budget_ > 0 ? most_refinements : 0; // a budget given is kept
  return given_budget_ > 0 ? given_budget_ : measured_budget(count, first_frame_seconds);
}

bool StandInPolicy::judge_stand_in(std::size_t count) {
  times_.clear();
  frames_seen_ = 0;
  judged_count_ = refinements_ < most_refinements ? count : 0;
  return judging();
}

std::optional<Refinement> StandInPolicy::after_frame(double seconds) {
  constexpr double slack = 1.1;
  if (refinements_ >= most_refinements || judged_count_ == 0)
    return std::nullopt;
  if (++frames_seen_ == 1)
    return std::nullopt;
  times_.push_back(seconds);
  if (times_.size() < frames_to_judge)
    return std::nullopt;
  std::nth_element(times_.begin(), times_.begin() + frames_to_judge / 2, times_.end());
  const double typical = times_[frames_to_judge / 2];
  const std::size_t count = judged_count_;
  // Frame times are noisy, and a model fitted to two of them can be far off: each step at
  // most halves the stand-in.
  const std::size_t budget = std::max(refined_budget(count, typical, earlier_count_, earlier_seconds_), count / 2);
  earlier_count_ = count;
  earlier_seconds_ = typical;
  ++refinements_;
  judged_count_ = 0;
  if (typical > slack * stand_in_frame_seconds && budget < count)
    return Refinement{budget, typical};
  refinements_ = most_refinements; // fast enough
  return std::nullopt;
}

} // namespace ovra_view
