// The live window's loop: applies every waiting event, then draws one frame; between bursts it
// blocks on the X connection and on what the viewer waits on, so that input is seen at once.
#pragma once

#include "window/trace.h"
#include "window/viewer.h"

namespace ovra_view {

struct LiveCounts {
  long events = 0;
  long frames = 1;    // the first
  long given_way = 0; // whole frames abandoned for input that came while they were drawn
};

// Runs until Q, Escape or the close request, adding each event and the view after it to
// `trace` when given. Returns the exit status: 0 on Q, Escape or the close request, 128 plus
// the signal on SIGINT, SIGTERM or SIGHUP.
int run_live(Viewer& viewer, TraceWriter* trace, LiveCounts& counts);

// With --verbose: the events and frames of the session, and the median frame times.
void report_live_counts(const LiveCounts& counts, const Viewer& viewer);

} // namespace ovra_view
