#include "viewer_window.h"

#include "OpenGL_lib.h"
#include "file_loader.h"
#include "file_sequence.h"
#include "file_watch.h"
#include "frame_capture.h"
#include "framing.h"
#include "input_wait.h"
#include "memory_need.h"
#include "report.h"
#include "scene_setup.h"
#include "stand_in.h"
#include "standard_views.h"
#include "stop_signals.h"
#include "trace.h"
#include "view_history.h"
#include "view_pose.h"

#include <SDL.h>

#include <GL/gl.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <malloc.h>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <poll.h>
#include <unistd.h>
#include <utility>

namespace ovra_view {

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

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

// Takes the events the stream skips (exposure, focus) out of SDL's queue, which holds 128 and
// would otherwise fill with them while the loop waits on the connection instead.
void discard_skipped_events() {
  const Uint32 delivered = SDL_KEYDOWNMASK | SDL_KEYUPMASK | SDL_MOUSEMOTIONMASK | SDL_MOUSEBUTTONDOWNMASK |
                           SDL_MOUSEBUTTONUPMASK | SDL_EVENTMASK(SDL_USEREVENT) | SDL_QUITMASK;
  SDL_Event skipped[128];
  while (SDL_PeepEvents(skipped, 128, SDL_GETEVENT, SDL_ALLEVENTS & ~delivered) > 0) {
  }
}

bool canvas_is_open = false;

// A file's place among several, for the caption: "(3/41)".
std::string position_text(std::size_t index, std::size_t count) {
  return "(" + std::to_string(index + 1) + "/" + std::to_string(count) + ")";
}

const char* primitive_name(Primitive p) {
  return p == Primitive::triangles ? "triangles" : (p == Primitive::lines ? "lines" : "points");
}

class Viewer {
public:
  Viewer(const Options& options, Scene scene) : options_(options), scene_(std::move(scene)), mode_(scene_.mode) {}
  ~Viewer() { stop_reading_again(); }
  Viewer(const Viewer&) = delete;
  Viewer& operator=(const Viewer&) = delete;

  // Opens the window, uploads the mesh and places it, then draws the first frame (read back
  // when `capture` is set). Reports the times with --verbose. A `live` window, which people
  // move, builds a stand-in for a big mesh after the first frame.
  void start(bool capture, double read_seconds, bool live = false) {
    live_ = live && options_.lod;
    open_canvas(options_);
    ovra::glout.background(options_.background[0], options_.background[1], options_.background[2]);
    framed_box_ = drawn_box(scene_.mesh);
    set_caption();
    if (options_.watch)
      watch_ = std::make_unique<FileWatch>(options_.file);
    lit_ = !options_.unlit;
    ovra::glout.lighting(lit_);
    edges_ = options_.edges;
    ovra::glout.edgesOverSurface(edges_);
    const auto upload_start = Clock::now();
    upload();
    const double upload_seconds = seconds_since(upload_start);
    ovra::glout.translate_abs(0, 0, -view_distance);
    ovra::glout.rotate_abs_OC(options_.turn_x, options_.turn_y, 0);
    if (options_.has_camera)
      carry_view_to(options_.camera);
    first_view_ = modelview();
    if (capture)
      capture_next_frame();
    const double frame_seconds = draw();
    if (options_.verbose)
      std::fprintf(stderr, "%s: reading %.3f s, upload %.3f s, first frame %.3f s\n", program_name, read_seconds,
                   upload_seconds, frame_seconds);
    build_stand_in_after(frame_seconds);
  }

  // Draws a frame: the stand-in while the view moves and one is held, else the whole mesh.
  // Returns the time it took.
  double draw() {
    ovra::glout.drawStandIn(live_ && moving());
    const auto start = Clock::now();
    const bool stand_in = ovra::glout.drawsStandIn();
    ovra::glout.refresh();
    const double seconds = seconds_since(start);
    std::vector<double>& times = stand_in ? stand_in_frame_seconds_ : full_frame_seconds_;
    // The last frames' times only, so that a session of any length keeps them in fixed memory.
    constexpr std::size_t times_kept = 1 << 16;
    if (times.size() == times_kept)
      times.erase(times.begin(), times.begin() + times_kept / 2);
    times.push_back(seconds);
    stand_in_frame_count_ += stand_in ? 1 : 0;
    stand_in_on_screen_ = stand_in;
    if (stand_in)
      refine_stand_in_after(seconds);
    return seconds;
  }

  // For the live loop: draws a frame, and starts the stand-in of a mesh just shown once its
  // first frame has told how fast this machine draws it.
  void draw_live() { build_stand_in_after(draw()); }

  // Whether the events applied since the last call may have changed the picture.
  bool take_picture_change() { return std::exchange(picture_changed_, false); }

  long stand_in_frames() const { return stand_in_frame_count_; }
  // The median time of the last frames that drew the stand-in, or of those that drew the whole
  // mesh.
  double median_frame_seconds(bool stand_in) const {
    std::vector<double> times = stand_in ? stand_in_frame_seconds_ : full_frame_seconds_;
    if (times.empty())
      return 0;
    std::nth_element(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(times.size() / 2), times.end());
    return times[times.size() / 2];
  }

  // For the live loop's wait: readable once a stand-in's build has ended; -1 when none runs.
  int stand_in_fd() const { return stand_in_builder_.fd(); }

  // Hands a stand-in whose build has ended to the canvas. Returns whether the picture needs
  // drawing again: the view moves and can now be drawn with it.
  bool take_built_stand_in() {
    std::optional<StandIn> built = stand_in_builder_.take();
    if (!built)
      return false;
    Mesh& m = built->mesh;
    const bool held =
        m.primitive_count() > 0 && ovra::glout.setStandIn(m.vertices, m.colors, m.indices, stand_in_mode(m.primitive));
    if (options_.verbose) {
      if (held)
        std::fprintf(stderr, "%s: %s: stand-in of %s %s for %s, built in %.3f s\n", program_name,
                     one_line(options_.file).c_str(), grouped(m.primitive_count()).c_str(), primitive_name(m.primitive),
                     grouped(scene_.mesh.primitive_count()).c_str(), built->seconds);
      else
        std::fprintf(stderr, "%s: %s: no stand-in: too little memory\n", program_name, one_line(options_.file).c_str());
    }
    stand_in_times_.clear();
    stand_in_frames_seen_ = 0;
    stand_in_mesh_ = held && refinements_ < most_refinements ? std::move(m) : Mesh{};
    return held && moving();
  }

