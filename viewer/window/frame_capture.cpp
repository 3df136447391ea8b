#include "window/frame_capture.h"

#include <SDL.h>

#include <GL/gl.h>

#include <cstring>
#include <utility>

namespace ovra_view {

namespace {

bool capture_pending = false;
Image captured;

// The frame being drawn, rows from the top. No glReadBuffer: under sdl12-compat the frame is
// a framebuffer object of its own, where naming GL_BACK is an error; the default read buffer
// is the one being drawn in either case.
Image read_frame() {
  GLint viewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, viewport);
  Image image;
  image.width = viewport[2];
  image.height = viewport[3];
  const std::size_t row = 3 * static_cast<std::size_t>(image.width);
  std::vector<std::uint8_t> bottom_up(row * static_cast<std::size_t>(image.height));
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, image.width, image.height, GL_RGB, GL_UNSIGNED_BYTE, bottom_up.data());
  image.rgb.resize(bottom_up.size());
  for (int y = 0; y < image.height; ++y)
    std::memcpy(&image.rgb[static_cast<std::size_t>(y) * row],
                &bottom_up[static_cast<std::size_t>(image.height - 1 - y) * row], row);
  return image;
}

// Whether frames go to no screen: SDL's offscreen driver, which runs without a window.
bool shown_nowhere() {
  static const bool offscreen = [] {
    char name[32] = "";
    return SDL_VideoDriverName(name, sizeof name) != nullptr && std::strcmp(name, "offscreen") == 0;
  }();
  return offscreen;
}

} // namespace

void capture_next_frame() { capture_pending = true; }

Image take_captured_frame() { return std::exchange(captured, Image{}); }

} // namespace ovra_view

extern "C" void __real_SDL_GL_SwapBuffers();
extern "C" void __wrap_SDL_GL_SwapBuffers() {
  if (ovra_view::capture_pending) {
    ovra_view::captured = ovra_view::read_frame();
    ovra_view::capture_pending = false;
    // A frame read back and shown nowhere is done with. Its swap would copy it out of
    // sdl12-compat's framebuffer, with a shader the software renderer compiles at its first use
    // (some 20 ms of a picture); the next frame is drawn in the same framebuffer either way.
    if (ovra_view::shown_nowhere())
      return;
  }
  __real_SDL_GL_SwapBuffers();
}
