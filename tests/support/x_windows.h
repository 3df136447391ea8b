// Requests to the X server about windows, as a window manager or a screenshot program makes
// them, and input sent as a person sends it (xdotool).
#pragma once

#include "child_process.h"
#include "pixels.h"

#include <string>
#include <vector>

namespace testing_support {

struct CanvasWindows {
  unsigned long window = 0;   // where the picture is drawn and input arrives
  unsigned long wmwindow = 0; // the managed top-level window; 0 where SDL has none of its own
};
CanvasWindows canvas_windows();

// Sends the close request that a window manager sends when the user clicks the close button.
void send_close_request(unsigned long window);

// Mapped windows that are children of the root and have the given size (any size for 0, 0).
std::vector<unsigned long> visible_top_level_windows(int width = 0, int height = 0);

// Runs the program as run_process does, looking every 2 ms for a mapped top-level window of the
// given size meanwhile; `windows_seen` counts the windows found over all the looks.
ProcessResult run_watching_for_windows(const std::vector<std::string>& argv, int width, int height, int& windows_seen);

// The window's picture as the X server holds it, as `xwd -id` reads it (24-bit screen).
Image grab_window(unsigned long window);

// The window's name (its caption), as a window manager reads it.
std::string window_name(unsigned long window);

// Gives the keyboard back to the window under the pointer, as a display without a window
// manager has it. SDL2 (under sdl12-compat) focuses its window with no focus to revert to,
// so once such a window is gone, keys go nowhere until this is done.
void give_keyboard_to_pointer_window();

// Takes the keyboard away from `window` and gives it back, then clicks button 1 at once where
// the pointer is: the click that a window manager which focuses on click passes on to the
// window it has just focused.
void focus_and_click(unsigned long window);

// Moves the pointer to the screen's bottom right corner, outside every test's window, so that
// a window mapped next gets no motion event from finding the pointer inside it.
void park_pointer();

// Runs xdotool with the given arguments; returns its exit status.
int xdotool(const std::vector<std::string>& arguments);

} // namespace testing_support
