/*
 * Runs the program's ways of showing meshes: a live window, a replay checked against its trace, a
 * single picture, and several files in a window or as a batch of PNGs. Each hands a prepared scene
 * to a Viewer, whose start() calls back into open_canvas(), and then either enters run_live() or
 * reads a frame back. The functions return an exit status: 2 when a file cannot be used or
 * written, 1 when a replayed view differs, or the stop signal's own. The batch keeps one Viewer
 * from file to file, through BatchDrawer.
 */
#include "window/viewer_window.h"

#include "OpenGL_lib.h"
#include "messages/report.h"
#include "messages/stop_signals.h"
#include "reading/file_sequence.h"
#include "scene/memory_need.h"
#include "window/frame_capture.h"
#include "window/input_wait.h"
#include "window/live_loop.h"
#include "window/outputs.h"
#include "window/trace.h"
#include "window/trace_events.h"
#include "window/viewer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <malloc.h>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <thread>
#include <utility>

namespace ovra_view {

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// One flag for the process, as there is one ovra::glout. It is never lowered, so a viewer made
// after another was destroyed finds the canvas open.
bool canvas_is_open = false;

// The counts and the kind are what replay_trace() compares with the mesh it is given; the file
// name serves only its message.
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

} // namespace

int show_window(const Options& options, Scene scene, double read_seconds) {
  // Taken while the scene is still here, since start() is given it by move. replay_trace() also
  // counts before its viewer starts, so both see the mesh as it was prepared. The start view is
  // filled in later.
  const TraceHeader header_scene = trace_header(options, scene, ViewState{});
  Viewer viewer(options);
  viewer.start(std::move(scene), Viewer::Use::window, read_seconds);
  LiveCounts counts;
  // Wrapped around run_live(): the argument is evaluated first, so the counts are final when they
  // are printed, and the status passes through unchanged.
  auto report = [&](int status) {
    if (options.verbose)
      report_live_counts(counts, viewer);
    return status;
  };
  if (options.record.empty())
    return report(run_live(viewer, nullptr, counts));
  TraceWriter trace;
  TraceHeader header = header_scene;
  // Only now is the first view placed. A replay compares this state with its own before it applies
  // any event.
  header.start = viewer.state();
  if (const std::string error = trace.open(options.record, header); !error.empty()) {
    report_file(options.record, error);
    return 2;
  }
  const int status = report(run_live(viewer, &trace, counts));
  // A trace that cannot be put in place turns even a good run into status 2.
  if (const std::string error = trace.finish(); !error.empty()) {
    report_file(options.record, error);
    return 2;
  }
  return status;
}

