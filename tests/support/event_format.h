// Printing and comparing the library's event records in test messages.
#pragma once

#include "OpenGL_lib.h"

#include <ostream>
#include <tuple>

namespace ovra {

// Comparison goes through this tuple, so a field left out here would be ignored by both operators.
// The time takes part: a record built below, with time 0, equals just an event whose time is also
// 0.
inline auto fields(const event& e) {
  return std::make_tuple(e.keycode, e.pos_x, e.pos_y, e.button, e.time, e.type, e.rel_x, e.rel_y);
}
inline bool operator==(const event& a, const event& b) { return fields(a) == fields(b); }
inline bool operator!=(const event& a, const event& b) { return !(a == b); }
// Lives in the event's own namespace so that googletest finds it by argument-dependent lookup.
inline std::ostream& operator<<(std::ostream& os, const event& e) {
  return os << "{keycode " << e.keycode << ", pos " << e.pos_x << "," << e.pos_y << ", button " << e.button << ", time "
            << e.time << ", type " << e.type << ", rel " << e.rel_x << "," << e.rel_y << "}";
}

// Builders for expected records.
inline event key_record(int keycode) { return event{keycode, 0, 0, 0, 0, ev_key, 0, 0}; }
// Shares ev_mouse with motion records; the button number tells them apart.
inline event button_record(int button, int x, int y) { return event{0, x, y, button, 0, ev_mouse, 0, 0}; }
inline event motion_record(int x, int y, int rel_x, int rel_y) { return event{0, x, y, 0, 0, ev_mouse, rel_x, rel_y}; }

} // namespace ovra
