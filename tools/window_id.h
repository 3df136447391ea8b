// Command-line handling shared by the window tools.
#pragma once

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

// The window id in argument `text` (decimal or 0x hexadecimal); 0 after a message when it is not one.
inline Window parse_window_id(const char* program, const char* text) {
  char* end = nullptr;
  const Window window = std::strtoul(text, &end, 0);
  if (end == text || *end != '\0' || window == 0) {
    std::fprintf(stderr, "%s: not a window id: %s\n", program, text);
    return 0;
  }
  return window;
}

// The display named by DISPLAY; null after a message when it cannot be opened.
inline Display* open_display_or_say(const char* program) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr)
    std::fprintf(stderr, "%s: cannot open the X display\n", program);
  return display;
}
