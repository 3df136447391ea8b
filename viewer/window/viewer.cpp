#include "window/viewer.h"

#include "OpenGL_lib.h"
#include "messages/report.h"
#include "scene/scene_setup.h"
#include "scene/smooth_normals.h"
#include "window/frame_capture.h"
#include "window/outputs.h"
#include "window/viewer_window.h"

#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <new>
#include <utility>

namespace ovra_view {

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The view a view command names.
StandardView named_view(Command command) {
  switch (command) {
  case Command::back_view: return StandardView::back;
  case Command::right_view: return StandardView::right;
  case Command::left_view: return StandardView::left;
  case Command::top_view: return StandardView::top;
  case Command::bottom_view: return StandardView::bottom;
  case Command::iso_view: return StandardView::iso;
  default: return StandardView::front;
  }
}

} // namespace

void Viewer::start(Scene scene, Use use, double read_seconds) {
  stand_in_.set_live(use == Use::window);
  open_canvas(options_);
  ovra::glout.background(options_.background[0], options_.background[1], options_.background[2]);
  if (options_.watch)
    reloading_.watch(scene.path);
  display_.apply_lighting_and_edges();
  const auto upload_start = Clock::now();
  show(std::move(scene));
  const double upload_seconds = seconds_since(upload_start);
  navigation_.place_first_view(options_);
  if (use == Use::picture)
    capture_next_frame();
  const double frame_seconds = draw();
  if (options_.verbose)
    std::fprintf(stderr, "%s: reading %.3f s, upload %.3f s, first frame %.3f s\n", program_name, read_seconds,
                 upload_seconds, frame_seconds);
  stand_in_.after_first_frame(scene_, display_.mode(), frame_seconds);
}

void Viewer::show(Scene scene) {
  display_.take_mode_of(scene.mode);
  scene_ = std::move(scene);
  scene_.file_normals = !scene_.mesh.normals.empty();
  upload();
  set_caption();
}

void Viewer::show_other_file(Scene scene) {
  reloading_.stop();
  show(std::move(scene));
  navigation_.start_afresh();
  if (options_.watch)
    reloading_.watch(scene_.path);
}

double Viewer::draw() {
  ovra::glout.drawStandIn(stand_in_.live() && moving());
  const auto start = Clock::now();
  const bool stand_in = ovra::glout.drawsStandIn();
  ovra::glout.refresh();
  const double seconds = seconds_since(start);
  frames_.add(seconds, stand_in);
  if (stand_in)
    stand_in_.after_stand_in_frame(scene_, seconds);
  return seconds;
}

void Viewer::draw_live() {
  stand_in_.after_first_frame(scene_, display_.mode(), draw());
  if (stepping_)
    stepping_->frame_drawn(scene_);
}

bool Viewer::apply(const ovra::event& ev, bool live) {
  if (ev.type == ovra::ev_mouse)
    apply_mouse(ev);
  if (ev.type != ovra::ev_key)
    return true;
  picture_changed_ = true;
  if (ctrl_.follow(ev.keycode))
    return true;
  const Command command = command_for_key(ev.keycode, ctrl_.down());
  if (command == Command::quit)
    return false;
  if (live || !live_only(command))
    run(command);
  return true;
}

void Viewer::apply_mouse(const ovra::event& ev) {
  const bool view_moved = navigation_.apply_mouse(ev);
  // The pointer passing over the window changes nothing, and a big mesh takes seconds to
  // draw again; the end of a drag drawn with the stand-in brings back the whole mesh.
  if (view_moved || (frames_.stand_in_on_screen() && !moving()))
    picture_changed_ = true;
}

void Viewer::run(Command command) {
  switch (command) {
  case Command::toggle_lighting: display_.toggle_lighting(); break;
  case Command::toggle_hidden_line: display_.toggle_hidden_line(); break;
  case Command::toggle_edges: display_.toggle_edges(); break;
  case Command::toggle_shading: toggle_shading(); break;
  case Command::larger_points: change_point_size(+1); break;
  case Command::smaller_points: change_point_size(-1); break;
  case Command::first_view: navigation_.back_to_first_view(); break;
  case Command::front_view:
  case Command::back_view:
  case Command::right_view:
  case Command::left_view:
  case Command::top_view:
  case Command::bottom_view:
  case Command::iso_view:
    navigation_.show_side(named_view(command), scene_.framed_box,
                          static_cast<double>(options_.width) / options_.height);
    break;
  case Command::undo: navigation_.undo(); break;
  case Command::redo: navigation_.redo(); break;
  case Command::next_file:
  case Command::previous_file:
    if (stepping_)
      stepping_->step(command == Command::next_file ? +1 : -1);
    break;
  case Command::read_again: read_again(); break;
  case Command::print_camera: std::cout << camera_option(options_, modelview()) << std::endl; break;
  case Command::screenshot: save_screenshot(scene_.stem); break;
  case Command::print_controls: std::cout << controls_text() << std::flush; break;
  case Command::quit:
  case Command::none: break;
  }
}

