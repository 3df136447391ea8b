// When the window builds a stand-in and when it simplifies one again, from frame times alone:
// no window, no mesh and no thread, so that its rules can be tried on any run of frames.
//
// After the first frame of a mesh, its stand-in gets a budget: the one --lod gave, else what
// this machine draws in about 25 ms, measured on that frame. That frame cannot tell the time
// that every frame takes from the time per primitive, nor that a stand-in's bigger triangles
// take longer each than a dense mesh's. So the frames of each stand-in built are judged, and
// one whose frames take well over the frame time is simplified again, from itself, a few
// times at most; a budget given is kept.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace ovra_view {

// A stand-in to simplify again: to `budget` primitives, since its frames took `typical_seconds`.
struct Refinement {
  std::size_t budget = 0;
  double typical_seconds = 0;
};

class StandInPolicy {
public:
  // `given_budget` is --lod's, or 0 to measure it.
  explicit StandInPolicy(std::size_t given_budget = 0) : given_budget_(given_budget) {}

  // The budget of the stand-in of a mesh of `count` primitives whose first frame took
  // `first_frame_seconds`; the mesh needs none when it is within it. Starts the mesh's judging
  // afresh.
  std::size_t first_budget(std::size_t count, double first_frame_seconds);

  // A stand-in of `count` primitives is held (0: none could be). Returns whether its frames
  // are to be judged, for which its mesh must be kept.
  bool judge_stand_in(std::size_t count);

  // A frame drawn with the stand-in took `seconds`. Returns how to simplify it again once its
  // frames are judged too slow; once they are judged, judging() is false.
  std::optional<Refinement> after_frame(double seconds);

  // Whether the stand-in held is being judged, and so its mesh kept.
  bool judging() const { return judged_count_ > 0; }

  // Stand-ins simplified again after their frames, at most.
  static constexpr int most_refinements = 3;
  // The frames judged of each stand-in, after its first, which touches its memory for the
  // first time and is not judged.
  static constexpr std::size_t frames_to_judge = 5;

private:
  std::size_t given_budget_;
  std::size_t judged_count_ = 0;  // the stand-in being judged, or 0
  std::size_t earlier_count_ = 0; // the size of the stand-in judged last, or 0
  double earlier_seconds_ = 0;    // and its frames' time
  int refinements_ = 0;           // the stand-ins simplified again
  int frames_seen_ = 0;           // the frames the stand-in judged now has drawn
  std::vector<double> times_;     // those frames' times, the first left out
};

} // namespace ovra_view
