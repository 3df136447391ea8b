#include "viewer.h"

#include "OpenGL_lib.h"
#include "frame_capture.h"
#include "png_file.h"
#include "report.h"
#include "scene_setup.h"
#include "viewer_window.h"

#include <SDL.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <iostream>
#include <new>
#include <unistd.h>
#include <utility>

namespace ovra_view {

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string current_folder() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string(".");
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
  ovra::glout.translate_abs(0, 0, -view_distance);
  ovra::glout.rotate_abs_OC(options_.turn_x, options_.turn_y, 0);
  if (options_.has_camera)
    Navigation::carry_view_to(options_.camera);
  navigation_.take_first_view();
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
  if (ev.keycode == SDLK_LCTRL || ev.keycode == -SDLK_LCTRL || ev.keycode == SDLK_RCTRL || ev.keycode == -SDLK_RCTRL) {
    // Followed from the key events themselves: SDL's modifier state is that of the last
    // events it pumped, not of the one being applied.
    (ev.keycode == SDLK_LCTRL || ev.keycode == -SDLK_LCTRL ? left_ctrl_ : right_ctrl_) = ev.keycode > 0;
    return true;
  }
  const Command command = command_for_key(ev.keycode, left_ctrl_ || right_ctrl_);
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
  const double aspect = static_cast<double>(options_.width) / options_.height;
  const Box& box = scene_.framed_box;
  switch (command) {
  case Command::toggle_lighting: display_.toggle_lighting(); break;
  case Command::toggle_hidden_line: display_.toggle_hidden_line(); break;
  case Command::toggle_edges: display_.toggle_edges(); break;
  case Command::larger_points: change_point_size(+1); break;
  case Command::smaller_points: change_point_size(-1); break;
  case Command::first_view: navigation_.back_to_first_view(); break;
  case Command::front_view: navigation_.show_side(StandardView::front, box, aspect); break;
  case Command::back_view: navigation_.show_side(StandardView::back, box, aspect); break;
  case Command::right_view: navigation_.show_side(StandardView::right, box, aspect); break;
  case Command::left_view: navigation_.show_side(StandardView::left, box, aspect); break;
  case Command::top_view: navigation_.show_side(StandardView::top, box, aspect); break;
  case Command::bottom_view: navigation_.show_side(StandardView::bottom, box, aspect); break;
  case Command::iso_view: navigation_.show_side(StandardView::iso, box, aspect); break;
  case Command::undo: navigation_.undo(); break;
  case Command::redo: navigation_.redo(); break;
  case Command::next_file:
  case Command::previous_file:
    if (stepping_)
      stepping_->step(command == Command::next_file ? +1 : -1);
    break;
  case Command::read_again: read_again(); break;
  case Command::print_camera: print_camera(); break;
  case Command::screenshot: save_screenshot(); break;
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
      {[this] { return reloading_.fd(); }, while_reading, [this] { return take_finished_read(); }},
      {[this] { return stepping_ ? stepping_->fd() : -1; }, while_reading, [this] { return take_finished_step(); }},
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

// Takes a finished read and shows its mesh, keeping the view, the mode where the mesh allows
// it, lighting and the history; a file that fails prints its one line and the last good mesh
// stays.
bool Viewer::take_finished_read() {
  std::optional<LoadResult> loaded = reloading_.take_finished();
  if (!loaded)
    return false;
  Scene again;
  const std::string refusal =
      loaded->ok ? prepare_again(options_, scene_, std::move(loaded->mesh), again) : loaded->reason;
  if (refusal.empty())
    show(std::move(again));
  else
    report_file(scene_.path, refusal);
  reloading_.follow_up(scene_.path);
  return refusal.empty();
}

// Shows the file stepped to once its read has ended, then reads the next one ahead.
bool Viewer::take_finished_step() {
  std::optional<Scene> scene = stepping_ ? stepping_->take_finished_step() : std::nullopt;
  if (!scene)
    return false;
  show_other_file(std::move(*scene));
  stepping_->read_ahead();
  return true;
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
  upload_to_canvas(mesh, display_.mode());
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

void Viewer::print_camera() const { std::cout << camera_option(options_, modelview()) << std::endl; }

void Viewer::save_screenshot() {
  capture_next_frame();
  ovra::glout.drawStandIn(false); // a screenshot shows the whole mesh, even mid-drag
  ovra::glout.refresh();
  std::string saved;
  const std::string folder = current_folder();
  const std::string error = save_png_numbered(take_captured_frame(), folder, scene_.stem, saved);
  if (error.empty())
    std::cout << saved << std::endl;
  else
    report_file(folder + "/" + scene_.stem + "-N.png", error);
}

} // namespace ovra_view
