// The simplified copy of a big mesh that the window draws while the view moves, built with
// meshoptimizer in a thread of its own so that the first frame and the input never wait for it.
#pragma once

#include "scene/mesh.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace ovra_view {

// The fewest primitives a stand-in is given: below this, one no longer looks like its mesh.
constexpr std::size_t least_stand_in_budget = 20000;

// The frame time a stand-in is sized for, in seconds.
constexpr double stand_in_frame_seconds = 0.025;

// The budget this machine draws in about 25 ms, from the first frame: its primitives drawn per
// second times the frame time, never below least_stand_in_budget.
std::size_t measured_budget(std::size_t primitives, double first_frame_seconds);

// A first frame that drew only `drawn` of its `given` triangles, having spent `testing_seconds`
// of its `seconds` finding the others between pixel centres, as if it had drawn them all: what
// a stand-in of as many triangles would take, its triangles bigger than a pixel and all drawn.
// Each triangle costs the test's time and a drawn one's. A frame without the test (`given` 0),
// one that drew them all, or one that drew none (which tells nothing of drawing) is its own time.
double seconds_if_all_drawn(double seconds, std::size_t given, std::size_t drawn, double testing_seconds);

// The budget refined from the frame time of a stand-in of `count` primitives. With the frame
// time of an earlier stand-in of another size, on the model that a frame takes a fixed time
// (clearing, filling the pixels, presenting) plus a time per primitive; with none (`earlier`
// 0), in proportion, which errs the other way by the fixed time. Never below
// least_stand_in_budget.
std::size_t refined_budget(std::size_t count, double seconds, std::size_t earlier, double earlier_seconds);

// A copy of `mesh` with at most `budget` primitives of the same kind and at least one, holding
// only the vertices it uses, each with the colour of the vertex it came from. Triangles are
// simplified on a grid of the mesh's box (the faster of meshoptimizer's simplifiers, which also
// takes unwelded soups as STL gives them), a mesh of over a million first joined on a finer grid
// on every core; a point cloud is thinned evenly over its volume; lines
// keep the segments whose midpoints such a thinning keeps. A mesh within the budget comes back
// whole.
Mesh simplified(const Mesh& mesh, std::size_t budget);

// The bytes that simplifying a mesh of these counts takes at its peak: the simplifier's index
// list, as long as the mesh's, and its tables of the vertices.
std::uint64_t stand_in_bytes_needed(std::uint64_t vertices, std::uint64_t primitives, Primitive primitive);

struct StandIn {
  Mesh mesh;
  double seconds = 0; // the time simplifying took
};

// Builds one stand-in at a time in a thread of its own. The thread owns the arrays it is
// given, so that the window can let go of a build it no longer wants (another file is shown)
// without waiting for it: the abandoned thread ends on its own and frees what it held.
class StandInBuilder {
public:
  StandInBuilder() = default;
  ~StandInBuilder() { abandon(); }
  StandInBuilder(const StandInBuilder&) = delete;
  StandInBuilder& operator=(const StandInBuilder&) = delete;

  // Starts simplifying `source` to `budget` primitives, letting go of any earlier build.
  void start(Mesh source, std::size_t budget);

  // Readable once the build under way has ended; -1 when none is under way.
  int fd() const;

  // The stand-in once its build has ended; nothing while it runs or when none was started.
  std::optional<StandIn> take();

  // Lets go of the build under way, if any.
  void abandon();

private:
  struct Job;
  std::shared_ptr<Job> job_;
};

} // namespace ovra_view
