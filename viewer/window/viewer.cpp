#include "window/viewer.h"

#include "OpenGL_lib.h"
#include "scene/memory_need.h"
#include "scene/scene_setup.h"
#include "window/frame_capture.h"
#include "window/outputs.h"
#include "window/scene_upload.h"
#include "window/viewer_window.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <thread>
#include <utility>

namespace ovra_view {

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The view a view command names, or nothing for the other commands.
std::optional<StandardView> named_view(Command command) {
  // A command that names no view gives nullopt, which lets run() go on to its own switch.
  switch (command) {
  case Command::front_view: return StandardView::front;
  case Command::back_view: return StandardView::back;
  case Command::right_view: return StandardView::right;
  case Command::left_view: return StandardView::left;
  case Command::top_view: return StandardView::top;
  case Command::bottom_view: return StandardView::bottom;
  case Command::iso_view: return StandardView::iso;
  default: return std::nullopt;
  }
}

} // namespace

void Viewer::start(Scene scene, Use use, double read_seconds) {
  stand_in_.set_live(use == Use::window);
  picking_.take_double_clicks(use == Use::window); // a replay's presses come at its own pace
  // Returns at once when an earlier viewer has opened the canvas, so a second Viewer in the
  // process draws on the same one.
  open_canvas(options_);
  ovra::glout.background(options_.background[0], options_.background[1], options_.background[2]);
  // The path is read here because show() below moves the scene away.
  arrivals_.watch(scene.path);
  display_.apply_lighting_and_edges();
  display_.apply_antialiasing();
  // The time covers all of show(), so the caption, the overlays and the aids count in it besides
  // the upload.
  const auto upload_start = Clock::now();
  show(std::move(scene));
  const double upload_seconds = seconds_since(upload_start);
  navigation_.place_first_view(options_);
  if (use == Use::picture && overlays_.shows_frame_times()) {
    draw(); // a frame to time, for the picture's overlay
    overlays_.update(scene_, frames_);
  }
  // Asked for only after the timing frame above, so that the frame read back is the second one,
  // with its times in the overlay.
  if (use == Use::picture)
    capture_next_frame();
  const double frame_seconds = draw();
  if (options_.verbose)
    std::fprintf(stderr, "%s: reading %.3f s, upload %.3f s, first frame %.3f s\n", program_name, read_seconds,
                 upload_seconds, frame_seconds);
  stand_in_.after_first_frame(scene_, display_.mode(), frame_seconds);
}

void Viewer::show(Scene scene) {
  // The mode is settled first: upload() reads display_.mode() to choose how the mesh is drawn.
  display_.take_mode_of(scene.mode);
  scene_ = std::move(scene);
  scene_.file_normals = !scene_.mesh.normals.empty();
  picking_.forget(); // framed anew, the points would be elsewhere
  upload();
  const std::string title = caption(scene_.name, scene_.mesh, scene_.position);
  SDL_WM_SetCaption(title.c_str(), title.c_str());
  overlays_.update(scene_, frames_);
  aids_.show(scene_);
}