  // For the live loop's wait: the milliseconds until a run of wheel notches counts as ended,
  // or -1 when none is under way.
  int ms_until_wheel_rest() const {
    if (!wheel_run_)
      return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(wheel_rest_at_ - Clock::now()).count();
    return static_cast<int>(std::max<long long>(left, 0) + 1);
  }

  // Ends a run of wheel notches once none has come for a while. Returns whether the picture
  // needs drawing again: a stand-in is on the screen, and the whole mesh is due.
  bool wheel_came_to_rest() {
    if (!wheel_run_ || Clock::now() < wheel_rest_at_)
      return false;
    wheel_run_ = false;
    return stand_in_on_screen_ && !moving();
  }

  ViewState state() const { return {modelview(), mode_, lit_}; }
  const std::string& file() const { return options_.file; }

  // Shows another file's readied scene in place of this one (`options` name its file): its own
  // first view and a history of its own, the mode where the mesh allows it, and lighting,
  // edges and point size as they are. A read of the old file under way is stopped.
  void switch_to(Scene scene, const Options& options) {
    stop_reading_again();
    options_ = options;
    const bool surface_kept = scene.mode == ViewMode::triangles && mode_ == ViewMode::hidden_line;
    mode_ = surface_kept ? mode_ : scene.mode;
    scene_ = std::move(scene);
    framed_box_ = drawn_box(scene_.mesh);
    upload();
    set_caption();
    // The view is left alone when it has not moved, so that every file of a batch is drawn
    // from the very first view's matrix, as a run of its own would draw it.
    if (modelview() != first_view_)
      carry_view_to(first_view_);
    history_ = ViewHistory{};
    if (options_.watch)
      watch_ = std::make_unique<FileWatch>(options_.file);
  }

  // Lets Page Down and Page Up (Right and Left) step through `files`, of which `current` is
  // shown; the file next in the direction of the last step is read ahead.
  // Those in `unreadable` were found so already, and stepping skips them.
  void step_through(FileSequence& files, std::size_t current, const std::vector<bool>& unreadable) {
    files_ = &files;
    current_ = current;
    unreadable_ = unreadable;
    unreadable_.resize(files.size(), false);
    read_ahead();
  }

  // For the live loop's wait: readable once the step's read (or the one read ahead) has ended.
  int sequence_fd() const { return files_ != nullptr ? files_->fd() : -1; }

  // For the live loop's wait: readable once something happened to the watched file's folder.
  int watch_fd() const { return watch_ != nullptr ? watch_->fd() : -1; }
  bool watched_file_saved() { return watch_ != nullptr && watch_->saved(); }

  // Whether a reading process runs, whose budgets enforce_budgets must see to while the loop
  // waits for input.
  bool reading() const { return reading_.child > 0 || sequence_fd() >= 0; }
  void enforce_budgets() {
    if (reading_.child > 0)
      enforce_budget(reading_);
    if (files_ != nullptr)
      files_->enforce_budget();
  }

  // Takes the read of the file stepped to once it has ended and shows it; a file that cannot be
  // read prints its one line and the step goes on to the next one. Returns whether the
  // picture needs drawing again.
  bool take_finished_step() {
    collect_read();
    if (!stepping_ || !ahead_ || ahead_index_ != target_)
      return false;
    stepping_ = false;
    Options options = options_;
    options.file = files_->path(target_);
    switch_to(std::move(*ahead_), options);
    ahead_.reset();
    current_ = target_;
    step_shown_ = true;
    read_ahead();
    return true;
  }

  // After each frame drawn: with --verbose, the time from the key of a step to the first frame
  // of the file it shows, and whether that file had been read ahead.
  void frame_drawn() {
    if (!step_shown_)
      return;
    step_shown_ = false;
    if (options_.verbose)
      std::fprintf(stderr, "%s: %s %s: first frame %.3f s after the key (%s)\n", program_name,
                   one_line(options_.file).c_str(), scene_.position.c_str(), seconds_since(step_key_time_),
                   step_reading_);
  }

  // Reads the file again in a reading process of its own while input goes on; a read asked for
  // while one is under way follows it, so that the last save is the one shown.
  void read_again() {
    if (reading_.child > 0) {
      read_once_more_ = true;
      return;
    }
    reading_ = start_reading(options_.file);
    reading_started_ = true;
  }

  // For the live loop's wait: readable once the reading process has ended; -1 when none runs.
  int reading_fd() const { return reading_.child > 0 ? reading_.done : -1; }

  // Takes a finished read and shows its mesh, keeping the view, the mode where the mesh allows
  // it, lighting and the history; a file that fails prints its one line and the last good mesh
  // stays. Returns whether the picture needs drawing again.
  bool take_finished_read() {
    if (!reading_started_ || (reading_.child > 0 && !has_ended(reading_.done)))
      return false;
    reading_started_ = false;
    LoadResult loaded = finish_reading(reading_);
    reading_ = PendingRead{};
    bool shown = false;
    if (!loaded.ok)
      report(loaded.reason);
    else
      shown = show_read(std::move(loaded.mesh));
    if (read_once_more_) {
      read_once_more_ = false;
      read_again();
    }
    return shown;
  }

