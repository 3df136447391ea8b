#include "window/live_loop.h"

#include "OpenGL_lib.h"
#include "messages/stop_signals.h"
#include "window/input_wait.h"
#include "window/trace_events.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <optional>

namespace ovra_view {

namespace {

// The events the stream delivers: keys, the mouse, timer ticks and the quit request.
constexpr Uint32 delivered_events = SDL_KEYDOWNMASK | SDL_KEYUPMASK | SDL_MOUSEMOTIONMASK | SDL_MOUSEBUTTONDOWNMASK |
                                    SDL_MOUSEBUTTONUPMASK | SDL_EVENTMASK(SDL_USEREVENT) | SDL_QUITMASK;

// Whether SDL's queue holds an event that the stream delivers: a key with a symbol, a mouse
// event, a timer tick or a quit. Others (exposure, focus) are skipped by the stream and must
// not hold a frame back.
bool delivered_event_waiting() {
  SDL_PumpEvents();
  SDL_Event waiting[128];
  const int n = SDL_PeepEvents(waiting, 128, SDL_PEEKEVENT, delivered_events);
  for (int i = 0; i < n; ++i)
    if ((waiting[i].type != SDL_KEYDOWN && waiting[i].type != SDL_KEYUP) || waiting[i].key.keysym.sym != 0)
      return true;
  return false;
}

// Whether SDL's queue holds an event that a whole frame gives way to: a key pressed, a mouse
// button, a motion with a button held (a drag), a quit; or a stop signal came. The pointer
// merely passing over the window, and a key let go, change nothing and never stop a frame.
bool hand_waiting() {
  if (stop_signal() != 0)
    return true;
  SDL_PumpEvents();
  SDL_Event waiting[128];
  const int n = SDL_PeepEvents(waiting, 128, SDL_PEEKEVENT,
                               SDL_KEYDOWNMASK | SDL_MOUSEMOTIONMASK | SDL_MOUSEBUTTONDOWNMASK | SDL_MOUSEBUTTONUPMASK |
                                   SDL_QUITMASK);
  for (int i = 0; i < n; ++i) {
    const SDL_Event& e = waiting[i];
    if ((e.type == SDL_KEYDOWN && e.key.keysym.sym != 0) || (e.type == SDL_MOUSEMOTION && e.motion.state != 0) ||
        e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP || e.type == SDL_QUIT)
      return true;
  }
  return false;
}

// Takes the events the stream skips (exposure, focus) out of SDL's queue, which holds 128 and
// would otherwise fill with them while the loop waits on the connection instead.
void discard_skipped_events() {
  SDL_Event skipped[128];
  while (SDL_PeepEvents(skipped, 128, SDL_GETEVENT, SDL_ALLEVENTS & ~delivered_events) > 0) {
  }
}

// Applies every event waiting. Returns whether they may have changed the picture, or nothing
// when one asked to quit or the window was closed.
std::optional<bool> apply_waiting_events(Viewer& viewer, const InputWait& input, TraceWriter* trace,
                                         LiveCounts& counts) {
  bool changed = false;
  ovra::event ev;
  // Without an X connection to wait on, the stream's own blocking read waits instead.
  while (!input.has_connection() || delivered_event_waiting()) {
    if (!(ovra::glout >> ev))
      return std::nullopt; // the window was closed
    const bool go_on = viewer.apply(ev, true);
    ++counts.events;
    if (trace != nullptr)
      trace->add(trace_event(ev), viewer.state());
    if (!go_on)
      return std::nullopt;
    changed = viewer.take_picture_change() || changed;
    if (!input.has_connection() && !delivered_event_waiting())
      break;
  }
  return changed;
}

// Blocks until input comes, one of the sources' descriptors is readable, or the soonest of
// their times is due.
void wait_for(InputWait& input, const std::vector<WaitSource>& sources) {
  std::vector<int> fds;
  int timeout = -1;
  for (const WaitSource& source : sources) {
    fds.push_back(source.fd());
    if (const int due = source.timeout_ms(); due >= 0)
      timeout = timeout < 0 ? due : std::min(timeout, due);
  }
  input.wait(fds, timeout);
}

} // namespace

int run_live(Viewer& viewer, TraceWriter* trace, LiveCounts& counts) {
  InputWait input([trace] {
    if (trace != nullptr)
      trace->finish();
  });
  const std::vector<WaitSource> sources = viewer.wait_sources();
  for (;;) {
    const std::optional<bool> changed = apply_waiting_events(viewer, input, trace, counts);
    if (!changed)
      return 0;
    bool redraw = *changed;
    discard_skipped_events();
    if (stop_signal() != 0)
      return stopped_status(stop_signal());
    for (const WaitSource& source : sources)
      redraw = source.poll() || redraw;
    if (redraw) {
      // and look again: the swap may have read events from the connection
      if (viewer.draw_live([] { return !hand_waiting(); }))
        ++counts.frames;
      else
        ++counts.given_way;
    } else {
      wait_for(input, sources);
      viewer.arrivals().enforce_budgets();
    }
  }
}

void report_live_counts(const LiveCounts& counts, const Viewer& viewer) {
  const FrameStatistics& frames = viewer.frames();
  std::fprintf(stderr,
               "%s: %ld events applied, %ld frames drawn, %ld of them with the stand-in; %ld whole frames gave way\n",
               program_name, counts.events, counts.frames, frames.stand_in_frames(), counts.given_way);
  std::fprintf(stderr, "%s: median frame time: %.1f ms with the stand-in, %.1f ms with the whole mesh\n", program_name,
               1000 * frames.median_seconds(true), 1000 * frames.median_seconds(false));
}

} // namespace ovra_view
