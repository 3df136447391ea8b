/*
 * Asks the X server about windows and changes focus and pointer for the tests. The functions that
 * talk to the server directly each open a connection of their own and close it before returning,
 * so they share no state but the process-wide error handler. Without a display the queries return
 * an empty result, while focus_and_click fails the test. The close request and xdotool input go
 * through child processes instead.
 */
#include "x_windows.h"

#include "child_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

// Last: these bring in Xlib, whose macros (None among them) clash with names in gtest.
#include "window_capture.h"
#include <SDL_syswm.h>
#include <X11/extensions/XTest.h>

namespace testing_support {

CanvasWindows canvas_windows() {
  SDL_SysWMinfo info;
  // SDL reads the version to learn which layout of the structure the caller has, so it must be
  // filled in before the call.
  SDL_VERSION(&info.version);
  CanvasWindows windows;
  if (SDL_GetWMInfo(&info) > 0) {
    windows.window = info.info.x11.window;
    windows.wmwindow = info.info.x11.wmwindow;
  }
  return windows;
}

void send_close_request(unsigned long window) {
  const ProcessResult r = run_process({OVRA_CLOSE_TOOL_PATH, std::to_string(window)});
  EXPECT_EQ(r.exit_status, 0) << "the close request was not sent: " << r.err;
}

namespace {

// A window can vanish between listing it and asking about it (a program that has just ended);
// Xlib's default handler would end this process for that, so errors only fail the request.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

Display* open_display() {
  // The handler outlives this connection and covers every other Xlib connection of the process
  // too.
  XSetErrorHandler(ignore_x_errors);
  return XOpenDisplay(nullptr);
}

} // namespace

std::vector<unsigned long> visible_top_level_windows(int width, int height) {
  std::vector<unsigned long> found;
  Display* display = open_display();
  if (display == nullptr)
    return found;
  Window root_return, parent_return, *children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root_return, &parent_return, &children, &count)) {
    const bool any_size = width == 0 && height == 0;
    for (unsigned int i = 0; i < count; ++i) {
      XWindowAttributes attributes;
      // A window that has vanished since the listing makes the attribute request return 0 and is
      // skipped.
      if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
          (any_size || (attributes.width == width && attributes.height == height)))
        found.push_back(children[i]);
    }
    XFree(children);
  }
  XCloseDisplay(display);
  return found;
}

Image grab_window(unsigned long window) {
  Image image;
  Display* display = open_display();
  if (display == nullptr)
    return image;
  window_capture::Rgb rgb = window_capture::grab(display, window);
  XCloseDisplay(display);
  image.width = rgb.width;
  image.height = rgb.height;
  image.rgb = std::move(rgb.pixels);
  return image;
}

std::string window_name(unsigned long window) {
  std::string name;
  Display* display = open_display();
  if (display == nullptr)
    return name;
  char* fetched = nullptr;
  // Xlib allocates the name, so it is copied into the string before being freed. A window without
  // a name gives an empty string.
  if (XFetchName(display, window, &fetched) && fetched != nullptr) {
    name = fetched;
    XFree(fetched);
  }
  XCloseDisplay(display);
  return name;
}

void focus_and_click(unsigned long window) {
  Display* display = open_display();
  ASSERT_NE(display, nullptr);
  // Moving the focus to the root first makes the next call a real focus change even when the
  // window already had the keyboard.
  XSetInputFocus(display, DefaultRootWindow(display), RevertToNone, CurrentTime);
  XSync(display, False);
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XSync(display, False);
  XCloseDisplay(display);
}

void give_keyboard_to_pointer_window() {
  Display* display = open_display();
  if (display == nullptr)
    return;
  XSetInputFocus(display, PointerRoot, RevertToPointerRoot, CurrentTime);
  // Waits until the server has handled the request, so that keys sent after the return find the
  // new focus.
  XSync(display, False);
  XCloseDisplay(display);
}

void park_pointer() {
  Display* display = open_display();
  if (display == nullptr)
    return;
  const Window root = DefaultRootWindow(display);
  // With None as the source window the move is unconditional, and coordinates count from the
  // root's corner: a 1280 x 1024 screen gives (1279, 1023).
  XWarpPointer(display, None, root, 0, 0, 0, 0, DisplayWidth(display, DefaultScreen(display)) - 1,
               DisplayHeight(display, DefaultScreen(display)) - 1);
  XSync(display, False);
  XCloseDisplay(display);
}

int xdotool(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const ProcessResult r = run_process(argv);
  if (r.exit_status != 0)
    ADD_FAILURE() << "xdotool failed (" << r.exit_status << "): " << r.err;
  return r.exit_status;
}

ProcessResult run_watching_for_windows(const std::vector<std::string>& argv, int width, int height, int& windows_seen) {
  std::atomic<bool> done{false};
  windows_seen = 0;
  std::thread watcher([&] {
    while (!done) {
      // The sum is over looks, not distinct windows: one window present at five looks adds 5. Only
      // this thread writes the count until the join below.
      windows_seen += static_cast<int>(visible_top_level_windows(width, height).size());
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  const ProcessResult r = run_process(argv);
  done = true;
  watcher.join();
  return r;
}

} // namespace testing_support
