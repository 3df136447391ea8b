// The canvas as the tests drive it in their own process: read access to its private state, the
// frames it presents (captured before each buffer swap, since the front buffer does not read
// back under the software renderer), and its SDL event queue.
#pragma once

#include "OpenGL_lib.h"
#include "pixels.h"

#include <SDL.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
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

} // namespace testing_support