namespace {

// The sign of a key code or button tells a press from a release: key code -97 reads "key 97
// released". Button 0 is motion. The longest text, a motion with four full-length numbers, takes
// 60 characters and fits the buffer.
std::string event_description(const TraceEvent& ev) {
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
  // Mode and lighting are compared exactly and first, so the message names the plainest
  // difference; the matrix alone has a tolerance.
  if (recorded.mode != replayed.mode)
    return std::string("the mode is ") + mode_name(replayed.mode) + ", recorded " + mode_name(recorded.mode);
  if (recorded.lit != replayed.lit)
    return std::string("lighting is ") + (replayed.lit ? "on" : "off") + ", recorded " + (recorded.lit ? "on" : "off");
  const ViewDifference d = view_difference(recorded.modelview, replayed.modelview);
  if (d.amount <= replay_tolerance)
    return {};
  char text[160];
  // Nine significant digits tell any two different floats apart, so the two printed values can be
  // compared with the trace's text.
  std::snprintf(text, sizeof text, "the view differs by %.3g (matrix element %d: recorded %.9g, replayed %.9g)",
                d.amount, d.element, static_cast<double>(recorded.modelview[static_cast<std::size_t>(d.element)]),
                static_cast<double>(replayed.modelview[static_cast<std::size_t>(d.element)]));
  return text;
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
  // The header's lines have fixed places: title 1, size 2, turn 3, mesh 4, start 5.
  constexpr int mesh_line = 4, start_line = 5;
  // Checked before a viewer exists, so the wrong mesh opens no window. It gives status 2, as
  // unusable input, where a view that differs gives 1.
  if (h.vertices != scene.mesh.vertex_count() || h.primitives != scene.mesh.primitive_count() ||
      h.kind != primitive_name(scene.mesh.primitive))
    return trace_error(options, mesh_line,
                       "recorded on " + h.file_name + " with " + grouped(h.vertices) + " vertices and " +
                           grouped(h.primitives) + " " + h.kind + ", but " + scene.path + " has " +
                           grouped(scene.mesh.vertex_count()) + " and " + grouped(scene.mesh.primitive_count()) + " " +
                           primitive_name(scene.mesh.primitive),
                       2);
  Viewer viewer(options);
  viewer.start(std::move(scene), Viewer::Use::replay, read_seconds);
  // Compared before the first event, so that a difference in placing the mesh is not blamed on
  // event 1.
  if (const std::string why = view_mismatch(h.start, viewer.state()); !why.empty())
    return trace_error(options, start_line, "the first view: " + why, 1);
  std::size_t applied = 0;
  for (const TraceStep& step : trace.steps) {
    if (stop_signal() != 0)
      return stopped_status(stop_signal());
    // The answer is kept until after the comparison: the event that quits has its view checked
    // too, and only then does the loop end. Nothing is drawn here, as the state alone is compared.
    const bool go_on = viewer.apply(canvas_event(step.ev), false);
    // Raised before the check, so that the message counts events from 1 as the trace does.
    ++applied;
    if (const std::string why = view_mismatch(step.after, viewer.state()); !why.empty())
      return trace_error(options, step.line,
                         "event " + std::to_string(applied) + " (" + event_description(step.ev) + "): " + why, 1);
    if (!go_on)
      break;
  }
  if (!options.output.empty()) {
    // The loop drew nothing, so the frame on the canvas is still the first one. The capture is
    // asked for, then a refresh draws the last view for it to take.
    capture_next_frame();
    ovra::glout.refresh();
    if (const std::string error = save_picture(frame_for_output(options, viewer.supersampling()), options.output);
        !error.empty()) {
      report_file(options.output, error);
      return 2;
    }
  }
  std::printf("replay: %zu events, every view matches\n", applied);
  return 0;
}

// Later calls do nothing, so the window keeps the size given by the first options. The two calls
// at the end need a canvas that is open, and run once.
void open_canvas(const Options& options) {
  if (canvas_is_open)
    return;
  ovra::glout.open(options.width, options.height);
  canvas_is_open = true;
  opengl_opened();
  end_on_lost_display();
}

// Returns whether the question is settled, not whether several contexts draw: false only for a
// mesh below the threshold, true even when the window's context ends up drawing alone.
// Viewer::upload() relies on this to ask again for a larger mesh.
bool start_drawing_on_cores(const Options& options, std::uint64_t triangles) {
  constexpr std::uint64_t shared_from = std::uint64_t{1} << 18; // as the canvas shares a frame out
  if (triangles < shared_from)
    return false;
  if (ovra::glout.coresDrawing() > 0)
    return true;
  // hardware_concurrency() may give 0 when it cannot tell, hence the floor of 1.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  // The cap of 256 holds for the default alone, not for a number given in the options. For a
  // picture of 1,000,000 triangles on 16 cores, 16 is then cut to (1,000,000 + 262,143) / 262,144
  // = 4. An address-space limit overrides both, bringing it to 1.
  int wanted = options.threads > 0 ? options.threads : static_cast<int>(std::min(cores, 256u));
  // A picture is one frame, for which a context's start, first compile, read-back and end cost
  // more than a small share saves: with 15 cores, a 1e6-triangle PLY took 0.23 s to PNG in 4
  // contexts and 0.33 s in 15. A picture's frame takes a context for each 2^18 triangles; the
  // rasterisers of every context still run on every core.
  if (options.threads == 0 && !options.output.empty() && options.replay.empty())
    wanted = static_cast<int>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(wanted), (triangles + shared_from - 1) / shared_from));
  // Each context takes some 100 MB of address space (its renderer's threads' stacks): under a
  // limit, the room is kept for the mesh, and the window's context draws alone.
  if (address_space_limited())
    wanted = 1;
  const auto start = std::chrono::steady_clock::now();
  const int drawing = wanted > 1 ? ovra::glout.drawOnCores(wanted) : 0;
  if (options.verbose)
    std::fprintf(stderr, "%s: whole frames drawn in %d contexts (%d asked), started in %.3f s\n", program_name,
                 std::max(drawing, 1), wanted,
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  return true;
}

// start() has already asked for the capture and drawn the frame, so the picture only needs to be
// fetched and saved. A stop signal is looked for in between, so none is written after one.
int render_to_png(const Options& options, Scene scene, double read_seconds) {
  Viewer viewer(options);
  viewer.start(std::move(scene), Viewer::Use::picture, read_seconds);
  if (stop_signal() != 0)
    return stopped_status(stop_signal());
  const std::string error = save_picture(frame_for_output(options, viewer.supersampling()), options.output);
  if (!error.empty()) {
    report_file(options.output, error);
    return 2;
  }
  return 0;
}

} // namespace ovra_view

