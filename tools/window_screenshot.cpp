// Saves a window's picture as a PNG file.
//   window_screenshot WINDOW-ID OUT.png
#include "window_capture.h"
#include "window_id.h"

int main(int argc, char** argv) {
  const Window window = window_argument(argc, argv, 2, "WINDOW-ID OUT.png");
  // The message is already printed; a bad command line exits with 2, the failures below with 1.
  if (window == 0)
    return 2;
  Display* display = open_display_or_say(argv[0]);
  if (display == nullptr)
    return 1;
  const window_capture::Rgb image = window_capture::grab(display, window);
  // Saving happens after the connection closes, so the image must not need the display.
  XCloseDisplay(display);
  if (!window_capture::write_png(image, argv[2])) {
    std::fprintf(stderr, "%s: cannot save the window's picture as %s\n", argv[0], argv[2]);
    return 1;
  }
  return 0;
}
