// Sends a window the close request that a window manager sends when the user clicks its close
// button: a WM_PROTOCOLS client message carrying WM_DELETE_WINDOW.
//   send_close_request WINDOW-ID
#include "window_id.h"

int main(int argc, char** argv) {
  const Window window = window_argument(argc, argv, 1, "WINDOW-ID");
  if (window == 0)
    return 2;
  Display* display = open_display_or_say(argv[0]);
  if (display == nullptr)
    return 1;
  XEvent message{};
  message.xclient.type = ClientMessage;
  message.xclient.window = window;
  message.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  message.xclient.format = 32;
  message.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  message.xclient.data.l[1] = CurrentTime;
  const Status sent = XSendEvent(display, window, False, NoEventMask, &message);
  XSync(display, False);
  XCloseDisplay(display);
  return sent ? 0 : 1;
}
