// Saves a window's picture as a PNG file.
//   window_screenshot WINDOW-ID OUT.png
#include "window_capture.h"

#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s WINDOW-ID OUT.png\n", argv[0]);
    return 2;
  }
  char* end = nullptr;
  const Window window = std::strtoul(argv[1], &end, 0);
  if (end == argv[1] || *end != '\0' || window == 0) {
    std::fprintf(stderr, "%s: not a window id: %s\n", argv[0], argv[1]);
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "%s: cannot open the X display\n", argv[0]);
    return 1;
  }
  const window_capture::Rgb image = window_capture::grab(display, window);
  XCloseDisplay(display);
  if (!window_capture::write_png(image, argv[2])) {
    std::fprintf(stderr, "%s: cannot save the window's picture as %s\n", argv[0], argv[2]);
    return 1;
  }
  return 0;
}
