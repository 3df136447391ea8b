#include "window/input_wait.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include "command_line/options.h"
#include "messages/stop_signals.h"

#include <X11/Xlib.h>

#include <cstdio>
#include <functional>
#include <initializer_list>
#include <sys/select.h>
#include <unistd.h>

namespace ovra_view {

namespace {

std::function<void()> last_words;

// Xlib calls this once the connection is lost, and ends the program itself if it returns. Its
// own ending runs the exit handlers, whose tear-down of SDL and the renderer talks to the lost
// display and never ends; this one says so in one line and ends at once.
int on_lost_display(Display*) {
  std::fprintf(stderr, "%s: lost the connection to the display\n", program_name);
  if (last_words)
    last_words();
  _exit(1);
}

Display* window_display() {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWMInfo(&info) > 0 && info.subsystem == SDL_SYSWM_X11)
    return info.info.x11.display;
  return nullptr;
}

} // namespace

void end_on_lost_display() {
  if (window_display() != nullptr)
    XSetIOErrorHandler(on_lost_display);
}

InputWait::InputWait(std::function<void()> on_lost_display_first) {
  if (Display* display = window_display(); display != nullptr) {
    x_fd_ = ConnectionNumber(display);
    last_words = std::move(on_lost_display_first);
    end_on_lost_display();
  }
  catch_stop_signals();
}

InputWait::~InputWait() { last_words = nullptr; }

void InputWait::wait(const std::vector<int>& also, int timeout_ms) {
  if (x_fd_ < 0 || stop_signal() != 0)
    return;
  fd_set readable;
  FD_ZERO(&readable);
  int highest = -1;
  auto add = [&](int fd) {
    if (fd >= 0 && fd < FD_SETSIZE) {
      FD_SET(fd, &readable);
      highest = fd > highest ? fd : highest;
    }
  };
  add(x_fd_);
  add(stop_fd());
  for (const int fd : also)
    add(fd);
  timeval timeout{timeout_ms / 1000, timeout_ms % 1000 * 1000};
  select(highest + 1, &readable, nullptr, nullptr, timeout_ms >= 0 ? &timeout : nullptr);
}

} // namespace ovra_view
