// Shared help for the canvas tests: read access to the canvas's private state, the frames the
// canvas presents (captured before each buffer swap, since the front buffer does not read back
// under the software renderer), SDL queue helpers, child processes and a few X requests.
#pragma once

#include "OpenGL_lib.h"

#include <SDL.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace ovra {

// Friend of GLcanvas: the tests read and set private members through it.
struct GLcanvasTestAccess {
  static GLcanvas& canvas() { return GLcanvas::instance(); }
  static float& fovx() { return canvas().fovx; }
  static float& fovy() { return canvas().fovy; }
  static float& DistancePerPixel() { return canvas().DistancePerPixel; }
  static float* InvProjMat() { return canvas().InvProjMat; }
  static bool& LeftButtonHeldDown() { return canvas().LeftButtonHeldDown; }
  static bool& MiddleButtonHeldDown() { return canvas().MiddleButtonHeldDown; }
  static bool& RightButtonHeldDown() { return canvas().RightButtonHeldDown; }
  static bool& Lighting() { return canvas().Lighting; }
  static int& Width() { return canvas().Width; }
  static int& Height() { return canvas().Height; }
  static std::vector<float>& Colors() { return canvas().Colors; }
  static std::vector<float>& Vertices() { return canvas().Vertices; }
  static std::vector<unsigned int>& Indices() { return canvas().Indices; }
  static std::vector<float>& Normals() { return canvas().Normals; }
  static DrawMode& Mode() { return canvas().Mode; }
  static bool& quit() { return canvas().quit; }
};

} // namespace ovra

namespace testing_support {

using Access = ovra::GLcanvasTestAccess;
using Matrix = std::array<float, 16>; // column-major, element 4 * column + row

// Opens the canvas at the given size the first time it is called in this process.
void open_canvas(int width = 640, int height = 480);

Matrix modelview_matrix();
Matrix inverse_matrix(); // the canvas's InvProjMat

// ---- Frames --------------------------------------------------------------------------------

// An RGB picture with rows from the top, as the window shows it.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;

  bool empty() const { return rgb.empty(); }
  const std::uint8_t* at(int x, int y) const { return &rgb[3 * (static_cast<std::size_t>(y) * width + x)]; }
  // Pixels whose three channels all lie within [lo, hi].
  int count_grey_between(int lo, int hi) const;
  int count_not_black() const;
  // Distinct grey levels among the non-black pixels.
  int distinct_levels() const;
  struct Box {
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1; // inclusive; empty when x1 < x0
    bool empty() const { return x1 < x0; }
    double centre_x() const { return (x0 + x1) / 2.0; }
    double centre_y() const { return (y0 + y1) / 2.0; }
    int width() const { return x1 - x0 + 1; }
    int height() const { return y1 - y0 + 1; }
  };
  Box bounding_box_not_black() const;
};

bool save_png(const Image& image, const std::string& path);
// Reads an 8-bit RGB PNG; empty when the file is missing or of another kind.
Image load_png(const std::string& path);

// Number of frames presented through SDL_GL_SwapBuffers so far, and the last one, read from
// the back buffer just before the swap. Capturing can be turned off for long runs.
int frames_presented();
const Image& last_frame();
void set_frame_capture(bool on);
// Called just before every swap, after the frame has been captured.
void set_frame_observer(std::function<void()> observer);
// Called just after every swap has returned: when the frame has been presented.
void set_after_swap_observer(std::function<void()> observer);

// Saves the last frame under test-frames/ in the working directory when the running test has
// failed, and says where.
void save_last_frame_if_failed();

// ---- SDL queue -----------------------------------------------------------------------------

void drain_sdl_queue();
void push_sdl_event(SDL_Event event);
SDL_Event key_event(Uint8 type, SDLKey sym);
SDL_Event button_event(Uint8 type, Uint8 button, Uint16 x, Uint16 y);
SDL_Event motion_event(Uint16 x, Uint16 y, Sint16 xrel, Sint16 yrel);
SDL_Event quit_event();

// ---- Processes -----------------------------------------------------------------------------

struct ProcessResult {
  int exit_status = -1; // -1 when the process did not exit normally
  int signal = 0;
  std::string out;
  std::string err;
  double seconds = 0;      // from the start to the end, waiting included
  long peak_kilobytes = 0; // the largest resident memory of the process or of any it waited for
};

// Whether the thread (of this process) is asleep in the kernel, from its state in /proc.
bool thread_sleeps(pid_t tid);

// Runs `action` on a thread of its own once the calling thread is blocked in the kernel (a
// blocking read waiting for input), and `ready` (if given) is true: so that an event is sent
// while the read waits, not before it starts. If the caller has not said `done()` within
// `limit` after the action, the read it waits in is ended with SDL's quit event and the test
// fails, rather than hanging to the test's time-out; so it does if the caller never blocked.
class WhenBlocked {
public:
  WhenBlocked(std::function<void()> action, std::function<bool()> ready = {},
              std::chrono::milliseconds limit = std::chrono::seconds(5));
  ~WhenBlocked(); // says done() and joins
  WhenBlocked(const WhenBlocked&) = delete;
  WhenBlocked& operator=(const WhenBlocked&) = delete;
  void done() { done_ = true; }

private:
  bool never_blocked_ = false;
  bool never_ended_ = false;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// In a forked child: runs argv[0] (searched for in PATH) with the arguments, or says why not on
// the error output and ends the child with status 127.
[[noreturn]] void exec_or_exit(const std::vector<std::string>& argv);

// Runs argv[0] with the given arguments and extra environment, collecting its output.
ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& environment = {}, int timeout_seconds = 60);

// The entries of a folder whose names do not start with a dot, sorted; empty when it cannot be
// read.
std::vector<std::string> names_in(const std::string& folder);

// ---- X -------------------------------------------------------------------------------------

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

// Moves the pointer to the screen's bottom right corner, outside every test's window, so that
// a window mapped next gets no motion event from finding the pointer inside it.
void park_pointer();

// Runs xdotool with the given arguments; returns its exit status.
int xdotool(const std::vector<std::string>& arguments);

} // namespace testing_support