std::vector<WaitSource> Viewer::wait_sources() {
  // A reading process nobody waits on yet is looked at twice a second, for its budgets.
  constexpr int budget_check_ms = 500;
  auto while_reading = [this] { return reading() ? budget_check_ms : -1; };
  auto none = [] { return -1; };
  return {
      {[this] { return reloading_.watch_fd(); }, none,
       [this] {
         if (reloading_.saved())
           read_again();
         return false; // until the read has ended
       }},
      // The file read again is shown keeping the view, lighting and the history.
      {[this] { return reloading_.fd(); }, while_reading,
       [this] { return reloading_.show_finished(options_, scene_, [this](Scene s) { show(std::move(s)); }); }},
      {[this] { return stepping_ ? stepping_->fd() : -1; }, while_reading,
       [this] {
         return stepping_ && stepping_->show_finished_step([this](Scene s) { show_other_file(std::move(s)); });
       }},
      {[this] { return stand_in_.fd(); }, none, [this] { return take_built_stand_in(); }},
      {none, [this] { return navigation_.ms_until_wheel_rest(); }, [this] { return wheel_came_to_rest(); }},
  };
}

void Viewer::enforce_budgets() {
  reloading_.enforce_budget();
  if (stepping_)
    stepping_->enforce_budget();
}

void Viewer::read_again() { reloading_.read_again(scene_.path); }

// A canvas that holds normals switches at once; a mesh without them gets averaged ones, from
// its arrays while the viewer holds them, else from the file read again.
void Viewer::toggle_shading() {
  display_.toggle_shading(scene_.file_normals);
  const bool smooth = display_.smooth_for(scene_.file_normals);
  ovra::glout.smoothShading(smooth);
  if (!smooth || scene_.canvas_normals || !display_.draws_surface())
    return;
  if (scene_.mesh.released())
    read_again();
  else
    upload();
}

// Whether the picture needs drawing again: the view moves and can now be drawn with the
// stand-in built.
bool Viewer::take_built_stand_in() { return stand_in_.take_built(scene_) && moving(); }

// Whether the picture needs drawing again: a stand-in is on the screen, and the whole mesh is
// due.
bool Viewer::wheel_came_to_rest() {
  return navigation_.wheel_came_to_rest() && frames_.stand_in_on_screen() && !moving();
}

// A surface is held by the canvas in its compact form, which draws both the filled and the
// hidden-line view, so the viewer keeps only its counts; its box is taken before.
void Viewer::upload() {
  Mesh& mesh = scene_.mesh;
  stand_in_.abandon();
  const bool smooth = display_.smooth_for(scene_.file_normals);
  if (smooth && display_.draws_surface())
    average_normals(mesh, crease_degrees);
  ovra::glout.smoothShading(smooth);
  upload_to_canvas(mesh, display_.mode());
  scene_.canvas_normals = display_.draws_surface() && !mesh.normals.empty();
  const bool failed = ovra::glout.uploadFailed();
  // A live window keeps the arrays until the first frame has said whether a stand-in is due.
  if (!stand_in_.uploaded(!failed) && !failed && display_.draws_surface())
    mesh.release_arrays();
  // The caller's arrays are copies, so the canvas releases only its own when it runs out of
  // memory: the viewer then ends with its one line instead of showing nothing.
  if (failed)
    throw std::bad_alloc();
  ovra::glout.pointSize(display_.point_size(point_size_for(mesh.vertex_count(), options_.width, options_.height)));
}

void Viewer::set_caption() const {
  const std::string title = caption(scene_.name, scene_.mesh, scene_.position);
  SDL_WM_SetCaption(title.c_str(), title.c_str());
}

void Viewer::change_point_size(int step) {
  const int base = static_cast<int>(point_size_for(scene_.mesh.vertex_count(), options_.width, options_.height));
  display_.change_point_size(step, base);
}

} // namespace ovra_view
