// Traces: a session's events and the view after each, as a versioned text file, so that a
// session can be replayed and checked. The format, one record a line:
//
//   ovra-view trace 1
//   size WIDTH HEIGHT
//   turn X Y                                    (--turn, degrees)
//   mesh VERTICES PRIMITIVES KIND NAME          (KIND: triangles, lines or points)
//   start MODE LIGHTING M0 ... M15              (the first view)
//   event N KEYCODE POS_X POS_Y BUTTON TIME TYPE REL_X REL_Y MODE LIGHTING M0 ... M15
//   ...
//   end N
//
// MODE is a --mode name, LIGHTING 0 or 1, M0 ... M15 the model-view matrix in OpenGL's
// column-major order with nine significant digits (enough for a float to read back exactly),
// N counts the events from 1. The end line says the trace is whole. Reading checks every
// field, so a truncated, reordered or damaged trace is refused with its line.
#pragma once

#include "output/output_file.h"

#include "command_line/options.h"
#include "scene/view_pose.h"

#include <cstdio>
#include <string>
#include <vector>

namespace ovra_view {

constexpr int trace_version = 1;

struct ViewState {
  Matrix modelview{};
  ViewMode mode = ViewMode::triangles;
  bool lit = true;
};

struct TraceHeader {
  int width = 0;
  int height = 0;
  float turn_x = 0;
  float turn_y = 0;
  std::size_t vertices = 0;
  std::size_t primitives = 0;
  std::string kind; // triangles, lines or points
  std::string file_name;
  ViewState start;
};

// One input event as a trace holds it: the eight fields of the canvas's events, in their order,
// so that a trace is read and written without the canvas (see trace_events.h).
struct TraceEvent {
  int keycode = 0;
  int pos_x = 0;
  int pos_y = 0;
  int button = 0;
  int time = 0;
  int type = 0;
  int rel_x = 0;
  int rel_y = 0;
};

struct TraceStep {
  TraceEvent ev;
  ViewState after;
  int line = 0; // where it stands in the file
};

struct Trace {
  TraceHeader header;
  std::vector<TraceStep> steps;
};

// Writes a trace under a temporary name beside its destination and renames it into place
// when finished, so that a trace appears whole or not at all.
class TraceWriter {
public:
  TraceWriter() = default;
  TraceWriter(const TraceWriter&) = delete;
  TraceWriter& operator=(const TraceWriter&) = delete;
  ~TraceWriter(); // an unfinished trace leaves nothing

  // Returns why the trace cannot be written, or an empty string.
  std::string open(const std::string& path, const TraceHeader& header);
  void add(const TraceEvent& ev, const ViewState& after);
  // Writes the end line and puts the file in place; returns why it failed, or an empty string.
  std::string finish();

private:
  OutputFile out_;
  int events_ = 0;
  bool failed_ = false;
};

struct TraceReading {
  bool ok = false;
  int line = 0;       // the line at fault when not ok (0: the file itself)
  std::string reason; // why not
  Trace trace;
};

// Reads a trace from its text.
TraceReading parse_trace(const std::string& text);

// Reads the trace file at `path`.
TraceReading read_trace_file(const std::string& path);

// The largest difference between two model-view matrices, each element weighed by
// 1 + |recorded|, and the element where it is.
struct ViewDifference {
  double amount = 0;
  int element = 0;
};
ViewDifference view_difference(const Matrix& recorded, const Matrix& replayed);

// The replay's tolerance on view_difference. A replay on the same build repeats every float
// operation and gives the recorded views bit for bit; the tolerance leaves room for another
// machine's rounding (about 1e-8 per step, so 1e-4 after ten thousand), while a change of one
// pixel in a drag (half a degree) changes the matrix by about 1e-2.
constexpr double replay_tolerance = 1e-4;

} // namespace ovra_view
