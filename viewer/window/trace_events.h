// The canvas's events as traces hold them, and back: the same eight fields.
#pragma once

#include "OpenGL_lib.h"
#include "window/trace.h"

namespace ovra_view {

inline TraceEvent trace_event(const ovra::event& ev) {
  return {ev.keycode, ev.pos_x, ev.pos_y, ev.button, ev.time, ev.type, ev.rel_x, ev.rel_y};
}

inline ovra::event canvas_event(const TraceEvent& ev) {
  return {ev.keycode, ev.pos_x, ev.pos_y, ev.button, ev.time, ev.type, ev.rel_x, ev.rel_y};
}

} // namespace ovra_view
