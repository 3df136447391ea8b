// Command-line handling shared by the window tools.
#pragma once

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

// Checks that there are `count` arguments after the program name and reads the window id
// (decimal or 0x hexadecimal) in the first; 0 after a message when either check fails.
inline Window window_argument(int argc, char** argv, int count, const char* usage) {
  if (argc != count + 1) {
    std::fprintf(stderr, "usage: %s %s\n", argv[0], usage);
    return 0;
  }
  char* end = nullptr;
  const Window window = std::strtoul(argv[1], &end, 0);
  if (end == argv[1] || *end != '\0' || window == 0) {
    std::fprintf(stderr, "%s: not a window id: %s\n", argv[0], argv[1]);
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
