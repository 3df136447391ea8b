// Waits up to 30 seconds for the one mapped top-level window of the given size and prints its
// id, as a person finds the window a program just opened.
//   window_of_size WIDTH HEIGHT
#include "window_id.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

// A window can go between the query of the root's children and the request for its
// attributes (SDL 1.2 makes and drops one while it sets its video mode): that request then
// fails with BadWindow, which must skip the window, not end the program as Xlib's default
// handler would.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

std::vector<Window> mapped_children_of_size(Display* display, int width, int height) {
  std::vector<Window> found;
  Window root, parent, *children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes a;
      if (XGetWindowAttributes(display, children[i], &a) && a.map_state == IsViewable && a.width == width &&
          a.height == height)
        found.push_back(children[i]);
    }
    XFree(children);
  }
  return found;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s WIDTH HEIGHT\n", argv[0]);
    return 2;
  }
  const int width = std::atoi(argv[1]), height = std::atoi(argv[2]);
  Display* display = open_display_or_say(argv[0]);
  if (display == nullptr)
    return 1;
  XSetErrorHandler(ignore_x_errors);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::vector<Window> found = mapped_children_of_size(display, width, height);
    if (found.size() == 1) {
      std::printf("%lu\n", found[0]);
      XCloseDisplay(display);
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  XCloseDisplay(display);
  std::fprintf(stderr, "%s: no single %dx%d window appeared within 30 s\n", argv[0], width, height);
  return 1;
}
