/*
 * Sorts frame times into one list for each kind of frame and takes medians over the newest entries
 * of either.
 */
#include "window/frame_statistics.h"

#include <algorithm>

namespace ovra_view {

void FrameStatistics::add(double seconds, bool stand_in) {
  std::vector<double>& times = stand_in ? stand_in_seconds_ : full_seconds_;
  // The last frames' times only, so that a session of any length keeps them in fixed memory.
  constexpr std::size_t times_kept = 1 << 16;
  // At 65536 times the older 32768 go in one erase, so the shifting is paid once in 32768 frames.
  if (times.size() == times_kept)
    times.erase(times.begin(), times.begin() + times_kept / 2);
  times.push_back(seconds);
  stand_in_frames_ += stand_in ? 1 : 0;
  stand_in_on_screen_ = stand_in;
}

double FrameStatistics::median_seconds(bool stand_in) const {
  return recent_median_seconds(stand_in, full_seconds_.size() + stand_in_seconds_.size());
}

double FrameStatistics::recent_median_seconds(bool stand_in, std::size_t count) const {
  const std::vector<double>& all = stand_in ? stand_in_seconds_ : full_seconds_;
  std::vector<double> times(all.end() - static_cast<std::ptrdiff_t>(std::min(count, all.size())), all.end());
  if (times.empty())
    return 0;
  // Works on a copy, as the stored order tells which times are newest; of four times it gives the
  // third smallest.
  std::nth_element(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(times.size() / 2), times.end());
  return times[times.size() / 2];
}

} // namespace ovra_view