  // Applies one event as live input; false when it asks to quit. In a replay (`live` false)
  // the keys that only print or save do nothing.
  bool apply(const ovra::event& ev, bool live) {
    if (ev.type == ovra::ev_mouse)
      apply_mouse(ev);
    if (ev.type != ovra::ev_key)
      return true;
    picture_changed_ = true;
    if (ev.keycode == SDLK_LCTRL || ev.keycode == SDLK_RCTRL || ev.keycode == -SDLK_LCTRL ||
        ev.keycode == -SDLK_RCTRL) {
      // Followed from the key events themselves: SDL's modifier state is that of the last
      // events it pumped, not of the one being applied.
      (ev.keycode == SDLK_LCTRL || ev.keycode == -SDLK_LCTRL ? left_ctrl_ : right_ctrl_) = ev.keycode > 0;
      return true;
    }
    const bool ctrl = left_ctrl_ || right_ctrl_;
    switch (ev.keycode) {
    case SDLK_l:
      lit_ = !lit_;
      ovra::glout.lighting(lit_);
      break;
    case SDLK_w: toggle_hidden_line(); break;
    case SDLK_r: change_view_to(first_view_); break;
    case SDLK_1:
    case SDLK_KP1: show_side(ctrl ? StandardView::back : StandardView::front); break;
    case SDLK_3:
    case SDLK_KP3: show_side(ctrl ? StandardView::left : StandardView::right); break;
    case SDLK_7:
    case SDLK_KP7: show_side(ctrl ? StandardView::bottom : StandardView::top); break;
    case SDLK_9:
    case SDLK_KP9: show_side(StandardView::iso); break;
    case SDLK_PLUS:
    case SDLK_EQUALS: // the plus sign's key without Shift
    case SDLK_KP_PLUS: change_point_size(+1); break;
    case SDLK_MINUS:
    case SDLK_KP_MINUS: change_point_size(-1); break;
    case SDLK_z:
      if (ctrl)
        step_through_history(&ViewHistory::undo);
      break;
    case SDLK_y:
      if (ctrl)
        step_through_history(&ViewHistory::redo);
      break;
    case SDLK_s:
      if (live)
        save_screenshot();
      break;
    case SDLK_UP:
      if (live)
        read_again();
      break;
    case SDLK_PAGEDOWN:
    case SDLK_RIGHT: step_file(+1); break;
    case SDLK_PAGEUP:
    case SDLK_LEFT: step_file(-1); break;
    case SDLK_e:
      edges_ = !edges_;
      ovra::glout.edgesOverSurface(edges_);
      break;
    case SDLK_c:
      if (live)
        std::cout << camera_option(options_, modelview()) << std::endl;
      break;
    case SDLK_h:
    case SDLK_F1:
      if (live)
        std::cout << controls_text() << std::flush;
      break;
    case SDLK_q:
    case SDLK_ESCAPE: return false;
    default: break;
    }
    return true;
  }

private:
  static bool is_drag_button(int button) {
    return button == ovra::btn_left || button == ovra::btn_middle || button == ovra::btn_right;
  }

  // A drag, from the first button's press to the last one's release, is one step of the
  // history, and so is each wheel notch outside a drag.
  void apply_mouse(const ovra::event& ev) {
    const bool wheel = ev.button == ovra::btn_wheelup || ev.button == ovra::btn_wheeldown;
    const Matrix before = modelview();
    if (is_drag_button(ev.button)) {
      if (buttons_held_ == 0)
        drag_start_ = before;
      buttons_held_ |= 1 << ev.button;
    }
    ovra::glout.mouseEventHandler(ev);
    if (wheel && buttons_held_ == 0)
      history_.changed_from(before);
    if (wheel && ev.button > 0) {
      wheel_run_ = true;
      wheel_rest_at_ = Clock::now() + wheel_rest;
    }
    if (ev.button < 0 && is_drag_button(-ev.button) && (buttons_held_ & (1 << -ev.button))) {
      buttons_held_ &= ~(1 << -ev.button);
      if (buttons_held_ == 0 && modelview() != drag_start_)
        history_.changed_from(drag_start_);
    }
    // The pointer passing over the window changes nothing, and a big mesh takes seconds to
    // draw again; the end of a drag drawn with the stand-in brings back the whole mesh.
    if (modelview() != before || (stand_in_on_screen_ && !moving()))
      picture_changed_ = true;
  }

  // Carries the view to `target` through the canvas's own operations.
  void carry_view_to(const Matrix& target) {
    const RelativeMove move = move_between(modelview(), target);
    ovra::glout.translate_rel(move.translate[0], move.translate[1], move.translate[2]);
    ovra::glout.rotate_rel_OC(move.rotate[0], move.rotate[1], move.rotate[2]);
  }

  void change_view_to(const Matrix& target) {
    const Matrix before = modelview();
    carry_view_to(target);
    history_.changed_from(before);
  }

  void step_through_history(bool (ViewHistory::*step)(const Matrix&, Matrix&)) {
    if (buttons_held_ != 0)
      return; // the drag in progress is not a step yet
    Matrix target{};
    if ((history_.*step)(modelview(), target))
      carry_view_to(target);
  }