namespace ovra_view {

// Opens the window on the first file that can be shown, and returns when that window's loop ends.
// The step keys reach the remaining files through the arrivals, which also learn which ones were
// refused on the way.
int show_files(const Options& options, FileSequence& files) {
  std::vector<bool> unreadable(files.size(), false);
  for (std::size_t i = 0; i < files.size(); ++i) {
    LoadResult loaded = files.take(i, ShowProgress::on_terminal); // no window yet: the user waits
    if (stop_signal() != 0)
      return stopped_status(stop_signal());
    Scene scene;
    // One string carries either failure, a file that could not be read or a scene that was
    // refused; empty means that the scene is ready.
    const std::string refusal = loaded.ok ? prepare_scene(options, files.path(i), loaded, scene) : loaded.reason;
    if (!refusal.empty()) {
      report_file(files.path(i), refusal);
      unreadable[i] = true;
      continue;
    }
    scene.position = position_text(i, files.size());
    Viewer viewer(options);
    LiveCounts counts;
    try {
      viewer.start(std::move(scene), Viewer::Use::window, loaded.seconds);
      viewer.arrivals().step_through(files, i, unreadable);
      const int status = run_live(viewer, nullptr, counts);
      if (options.verbose)
        report_live_counts(counts, viewer);
      return status;
    } catch (const std::bad_alloc&) {
      // The viewer is asked for the path, as steps may have moved it on from file i. It is
      // declared outside the try block so that it still exists here.
      report_file(viewer.scene().path, "too large for memory");
      return 2;
    }
  }
  return 2; // none could be read: each has said why
}

// Empty until the first file is drawn, and again after memory ran out.
struct BatchDrawer::Drawing {
  std::optional<Viewer> viewer;
};

BatchDrawer::BatchDrawer() : drawing_(std::make_unique<Drawing>()) {}

// Defaulted here, where Drawing is complete, because the unique_ptr needs the whole type to delete
// it.
BatchDrawer::~BatchDrawer() = default;

std::string BatchDrawer::draw(const Options& options, const std::string& path, LoadResult& loaded, std::string& stem,
                              Image& frame) {
  std::optional<Viewer>& viewer = drawing_->viewer;
  Scene scene;
  if (std::string refusal = loaded.ok ? prepare_scene(options, path, loaded, scene) : loaded.reason; !refusal.empty())
    return refusal;
  // Copied before the scene is moved into the viewer.
  stem = scene.stem;
  try {
    if (!viewer) {
      viewer.emplace(options);
      // For the first file, start() asks for the capture and draws. Later files keep the viewer
      // and its contexts, so the other branch must do both itself, in that order.
      viewer->start(std::move(scene), Viewer::Use::picture, loaded.seconds);
    } else {
      viewer->show_other_file(std::move(scene));
      capture_next_frame();
      ovra::glout.refresh();
    }
    frame = frame_for_output(options, viewer->supersampling());
  } catch (const std::bad_alloc&) {
    // The scene may have been half replaced when memory ran out, so the viewer is dropped with all
    // it holds. The canvas stays open for the next one.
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
  // Setting these thresholds by hand also stops glibc from adjusting them itself as blocks are
  // freed, so they hold for the whole batch.
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

// Three files with the stem "part" give part.png, part-2.png and part-3.png. Names are checked
// against this batch's own list, not against what the folder already holds. A number taken by
// another file's stem is passed over.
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
  // at() needs the usual name to be in the map. It is, because batch_png_path() adds a number only
  // after finding that name there.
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
    const std::string& path = files.path(i);
    LoadResult loaded = files.take(i, ShowProgress::on_terminal);
    if (stop_signal() != 0)
      break;
    // After the last file this is called with files.size(), one past the end.
    files.start(i + 1); // read while this one is drawn
    const auto draw_start = Clock::now();
    std::string stem;
    Image frame;
    // A refused file is counted and passed over; the batch goes on, and the count decides the
    // status at the end.
    if (const std::string refusal = drawer.draw(options, path, loaded, stem, frame); !refusal.empty()) {
      report_file(path, refusal);
      ++failed;
      continue;
    }
    const std::string png = batch_png_path(folder, stem, written_by);
    report_batch_png(path, folder, png, written_by);
    // Looked at again because drawing may have taken long; no new PNG is begun after a stop.
    if (stop_signal() != 0)
      break;
    if (const std::string error = save_png(frame, png); !error.empty()) {
      report_file(png, error);
      ++failed;
      continue;
    }
    // Entered only once the PNG is written, so a name whose writing failed stays free for the next
    // file with that stem.
    written_by[png] = path;
    if (options.verbose)
      report_batch_times(path, loaded.seconds, seconds_since(draw_start));
  }
  if (stop_signal() != 0)
    return stopped_status(stop_signal()); // what is written stays: each PNG is whole
  if (options.verbose)
    report_batch_counts(files.size(), written_by.size(), folder, failed);
  // One failure is enough for status 2, even when the other files were written.
  return failed > 0 ? 2 : 0;
}

// The second time runs from before the drawing until after the save, so it includes encoding the
// PNG.
void report_batch_times(const std::string& file, double read_seconds, double draw_seconds) {
  char text[80];
  std::snprintf(text, sizeof text, "reading %.3f s, drawn and written %.3f s", read_seconds, draw_seconds);
  note_file(file, text);
}

void report_batch_counts(std::size_t files, std::size_t written, const std::string& folder, std::size_t failed) {
  std::fprintf(stderr, "%s: %zu files: %zu written to %s, %zu failed\n", program_name, files, written,
               one_line(folder).c_str(), failed);
}

} // namespace ovra_view
