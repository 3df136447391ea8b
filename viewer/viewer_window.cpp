#include "viewer_window.h"

#include "OpenGL_lib.h"
#include "frame_capture.h"
#include "framing.h"
#include "view_pose.h"

#include <SDL.h>

#include <GL/gl.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <iostream>
#include <unistd.h>

namespace ovra_view {

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

ovra::DrawMode draw_mode(ViewMode mode) {
  switch (mode) {
  case ViewMode::triangles: return ovra::DRAW_TRIANGLES;
  case ViewMode::hidden_line: return ovra::DRAW_WIREFRAME;
  case ViewMode::lines: return ovra::DRAW_LINES;
  case ViewMode::points:
  case ViewMode::automatic: break;
  }
  return ovra::DRAW_POINTS;
}

Matrix modelview() {
  Matrix m{};
  glGetFloatv(GL_MODELVIEW_MATRIX, m.data());
  return m;
}

std::string current_folder() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string(".");
}

// Whether SDL's queue holds an event that the stream delivers: a key with a symbol, a mouse
// event, a timer tick or a quit. Others (exposure, focus) are skipped by the stream and must
// not hold a frame back.
bool delivered_event_waiting() {
  SDL_PumpEvents();
  SDL_Event waiting[128];
  const Uint32 delivered = SDL_KEYDOWNMASK | SDL_KEYUPMASK | SDL_MOUSEMOTIONMASK | SDL_MOUSEBUTTONDOWNMASK |
                           SDL_MOUSEBUTTONUPMASK | SDL_EVENTMASK(SDL_USEREVENT) | SDL_QUITMASK;
  const int n = SDL_PeepEvents(waiting, 128, SDL_PEEKEVENT, delivered);
  for (int i = 0; i < n; ++i)
    if ((waiting[i].type != SDL_KEYDOWN && waiting[i].type != SDL_KEYUP) || waiting[i].key.keysym.sym != 0)
      return true;
  return false;
}

class Viewer {
public:
  Viewer(const Options& options, const Scene& scene) : options_(options), scene_(scene), mode_(scene.mode) {}

  // Opens the window, uploads the mesh and places it, then draws the first frame (read back
  // when `capture` is set). Reports the times with --verbose.
  void start(bool capture, double read_seconds) {
    ovra::glout.open(options_.width, options_.height);
    const std::string title = caption(scene_.name, scene_.mesh);
    SDL_WM_SetCaption(title.c_str(), title.c_str());
    lit_ = !options_.unlit;
    ovra::glout.lighting(lit_);
    const auto upload_start = Clock::now();
    upload();
    const double upload_seconds = seconds_since(upload_start);
    ovra::glout.translate_abs(0, 0, -view_distance);
    ovra::glout.rotate_abs_OC(options_.turn_x, options_.turn_y, 0);
    first_view_ = modelview();
    const auto frame_start = Clock::now();
    if (capture)
      capture_next_frame();
    ovra::glout.refresh();
    const double frame_seconds = seconds_since(frame_start);
    if (options_.verbose)
      std::fprintf(stderr, "%s: reading %.3f s, upload %.3f s, first frame %.3f s\n", program_name, read_seconds,
                   upload_seconds, frame_seconds);
  }

  // Applies every event; draws once the queue holds no further event to apply.
  int run() {
    ovra::event ev;
    while (ovra::glout >> ev) {
      if (!apply(ev))
        return 0;
      if (!delivered_event_waiting())
        ovra::glout.refresh();
    }
    return 0; // the window was closed
  }

private:
  // False when the event asks to quit.
  bool apply(const ovra::event& ev) {
    if (ev.type == ovra::ev_mouse)
      ovra::glout.mouseEventHandler(ev);
    if (ev.type != ovra::ev_key || ev.keycode <= 0)
      return true;
    switch (ev.keycode) {
    case SDLK_l:
      lit_ = !lit_;
      ovra::glout.lighting(lit_);
      break;
    case SDLK_w: toggle_hidden_line(); break;
    case SDLK_r: back_to_first_view(); break;
    case SDLK_s: save_screenshot(); break;
    case SDLK_h:
    case SDLK_F1: std::cout << controls_text() << std::flush; break;
    case SDLK_q:
    case SDLK_ESCAPE: return false;
    default: break;
    }
    return true;
  }