  static bool has_ended(int done) {
    pollfd p{done, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
  }

  // Stops a read of the file again that is under way, never leaving it behind.
  void stop_reading_again() {
    if (reading_.child > 0) {
      kill(reading_.child, SIGKILL);
      finish_reading(reading_);
    }
    reading_ = PendingRead{};
    reading_started_ = false;
    read_once_more_ = false;
  }

  void set_caption() {
    const std::string title = caption(scene_.name, scene_.mesh, scene_.position);
    SDL_WM_SetCaption(title.c_str(), title.c_str());
  }

  // The next file from `from` in `direction` that is not known to be unreadable, wrapping
  // around; `from` itself when there is none.
  std::size_t next_file(std::size_t from, int direction) const {
    const std::size_t n = unreadable_.size();
    std::size_t i = from;
    for (std::size_t tried = 0; tried < n; ++tried) {
      i = direction > 0 ? (i + 1) % n : (i + n - 1) % n;
      if (!unreadable_[i])
        return i;
    }
    return from;
  }

  void step_file(int direction) {
    if (files_ == nullptr)
      return;
    step_key_time_ = Clock::now();
    collect_read(); // a read that has just ended counts as read ahead
    aim_step(stepping_ ? target_ : current_, direction);
  }

  // Aims the step at the next readable file from `from`, reading it unless it is read ahead.
  void aim_step(std::size_t from, int direction) {
    const std::size_t next = next_file(from, direction);
    direction_ = direction;
    if (next == current_) {
      stepping_ = false; // back where it started: every other file is unreadable
      read_ahead();
      return;
    }
    const bool held = ahead_ && ahead_index_ == next;
    step_reading_ = held ? "read ahead" : (files_->started(next) ? "read ahead in part" : "read after the key");
    target_ = next;
    stepping_ = true;
    if (!held) {
      ahead_.reset();
      files_->start(next);
    }
  }

  // Reads the next file in the direction of the last step, unless it is read already.
  void read_ahead() {
    const std::size_t next = next_file(current_, direction_);
    if (next == current_ || (ahead_ && ahead_index_ == next))
      return;
    ahead_.reset(); // at most one file is held ahead
    files_->start(next);
  }

  // Takes a read of the sequence that has ended and readies its scene, so that a step to it
  // has only to upload and draw. A file that cannot be read prints its one line now and is
  // skipped from then on.
  void collect_read() {
    if (files_ == nullptr || !files_->pending() || !files_->ended(files_->pending_index()))
      return;
    const std::size_t index = files_->pending_index();
    LoadResult loaded = files_->take(index);
    Options options = options_;
    options.file = files_->path(index);
    Scene scene;
    std::string refusal = loaded.reason;
    try {
      if (loaded.ok)
        refusal = prepare_scene(options, loaded, scene);
    } catch (const std::bad_alloc&) {
      refusal = "too large for memory"; // the file shown stays
    }
    if (!refusal.empty()) {
      report_file(options.file, refusal);
      unreadable_[index] = true;
      if (stepping_ && target_ == index)
        aim_step(index, direction_);
      else
        read_ahead();
      return;
    }
    scene.position = position_text(index, files_->size());
    ahead_ = std::move(scene);
    ahead_index_ = index;
  }

  void report(const std::string& reason) const { report_file(options_.file, reason); }

  bool show_read(Mesh mesh) {
    const Readied readied = ready_for_options(mesh, options_);
    if (!readied.refusal.empty()) {
      report(readied.refusal);
      return false;
    }
    const bool surface_kept = readied.mode == ViewMode::triangles && mode_ == ViewMode::hidden_line;
    mode_ = surface_kept ? mode_ : readied.mode;
    scene_.mesh = std::move(mesh);
    framed_box_ = drawn_box(scene_.mesh);
    upload();
    set_caption();
    return true;
  }

  void show_side(StandardView view) {
    if (buttons_held_ == 0)
      change_view_to(standard_view_matrix(view, framed_box_, static_cast<double>(options_.width) / options_.height));
  }

  // Points grow or shrink a pixel at a time from the size the cloud's density gives, from 1
  // to 16 pixels.
  void change_point_size(int step) {
    const int base = static_cast<int>(point_size_for(scene_.mesh.vertex_count(), options_.width, options_.height));
    point_step_ = std::clamp(point_step_ + step, 1 - base, 16 - base);
    ovra::glout.pointSize(static_cast<float>(base + point_step_));
  }

  bool moving() const { return buttons_held_ != 0 || wheel_run_; }

  static ovra::DrawMode stand_in_mode(Primitive p) {
    return p == Primitive::triangles ? ovra::DRAW_TRIANGLES
                                     : (p == Primitive::lines ? ovra::DRAW_LINES : ovra::DRAW_POINTS);
  }

  // After the first frame of a mesh just uploaded in a live window: a mesh above the budget (the
  // options', else what this machine draws in about 25 ms, measured on that frame) hands its
  // arrays, as drawn, to a thread that builds its stand-in; any other lets them go, as a window
  // without stand-ins does.
  void build_stand_in_after(double frame_seconds) {
    if (!stand_in_due_)
      return;
    stand_in_due_ = false;
    earlier_count_ = 0;
    earlier_seconds_ = 0;
    refinements_ = options_.lod_budget > 0 ? most_refinements : 0; // a budget given is kept
    Mesh& mesh = scene_.mesh;
    const std::size_t count = mesh.primitive_count();
    const std::size_t budget = options_.lod_budget > 0 ? options_.lod_budget : measured_budget(count, frame_seconds);
    if (count <= budget) {
      if (options_.verbose)
        std::fprintf(stderr, "%s: %s: no stand-in: %s %s are within the budget of %s\n", program_name,
                     one_line(options_.file).c_str(), grouped(count).c_str(), primitive_name(mesh.primitive),
                     grouped(budget).c_str());
      if (mode_ == ViewMode::triangles || mode_ == ViewMode::hidden_line)
        mesh.release_arrays();
      return;
    }
    const std::uint64_t needed = stand_in_bytes_needed(mesh.vertex_count(), count, mesh.primitive);
    if (needed > bytes_available()) {
      if (options_.verbose)
        std::fprintf(stderr, "%s: %s: no stand-in: it needs about %s, %s available\n", program_name,
                     one_line(options_.file).c_str(), readable_bytes(needed).c_str(),
                     readable_bytes(bytes_available()).c_str());
      if (mode_ == ViewMode::triangles || mode_ == ViewMode::hidden_line)
        mesh.release_arrays();
      return;
    }
    Mesh source = mesh.hand_over_arrays();
    if (mode_ == ViewMode::lines || mode_ == ViewMode::points) {
      source.indices = indices_for(source, mode_);
      source.primitive = mode_ == ViewMode::lines ? Primitive::lines : Primitive::points;
    }
    stand_in_builder_.start(std::move(source), budget);
  }

  // The first budget comes from the first frame alone, which cannot tell the time that every
  // frame takes from the time per primitive, nor that a stand-in's bigger triangles take
  // longer each than a dense mesh's. So a stand-in whose own frames take well over the frame
  // time is simplified again, from itself, in the background, a few times at most.
  void refine_stand_in_after(double seconds) {
    constexpr std::size_t frames_to_judge = 5;
    constexpr double slack = 1.1;
    if (refinements_ >= most_refinements || stand_in_mesh_.primitive_count() == 0)
      return;
    // The first frame of a stand-in touches its memory for the first time, and is not judged.
    if (++stand_in_frames_seen_ == 1)
      return;
    stand_in_times_.push_back(seconds);
    if (stand_in_times_.size() < frames_to_judge)
      return;
    std::nth_element(stand_in_times_.begin(), stand_in_times_.begin() + frames_to_judge / 2, stand_in_times_.end());
    const double typical = stand_in_times_[frames_to_judge / 2];
    const std::size_t count = stand_in_mesh_.primitive_count();
    // Frame times are noisy, and a model fitted to two of them can be far off: each step at
    // most halves the stand-in.
    const std::size_t budget = std::max(refined_budget(count, typical, earlier_count_, earlier_seconds_), count / 2);
    earlier_count_ = count;
    earlier_seconds_ = typical;
    ++refinements_;
    if (typical > slack * stand_in_frame_seconds && budget < count) {
      if (options_.verbose)
        std::fprintf(stderr, "%s: %s: the stand-in draws in %.1f ms: simplifying it to %s\n", program_name,
                     one_line(options_.file).c_str(), 1000 * typical, grouped(budget).c_str());
      stand_in_builder_.start(std::move(stand_in_mesh_), budget);
    } else {
      refinements_ = most_refinements; // fast enough
    }
    stand_in_mesh_ = Mesh{};
  }

  // A surface is held by the canvas in its compact form, which draws both the filled and the
  // hidden-line view, so the viewer keeps only its counts; its box is taken before.
  void upload() {
    Mesh& mesh = scene_.mesh;
    stand_in_builder_.abandon(); // the canvas lets go of the old mesh's stand-in itself
    upload_to_canvas(mesh, mode_);
    // A live window keeps the arrays until the first frame has said whether a stand-in is due.
    stand_in_due_ = live_ && !ovra::glout.uploadFailed();
    if (!stand_in_due_ && !ovra::glout.uploadFailed() &&
        (mode_ == ViewMode::triangles || mode_ == ViewMode::hidden_line))
      mesh.release_arrays();
    // The caller's arrays are copies, so the canvas releases only its own when it runs out of
    // memory: the viewer then ends with its one line instead of showing nothing.
    if (ovra::glout.uploadFailed())
      throw std::bad_alloc();
    ovra::glout.pointSize(point_size_for(mesh.vertex_count(), options_.width, options_.height) +
                          static_cast<float>(point_step_));
  }

  void toggle_hidden_line() {
    if (mode_ != ViewMode::triangles && mode_ != ViewMode::hidden_line)
      return;
    mode_ = mode_ == ViewMode::triangles ? ViewMode::hidden_line : ViewMode::triangles;
    ovra::glout.hiddenLine(mode_ == ViewMode::hidden_line);
  }

  void save_screenshot() {
    capture_next_frame();
    ovra::glout.drawStandIn(false); // a screenshot shows the whole mesh, even mid-drag
    ovra::glout.refresh();
    std::string saved;
    const std::string folder = current_folder();
    const std::string error = save_png_numbered(take_captured_frame(), folder, scene_.stem, saved);
    if (error.empty())
      std::cout << saved << std::endl;
    else
      std::cerr << program_name << ": " << folder << "/" << scene_.stem << "-N.png: " << error << std::endl;
  }

  Options options_; // options_.file is the file shown
  Scene scene_;
  ViewMode mode_;
  bool lit_ = true;
  Matrix first_view_{};
  ViewHistory history_;
  int buttons_held_ = 0;         // bit b set while button b is down
  PendingRead reading_;          // a read of the file under way (Up or --watch)
  bool reading_started_ = false; // reading_ holds a read not yet taken
  bool read_once_more_ = false;  // a save came while it ran
  bool edges_ = false;           // edges over the filled surface
  int point_step_ = 0;           // pixels added to the points' size by + and -
  Box framed_box_;               // the framed mesh's box, for the standard views
  Matrix drag_start_{};
  bool left_ctrl_ = false;
  bool right_ctrl_ = false;
  std::unique_ptr<FileWatch> watch_; // --watch: the file shown
  FileSequence* files_ = nullptr;    // several files: the one shown is current_
  std::size_t current_ = 0;
  std::vector<bool> unreadable_;
  bool stepping_ = false; // a step waits for the read of target_
  std::size_t target_ = 0;
  int direction_ = +1; // of the last step, in which the next file is read ahead
  Clock::time_point step_key_time_;
  const char* step_reading_ = ""; // how far the file stepped to had been read at the key
  bool step_shown_ = false;       // a step's file is shown and its first frame not yet reported
  std::optional<Scene> ahead_;    // the file read ahead, readied
  std::size_t ahead_index_ = 0;
  bool live_ = false;         // a window that people move, with stand-ins
  bool stand_in_due_ = false; // the mesh just uploaded waits for its first frame
  StandInBuilder stand_in_builder_;
  std::size_t earlier_count_ = 0;              // the size of the stand-in judged last, or 0
  double earlier_seconds_ = 0;                 // and its frames' time
  int refinements_ = 0;                        // the stand-ins simplified again after their frames
  std::vector<double> stand_in_times_;         // those frames' times
  int stand_in_frames_seen_ = 0;               // the frames the stand-in judged now has drawn
  Mesh stand_in_mesh_;                         // the stand-in, kept until they have been judged
  std::vector<double> stand_in_frame_seconds_; // the time of each frame that drew a stand-in
  std::vector<double> full_frame_seconds_;     // and of each that drew the whole mesh
  long stand_in_frame_count_ = 0;              // all the frames that drew a stand-in
  bool stand_in_on_screen_ = false;            // the last frame did
  bool picture_changed_ = false;               // by the events applied since the last frame
  bool wheel_run_ = false;                     // wheel notches come, each soon after the last
  Clock::time_point wheel_rest_at_;
  // A gap between notches longer than this ends a run of them; a person turning the wheel
  // steadily gives one notch every 20 to 100 ms.
  static constexpr std::chrono::milliseconds wheel_rest{200};
  static constexpr int most_refinements = 3; // of a stand-in, judged on its own frames
};

TraceHeader trace_header(const Options& options, const Scene& scene, const ViewState& start) {
  TraceHeader h;
  h.width = options.width;
  h.height = options.height;
  h.turn_x = options.turn_x;
  h.turn_y = options.turn_y;
  h.vertices = scene.mesh.vertex_count();
  h.primitives = scene.mesh.primitive_count();
  h.kind = primitive_name(scene.mesh.primitive);
  h.file_name = scene.name;
  h.start = start;
  return h;
}

struct LiveCounts {
  long events = 0;
  long frames = 1; // the first
};

void report_live_counts(const LiveCounts& counts, const Viewer& viewer) {
  std::fprintf(stderr, "%s: %ld events applied, %ld frames drawn, %ld of them with the stand-in\n", program_name,
               counts.events, counts.frames, viewer.stand_in_frames());
  std::fprintf(stderr, "%s: median frame time: %.1f ms with the stand-in, %.1f ms with the whole mesh\n", program_name,
               1000 * viewer.median_frame_seconds(true), 1000 * viewer.median_frame_seconds(false));
}

// Applies every waiting event, then draws one frame; between bursts it blocks on the X
// connection, so that input is seen at once. Returns the exit status: 0 on Q, Escape or the
// close request, 128 plus the signal on SIGINT, SIGTERM or SIGHUP.
int run_live(Viewer& viewer, TraceWriter* trace, LiveCounts& counts) {
  InputWait input([trace] {
    if (trace != nullptr)
      trace->finish();
  });
  ovra::event ev;
  for (;;) {
    bool applied = false;
    // Without an X connection to wait on, the stream's own blocking read waits instead.
    while (!input.has_connection() || delivered_event_waiting()) {
      if (!(ovra::glout >> ev))
        return 0; // the window was closed
      const bool go_on = viewer.apply(ev, true);
      ++counts.events;
      if (trace != nullptr)
        trace->add(ev, viewer.state());
      if (!go_on)
        return 0;
      applied = viewer.take_picture_change() || applied;
      if (!input.has_connection() && !delivered_event_waiting())
        break;
    }
    discard_skipped_events();
    if (stop_signal() != 0)
      return stopped_status(stop_signal());
    if (viewer.watched_file_saved())
      viewer.read_again();
    applied = viewer.take_finished_read() || applied;
    applied = viewer.take_finished_step() || applied;
    applied = viewer.take_built_stand_in() || applied;
    applied = viewer.wheel_came_to_rest() || applied;
    if (applied) {
      viewer.draw_live(); // and look again: the swap may have read events from the connection
      viewer.frame_drawn();
      ++counts.frames;
    } else {
      // A reading process nobody waits on yet is looked at twice a second, for its budgets.
      constexpr int budget_check_ms = 500;
      int timeout = viewer.reading() ? budget_check_ms : -1;
      if (const int wheel = viewer.ms_until_wheel_rest(); wheel >= 0)
        timeout = timeout < 0 ? wheel : std::min(timeout, wheel);
      input.wait({viewer.reading_fd(), viewer.watch_fd(), viewer.sequence_fd(), viewer.stand_in_fd()}, timeout);
      viewer.enforce_budgets();
    }
  }
}

} // namespace

std::string grouped(std::size_t n) {
  std::string digits = std::to_string(n);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
    digits.insert(static_cast<std::size_t>(at), ",");
  return digits;
}

std::string caption(const std::string& name, const Mesh& mesh, const std::string& position) {
  const std::size_t n = mesh.primitive_count();
  const char* kind = mesh.primitive == Primitive::triangles ? "triangle"
                     : mesh.primitive == Primitive::lines   ? "line"
                                                            : "point";
  return name + (position.empty() ? "" : " " + position) + " - " + grouped(n) + " " + kind + (n == 1 ? "" : "s");
}

namespace {

std::string base_name(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string stem_of(const std::string& name) {
  const std::size_t dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

void report_counts(const Options& options, const Scene& scene, std::size_t bad_faces, const Omissions& omitted) {
  const Mesh& mesh = scene.mesh;
  const char* kind = primitive_name(mesh.primitive);
  std::fprintf(stderr, "%s: %s: %s vertices, %s %s\n", program_name, one_line(options.file).c_str(),
               grouped(mesh.vertex_count()).c_str(), grouped(mesh.primitive_count()).c_str(), kind);
  std::fprintf(stderr,
               "%s: %s: left out %s faces naming missing vertices, %s non-finite vertices and %s %s using them\n",
               program_name, one_line(options.file).c_str(), grouped(bad_faces).c_str(),
               grouped(omitted.non_finite_vertices).c_str(), grouped(omitted.non_finite_faces).c_str(), kind);
  const MeshCounts shown{mesh.vertex_count(), mesh.primitive_count(), mesh.primitive};
  std::fprintf(stderr, "%s: %s: memory: needs about %s, %s available\n", program_name, one_line(options.file).c_str(),
               readable_bytes(bytes_needed(shown, scene.mode)).c_str(), readable_bytes(bytes_available()).c_str());
}

} // namespace

std::string prepare_scene(const Options& options, LoadResult& loaded, Scene& scene) {
  scene.mesh = std::move(loaded.mesh);
  const Readied readied = ready_for_options(scene.mesh, options);
  if (!readied.refusal.empty())
    return readied.refusal;
  scene.mode = readied.mode;
  if (options.verbose)
    report_counts(options, scene, loaded.bad_faces, readied.omitted);
  scene.name = base_name(options.file);
  scene.stem = stem_of(scene.name);
  return {};
}

int show_window(const Options& options, Scene scene, double read_seconds) {
  const TraceHeader header_scene = trace_header(options, scene, ViewState{});
  Viewer viewer(options, std::move(scene));
  viewer.start(false, read_seconds, true);
  LiveCounts counts;
  auto report = [&](int status) {
    if (options.verbose)
      report_live_counts(counts, viewer);
    return status;
  };
  if (options.record.empty())
    return report(run_live(viewer, nullptr, counts));
  TraceWriter trace;
  TraceHeader header = header_scene;
  header.start = viewer.state();
  if (const std::string error = trace.open(options.record, header); !error.empty()) {
    report_file(options.record, error);
    return 2;
  }
  const int status = report(run_live(viewer, &trace, counts));
  if (const std::string error = trace.finish(); !error.empty()) {
    report_file(options.record, error);
    return 2;
  }
  return status;
}

namespace {

std::string event_description(const ovra::event& ev) {
  char text[96];
  if (ev.type == ovra::ev_key)
    std::snprintf(text, sizeof text, "key %d %s", ev.keycode > 0 ? ev.keycode : -ev.keycode,
                  ev.keycode > 0 ? "pressed" : "released");
  else if (ev.type == ovra::ev_mouse && ev.button != 0)
    std::snprintf(text, sizeof text, "button %d %s at %d,%d", ev.button > 0 ? ev.button : -ev.button,
                  ev.button > 0 ? "pressed" : "released", ev.pos_x, ev.pos_y);
  else if (ev.type == ovra::ev_mouse)
    std::snprintf(text, sizeof text, "motion by %d,%d to %d,%d", ev.rel_x, ev.rel_y, ev.pos_x, ev.pos_y);
  else
    std::snprintf(text, sizeof text, "event of type %d", ev.type);
  return text;
}

// Why the replayed view is not the recorded one, or empty when it is.
std::string view_mismatch(const ViewState& recorded, const ViewState& replayed) {
  if (recorded.mode != replayed.mode)
    return std::string("the mode is ") + mode_name(replayed.mode) + ", recorded " + mode_name(recorded.mode);
  if (recorded.lit != replayed.lit)
    return std::string("lighting is ") + (replayed.lit ? "on" : "off") + ", recorded " + (recorded.lit ? "on" : "off");
  const ViewDifference d = view_difference(recorded.modelview, replayed.modelview);
  if (d.amount <= replay_tolerance)
    return {};
  char text[160];
  std::snprintf(text, sizeof text, "the view differs by %.3g (matrix element %d: recorded %.9g, replayed %.9g)",
                d.amount, d.element, static_cast<double>(recorded.modelview[static_cast<std::size_t>(d.element)]),
                static_cast<double>(replayed.modelview[static_cast<std::size_t>(d.element)]));
  return text;
}

// The frame just captured, for --output. With --transparent it is drawn once more on a
// background that differs from the first in every channel: the mesh is opaque, so a pixel is
// the mesh's exactly where the two frames agree, and the background's where they differ.
Image frame_for_output(const Options& options) {
  Image picture = take_captured_frame();
  if (!options.transparent || picture.rgb.empty())
    return picture;
  const std::array<float, 3>& first = options.background;
  ovra::glout.background(first[0] < 0.5f ? 1 : 0, first[1] < 0.5f ? 1 : 0, first[2] < 0.5f ? 1 : 0);
  capture_next_frame();
  ovra::glout.refresh();
  const Image second = take_captured_frame();
  ovra::glout.background(first[0], first[1], first[2]);
  const std::size_t pixels = picture.rgb.size() / 3;
  picture.alpha.assign(pixels, 255);
  for (std::size_t i = 0; i < pixels && second.rgb.size() == picture.rgb.size(); ++i)
    if (picture.rgb[3 * i] != second.rgb[3 * i] || picture.rgb[3 * i + 1] != second.rgb[3 * i + 1] ||
        picture.rgb[3 * i + 2] != second.rgb[3 * i + 2]) {
      picture.alpha[i] = 0;
      picture.rgb[3 * i] = picture.rgb[3 * i + 1] = picture.rgb[3 * i + 2] = 0;
    }
  return picture;
}

int trace_error(const Options& options, int line, const std::string& reason, int status) {
  if (line > 0)
    report_file_line(options.replay, line, reason);
  else
    report_file(options.replay, reason);
  return status;
}

} // namespace

int replay_trace(const Options& options, Scene scene, const Trace& trace, double read_seconds) {
  const TraceHeader& h = trace.header;
  constexpr int mesh_line = 4, start_line = 5;
  if (h.vertices != scene.mesh.vertex_count() || h.primitives != scene.mesh.primitive_count() ||
      h.kind != primitive_name(scene.mesh.primitive))
    return trace_error(options, mesh_line,
                       "recorded on " + h.file_name + " with " + grouped(h.vertices) + " vertices and " +
                           grouped(h.primitives) + " " + h.kind + ", but " + options.file + " has " +
                           grouped(scene.mesh.vertex_count()) + " and " + grouped(scene.mesh.primitive_count()) + " " +
                           primitive_name(scene.mesh.primitive),
                       2);
  Viewer viewer(options, std::move(scene));
  viewer.start(false, read_seconds);
  if (const std::string why = view_mismatch(h.start, viewer.state()); !why.empty())
    return trace_error(options, start_line, "the first view: " + why, 1);
  std::size_t applied = 0;
  for (const TraceStep& step : trace.steps) {
    if (stop_signal() != 0)
      return stopped_status(stop_signal());
    const bool go_on = viewer.apply(step.ev, false);
    ++applied;
    if (const std::string why = view_mismatch(step.after, viewer.state()); !why.empty())
      return trace_error(options, step.line,
                         "event " + std::to_string(applied) + " (" + event_description(step.ev) + "): " + why, 1);
    if (!go_on)
      break;
  }
  if (!options.output.empty()) {
    capture_next_frame();
    ovra::glout.refresh();
    if (const std::string error = save_picture(frame_for_output(options), options.output); !error.empty()) {
      report_file(options.output, error);
      return 2;
    }
  }
  std::printf("replay: %zu events, every view matches\n", applied);
  return 0;
}

void open_canvas(const Options& options) {
  if (canvas_is_open)
    return;
  ovra::glout.open(options.width, options.height);
  canvas_is_open = true;
  opengl_opened();
  end_on_lost_display();
}

int render_to_png(const Options& options, Scene scene, double read_seconds) {
  Viewer viewer(options, std::move(scene));
  viewer.start(true, read_seconds);
  if (stop_signal() != 0)
    return stopped_status(stop_signal());
  const std::string error = save_picture(frame_for_output(options), options.output);
  if (!error.empty()) {
    report_file(options.output, error);
    return 2;
  }
  return 0;
}

} // namespace ovra_view

namespace ovra_view {

int show_files(const Options& options, FileSequence& files) {
  std::vector<bool> unreadable(files.size(), false);
  for (std::size_t i = 0; i < files.size(); ++i) {
    Options first = options;
    first.file = files.path(i);
    LoadResult loaded = files.take(i, ShowProgress::on_terminal); // no window yet: the user waits
    if (stop_signal() != 0)
      return stopped_status(stop_signal());
    Scene scene;
    const std::string refusal = loaded.ok ? prepare_scene(first, loaded, scene) : loaded.reason;
    if (!refusal.empty()) {
      report_file(first.file, refusal);
      unreadable[i] = true;
      continue;
    }
    scene.position = position_text(i, files.size());
    Viewer viewer(first, std::move(scene));
    LiveCounts counts;
    try {
      viewer.start(false, loaded.seconds, true);
      viewer.step_through(files, i, unreadable);
      const int status = run_live(viewer, nullptr, counts);
      if (options.verbose)
        report_live_counts(counts, viewer);
      return status;
    } catch (const std::bad_alloc&) {
      report_file(viewer.file(), "too large for memory");
      return 2;
    }
  }
  return 2; // none could be read: each has said why
}

struct BatchDrawer::Drawing {
  std::optional<Viewer> viewer;
};

BatchDrawer::BatchDrawer() : drawing_(std::make_unique<Drawing>()) {}

BatchDrawer::~BatchDrawer() = default;

std::string BatchDrawer::draw(const Options& each, LoadResult& loaded, std::string& stem, Image& frame) {
  std::optional<Viewer>& viewer = drawing_->viewer;
  Scene scene;
  if (std::string refusal = loaded.ok ? prepare_scene(each, loaded, scene) : loaded.reason; !refusal.empty())
    return refusal;
  stem = scene.stem;
  try {
    if (!viewer) {
      viewer.emplace(each, std::move(scene));
      viewer->start(true, loaded.seconds);
    } else {
      viewer->switch_to(std::move(scene), each);
      capture_next_frame();
      ovra::glout.refresh();
    }
    frame = frame_for_output(each);
  } catch (const std::bad_alloc&) {
    viewer.reset(); // the next file starts afresh
    return "too large for memory";
  }
  return {};
}

void keep_batch_buffers() {
  // Each file's frame, its copies and the PNG encoder's buffers, a few megabytes, are taken
  // from the pages the file before freed rather than mapped afresh: on a small file, faulting
  // fresh pages in costs more than drawing it. At most 64 MB lie unused between files.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

std::string batch_png_path(const std::string& folder, const std::string& stem,
                           const std::map<std::string, std::string>& written_by) {
  const std::string base = folder + "/" + stem;
  std::string path = base + ".png";
  for (int n = 2; written_by.count(path) > 0; ++n)
    path = base + "-" + std::to_string(n) + ".png";
  return path;
}

void report_batch_png(const std::string& file, const std::string& folder, const std::string& png,
                      const std::map<std::string, std::string>& written_by) {
  if (const std::string usual = folder + "/" + stem_of(base_name(file)) + ".png"; png != usual)
    report_file(file, "written to " + png + ", since " + usual + " shows " + written_by.at(usual));
}

int render_files(const Options& options, FileSequence& files, const std::string& folder) {
  keep_batch_buffers();
  if (options.verbose)
    std::fprintf(stderr, "%s: rendering in 1 job\n", program_name);
  BatchDrawer drawer;
  std::map<std::string, std::string> written_by; // each PNG of the batch and the file it shows
  std::size_t failed = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    Options each = options;
    each.file = files.path(i);
    LoadResult loaded = files.take(i, ShowProgress::on_terminal);
    if (stop_signal() != 0)
      break;
    files.start(i + 1); // read while this one is drawn
    const auto draw_start = Clock::now();
    std::string stem;
    Image frame;
    if (const std::string refusal = drawer.draw(each, loaded, stem, frame); !refusal.empty()) {
      report_file(each.file, refusal);
      ++failed;
      continue;
    }
    const std::string png = batch_png_path(folder, stem, written_by);
    report_batch_png(each.file, folder, png, written_by);
    if (stop_signal() != 0)
      break;
    if (const std::string error = save_png(frame, png); !error.empty()) {
      report_file(png, error);
      ++failed;
      continue;
    }
    written_by[png] = each.file;
    if (options.verbose)
      report_batch_times(each.file, loaded.seconds, seconds_since(draw_start));
  }
  if (stop_signal() != 0)
    return stopped_status(stop_signal()); // what is written stays: each PNG is whole
  if (options.verbose)
    report_batch_counts(files.size(), written_by.size(), folder, failed);
  return failed > 0 ? 2 : 0;
}

void report_batch_times(const std::string& file, double read_seconds, double draw_seconds) {
  std::fprintf(stderr, "%s: %s: reading %.3f s, drawn and written %.3f s\n", program_name, one_line(file).c_str(),
               read_seconds, draw_seconds);
}

void report_batch_counts(std::size_t files, std::size_t written, const std::string& folder, std::size_t failed) {
  std::fprintf(stderr, "%s: %zu files: %zu written to %s, %zu failed\n", program_name, files, written,
               one_line(folder).c_str(), failed);
}

} // namespace ovra_view
