// Desktop notifications for a viewer started from a file manager or a desktop menu: with no
// terminal, nobody reads the standard error stream, so each of the viewer's messages is also
// handed to notify-send (libnotify-bin), when it is installed.
#pragma once

#include <string>

namespace ovra_view {

// Whether the environment `env` (as `environ`, ending in a null pointer) holds a desktop
// session that notifications can reach: a display (DISPLAY or WAYLAND_DISPLAY) and a session
// bus (DBUS_SESSION_BUS_ADDRESS, or the socket XDG_RUNTIME_DIR/bus).
bool desktop_session(const char* const* env);

// Whether a run with these facts notifies: it shows a window, its standard error stream is no
// terminal, and a desktop session is there.
bool notifies_desktop(bool shows_window, bool error_on_terminal, bool session);

// Shows "ovra-view" and `message` as a desktop notification: notify-send started from PATH with
// an argument vector (no shell), its output streams on /dev/null, not waited for. Without
// notify-send, or when it cannot start, nothing happens.
void send_desktop_notice(const std::string& message);

} // namespace ovra_view
