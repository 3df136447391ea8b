// The times of the frames a window drew, apart for those drawn with the stand-in and those
// drawn with the whole mesh, for --verbose's report at the end of a live session.
#pragma once

#include <cstddef>
#include <vector>

namespace ovra_view {

class FrameStatistics {
public:
  void add(double seconds, bool stand_in);

  long stand_in_frames() const { return stand_in_frames_; }
  // Whether the last frame drew the stand-in.
  bool stand_in_on_screen() const { return stand_in_on_screen_; }
  // The median time of the last frames that drew the stand-in, or of those that drew the
  // whole mesh; 0 when there were none.
  double median_seconds(bool stand_in) const;
  // The same over the last `count` of them at most.
  double recent_median_seconds(bool stand_in, std::size_t count) const;

private:
  std::vector<double> stand_in_seconds_;
  std::vector<double> full_seconds_;
  long stand_in_frames_ = 0; // all of them, also those whose times were let go
  bool stand_in_on_screen_ = false;
};

} // namespace ovra_view