// The old file is left before show() replaces scene_. The watch at the end takes its path from
// scene_, since the parameter has been moved from by then.
void Viewer::show_other_file(Scene scene) {
  arrivals_.leave_file();
  aids_.leave_file();
  show(std::move(scene));
  navigation_.start_afresh();
  arrivals_.watch(scene_.path);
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

bool Viewer::draw_live(const std::function<bool()>& go_on) {
  // A slice means that the whole mesh is drawn piecemeal and may be abandoned; no value means an
  // ordinary frame through draw(), which cannot be.
  if (const std::optional<double> slice = stand_in_.slice_at_rest(moving(), frames_)) {
    ovra::glout.drawStandIn(false);
    const auto start = Clock::now();
    // An abandoned frame is neither timed nor reported to the arrivals. frame_owed_ stays true, so
    // take_picture_change() keeps asking for a frame until one is finished.
    frame_owed_ = !ovra::glout.refreshGivingWay(*slice, go_on);
    if (frame_owed_)
      return false;
    frames_.add(seconds_since(start), false);
  } else {
    stand_in_.after_first_frame(scene_, display_.mode(), draw());
    frame_owed_ = false;
  }
  arrivals_.frame_drawn(scene_);
  if (overlays_.shows_frame_times())
    overlays_.update_frame_times(frames_); // shown with the next frame
  return true;
}

bool Viewer::apply(const ovra::event& ev, bool live) {
  if (aids_.take_wheel(ev, shift_.down())) { // Shift + wheel, while the section plane is on
    picture_changed_ = true;
    return true;
  }
  // Mouse events are dealt with here and leave at the next test, as does any other type that is
  // not a key.
  if (ev.type == ovra::ev_mouse)
    apply_mouse(ev);
  if (ev.type != ovra::ev_key)
    return true;
  // Shift is followed before the return for Ctrl below, and releases (negative key codes) come
  // through here as well as presses, so neither modifier stays down by mistake.
  shift_.follow(ev.keycode);
  picture_changed_ = true;
  if (ctrl_.follow(ev.keycode))
    return true;
  const Command command = command_for_key(ev.keycode, ctrl_.down());
  // Tested before the live-only filter, so a recorded quit ends a replay too.
  if (command == Command::quit)
    return false;
  if (live || !live_only(command))
    run(command);
  return true;
}

// Picking is asked first, and an event it takes never reaches the navigation. The flag is only
// raised here, never lowered, so one burst of events can hold a change followed by idle motion.
void Viewer::apply_mouse(const ovra::event& ev) {
  const Picking::Outcome picked = picking_.apply_mouse(ev, scene_.mesh, shift_.down());
  picture_changed_ = picked.changed || picture_changed_;
  if (picked.taken)
    return;
  const bool view_moved = navigation_.apply_mouse(ev);
  // The pointer passing over the window changes nothing, and a big mesh takes seconds to
  // draw again; the end of a drag drawn with the stand-in brings back the whole mesh.
  if (view_moved || (frames_.stand_in_on_screen() && !moving()))
    picture_changed_ = true;
}

void Viewer::run(Command command) {
  if (overlays_.run(command, scene_, frames_))
    return;
  if (const std::optional<StandardView> view = named_view(command)) {
    // The cast comes before the division, which would otherwise be done in whole numbers: 800 by
    // 600 gives 1.33, not 1.
    navigation_.show_side(*view, scene_.framed_box, static_cast<double>(options_.width) / options_.height);
    return;
  }
  switch (command) {
  case Command::toggle_lighting: display_.toggle_lighting(); break;
  case Command::toggle_hidden_line: display_.toggle_hidden_line(); break;
  case Command::toggle_edges: display_.toggle_edges(); break;
  case Command::toggle_antialias: display_.toggle_antialias(); break;
  case Command::toggle_textures: display_.toggle_textures(); break;
  case Command::toggle_grid: aids_.toggle_grid(); break;
  case Command::toggle_axes: aids_.toggle_axes(); break;
  case Command::toggle_section: aids_.toggle_section(modelview().data()); break;
  case Command::larger_points:
    display_.change_point_size(+1, static_cast<int>(base_point_size(scene_, options_)));
    break;
  case Command::smaller_points:
    display_.change_point_size(-1, static_cast<int>(base_point_size(scene_, options_)));
    break;
  case Command::toggle_shading:
    if (switch_shading(scene_, display_, stand_in_))
      arrivals_.read_again(scene_.path); // for averaged normals
    break;
  case Command::first_view: navigation_.back_to_first_view(); break;
  case Command::undo: navigation_.undo(); break;
  case Command::redo: navigation_.redo(); break;
  case Command::next_file: arrivals_.step(+1); break;
  case Command::previous_file: arrivals_.step(-1); break;
  case Command::read_again: arrivals_.read_again(scene_.path); break;
  case Command::print_camera: std::cout << camera_option(options_, modelview()) << std::endl; break;
  case Command::screenshot: save_screenshot(scene_.stem); break;
  default: break; // quit is the loop's; the views and the overlays' are above
  }
}

// The callbacks and tests hold this Viewer's address, so the sources must not outlive it. A scene
// passed to show() keeps the view, while one passed to show_other_file() gets a first view of its
// own.
std::vector<WaitSource> Viewer::wait_sources() {
  std::vector<WaitSource> sources = arrivals_.wait_sources(
      scene_, [this](Scene s) { show(std::move(s)); }, [this](Scene s) { show_other_file(std::move(s)); });
  auto none = [] { return -1; };
  // Each says whether the picture needs drawing again: the view moves and can now be drawn
  // with the stand-in built; a stand-in is on the screen, and the whole mesh is due.
  sources.push_back(
      {[this] { return stand_in_.fd(); }, none, [this] { return stand_in_.take_built(scene_) && moving(); }});
  sources.push_back({none, [this] { return navigation_.ms_until_wheel_rest(); },
                     [this] { return navigation_.wheel_came_to_rest() && frames_.stand_in_on_screen() && !moving(); }});
  return sources;
}

void Viewer::upload() {
  // A textured mesh's frames are drawn by the window's context, which alone holds its images.
  const Mesh& mesh = scene_.mesh;
  // A mesh too small to share out gets false back and leaves the flag down, so a larger one
  // arriving later asks again. Once the answer is true, it is not asked again.
  if (!cores_tried_ && mesh.primitive == Primitive::triangles && !uploads_textures(mesh, display_.mode()))
    cores_tried_ = start_drawing_on_cores(options_, mesh.primitive_count());
  upload_scene(scene_, display_, stand_in_);
  // Set anew after each upload, because the base size depends on the scene.
  ovra::glout.pointSize(display_.point_size(base_point_size(scene_, options_)));
}

} // namespace ovra_view