  void upload() {
    const Mesh& mesh = scene_.mesh;
    std::vector<unsigned> indices;
    if (mode_ == ViewMode::lines)
      indices = mesh.primitive == Primitive::triangles ? surface_edges(mesh) : mesh.indices;
    else if (mode_ != ViewMode::points)
      indices = mesh.indices;
    ovra::glout.setVertices(mesh.vertices, mesh.colors, std::move(indices), draw_mode(mode_));
  }

  void toggle_hidden_line() {
    if (mode_ != ViewMode::triangles && mode_ != ViewMode::hidden_line)
      return;
    mode_ = mode_ == ViewMode::triangles ? ViewMode::hidden_line : ViewMode::triangles;
    upload();
  }

  void back_to_first_view() {
    const RelativeMove move = move_between(modelview(), first_view_);
    ovra::glout.translate_rel(move.translate[0], move.translate[1], move.translate[2]);
    ovra::glout.rotate_rel_OC(move.rotate[0], move.rotate[1], move.rotate[2]);
  }

  void save_screenshot() {
    capture_next_frame();
    ovra::glout.refresh();
    std::string saved;
    const std::string folder = current_folder();
    const std::string error = save_png_numbered(take_captured_frame(), folder, scene_.stem, saved);
    if (error.empty())
      std::cout << saved << std::endl;
    else
      std::cerr << program_name << ": " << folder << "/" << scene_.stem << "-N.png: " << error << std::endl;
  }

  const Options& options_;
  const Scene& scene_;
  ViewMode mode_;
  bool lit_ = true;
  Matrix first_view_{};
};

} // namespace

ViewMode natural_mode(Primitive primitive) {
  switch (primitive) {
  case Primitive::triangles: return ViewMode::triangles;
  case Primitive::lines: return ViewMode::lines;
  case Primitive::points: break;
  }
  return ViewMode::points;
}

std::string mode_refusal(ViewMode mode, Primitive primitive) {
  const bool needs_faces = mode == ViewMode::triangles || mode == ViewMode::hidden_line;
  if (needs_faces && primitive != Primitive::triangles)
    return std::string("has no faces to draw in --mode=") + mode_name(mode);
  if (mode == ViewMode::lines && primitive == Primitive::points)
    return "has no lines or faces to draw in --mode=lines";
  return {};
}

std::string grouped(std::size_t n) {
  std::string digits = std::to_string(n);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
    digits.insert(static_cast<std::size_t>(at), ",");
  return digits;
}

std::string caption(const std::string& name, const Mesh& mesh) {
  const std::size_t n = mesh.primitive_count();
  const char* kind = mesh.primitive == Primitive::triangles ? "triangle"
                     : mesh.primitive == Primitive::lines   ? "line"
                                                            : "point";
  return name + " - " + grouped(n) + " " + kind + (n == 1 ? "" : "s");
}

int show_window(const Options& options, const Scene& scene, double read_seconds) {
  Viewer viewer(options, scene);
  viewer.start(false, read_seconds);
  return viewer.run();
}

int render_to_png(const Options& options, const Scene& scene, double read_seconds) {
  Viewer viewer(options, scene);
  viewer.start(true, read_seconds);
  const std::string error = save_png(take_captured_frame(), options.output);
  if (!error.empty()) {
    std::fprintf(stderr, "%s: %s: %s\n", program_name, options.output.c_str(), error.c_str());
    return 2;
  }
  return 0;
}

} // namespace ovra_view
