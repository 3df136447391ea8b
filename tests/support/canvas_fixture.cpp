/*
 * Stands between the canvas and SDL's buffer swap so that tests can count, capture and observe the
 * frames it presents. Each swap passes through the wrapper, which updates the shared count and
 * last image before the real swap and calls the observers on either side of it. Other helpers open
 * the canvas once, read its matrices, and build or queue SDL events to drive it. WhenBlocked
 * covers blocking reads: a second thread waits until its creator sleeps, then runs an action meant
 * to wake it.
 */
#include "canvas_fixture.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

using testing_support::Image;

namespace {

std::atomic<int> swap_count{0};
bool capture_on = true;
Image captured;
std::function<void()> frame_observer;
std::function<void()> after_swap_observer;

// The viewport gives the image its size, so a frame is captured only as far as the viewport in
// force at the swap reaches.
Image read_back_buffer() {
  GLint viewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, viewport);
  Image image;
  image.width = viewport[2];
  image.height = viewport[3];
  std::vector<std::uint8_t> bottom_up(3 * static_cast<std::size_t>(image.width) * image.height);
  // With the default alignment of 4, a row 5 pixels wide would take 16 bytes instead of 15 and
  // overrun the tightly sized buffer.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // The buffer the frame was drawn into: the back buffer under classic SDL, a framebuffer
  // object's colour attachment under sdl12-compat, where naming GL_BACK is an invalid operation.
  GLint drawn_into = GL_BACK;
  glGetIntegerv(GL_DRAW_BUFFER, &drawn_into);
  glReadBuffer(static_cast<GLenum>(drawn_into));
  glReadPixels(0, 0, image.width, image.height, GL_RGB, GL_UNSIGNED_BYTE, bottom_up.data());
  image.rgb.resize(bottom_up.size());
  const std::size_t row = 3 * static_cast<std::size_t>(image.width);
  // OpenGL returns the bottom row first, so rows are copied in reverse: at height 3, row 0 of the
  // image comes from row 2.
  for (int y = 0; y < image.height; ++y)
    std::memcpy(&image.rgb[y * row], &bottom_up[(image.height - 1 - y) * row], row);
  return image;
}

} // namespace

// The test executables link with --wrap=SDL_GL_SwapBuffers, so the canvas's swaps come here.
extern "C" void __real_SDL_GL_SwapBuffers();
// The capture must precede the real swap, which leaves the back buffer undefined. The frame
// observer therefore already sees the new count and image.
extern "C" void __wrap_SDL_GL_SwapBuffers() {
  ++swap_count;
  if (capture_on)
    captured = read_back_buffer();
  if (frame_observer)
    frame_observer();
  __real_SDL_GL_SwapBuffers();
  if (after_swap_observer)
    after_swap_observer();
}

namespace testing_support {

// Only the first call in a process has an effect; later calls keep the existing canvas and ignore
// their size.
void open_canvas(int width, int height) {
  static bool opened = false;
  if (opened)
    return;
  opened = true;
  ovra::glout.open(width, height);
  drain_sdl_queue();
}

Matrix modelview_matrix() {
  Matrix m{};
  glGetFloatv(GL_MODELVIEW_MATRIX, m.data());
  return m;
}

Matrix inverse_matrix() {
  Matrix m{};
  std::memcpy(m.data(), Access::InvProjMat(), sizeof(float) * 16);
  return m;
}

int frames_presented() { return swap_count.load(); }
const Image& last_frame() { return captured; }
void set_frame_capture(bool on) { capture_on = on; }
void set_frame_observer(std::function<void()> observer) { frame_observer = std::move(observer); }
void set_after_swap_observer(std::function<void()> observer) { after_swap_observer = std::move(observer); }

void save_last_frame_if_failed() {
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  if (!info || !testing::Test::HasFailure() || captured.empty())
    return;
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  // Parameterized test names contain slashes, which would be read as directories: A/B.C/0 becomes
  // A_B.C_0.
  for (char& c : name)
    if (c == '/')
      c = '_';
  mkdir("test-frames", 0755);
  const std::string file = "test-frames/" + name + ".png";
  if (save_png(captured, file))
    std::fprintf(stderr, "saved the last frame as %s\n", file.c_str());
}

void drain_sdl_queue() {
  SDL_PumpEvents();
  SDL_Event ignored;
  while (SDL_PollEvent(&ignored)) {
  }
}

// A failed assertion returns from this function only, so the calling test carries on.
void push_sdl_event(SDL_Event event) { ASSERT_EQ(SDL_PushEvent(&event), 0) << SDL_GetError(); }

SDL_Event key_event(Uint8 type, SDLKey sym) {
  SDL_Event e{};
  e.type = type;
  e.key.type = type;
  e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.sym = sym;
  return e;
}

SDL_Event button_event(Uint8 type, Uint8 button, Uint16 x, Uint16 y) {
  SDL_Event e{};
  e.type = type;
  e.button.type = type;
  e.button.button = button;
  e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
  e.button.x = x;
  e.button.y = y;
  return e;
}

SDL_Event motion_event(Uint16 x, Uint16 y, Sint16 xrel, Sint16 yrel) {
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.x = x;
  e.motion.y = y;
  e.motion.xrel = xrel;
  e.motion.yrel = yrel;
  return e;
}

SDL_Event quit_event() {
  SDL_Event e{};
  e.type = SDL_QUIT;
  return e;
}

bool thread_sleeps(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The thread name may itself hold spaces and parentheses, so the last one is sought: in "42 (a)
  // b) S" it is at index 8 and the state at 10.
  const std::size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

// Must be constructed on the thread that will block, since its id is taken here.
WhenBlocked::WhenBlocked(std::function<void()> action, std::function<bool()> ready, std::chrono::milliseconds limit) {
  const pid_t caller = static_cast<pid_t>(syscall(SYS_gettid));
  thread_ = std::thread([this, caller, action = std::move(action), ready = std::move(ready), limit] {
    auto deadline = std::chrono::steady_clock::now() + limit;
    int asleep = 0; // checks in a row that found the caller asleep
    while (asleep < 3 && !done_) {
      if (std::chrono::steady_clock::now() > deadline) {
        never_blocked_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      // One waking check, or a false ready, restarts the count, so a brief sleep on the way to the
      // read does not trigger the action.
      asleep = (!ready || ready()) && thread_sleeps(caller) ? asleep + 1 : 0;
    }
    action();
    deadline = std::chrono::steady_clock::now() + limit;
    while (!done_ && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The quit event frees a caller still blocked after a second full limit, so the test fails
    // instead of hanging.
    if (!done_) {
      never_ended_ = true;
      SDL_Event quit{};
      quit.type = SDL_QUIT;
      SDL_PushEvent(&quit);
    }
  });
}

WhenBlocked::~WhenBlocked() {
  // Set before the join to end the thread's waiting loops; the flags are read only once it has
  // finished.
  done_ = true;
  thread_.join();
  EXPECT_FALSE(never_blocked_) << "the reading thread never blocked: the action ran anyway";
  EXPECT_FALSE(never_ended_) << "the read did not end after the action: it was ended with a quit event";
}

} // namespace testing_support
