#include "app.h"

#include "file_loader.h"
#include "memory_need.h"
#include "scene_setup.h"
#include "standard_views.h"
#include "trace.h"
#include "viewer_window.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>
#include <sstream>

namespace ovra_view {

namespace {

int file_error(const std::string& file, const std::string& reason) {
  std::fprintf(stderr, "%s: %s: %s\n", program_name, file.c_str(), reason.c_str());
  return 2;
}

std::string base_name(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string stem_of(const std::string& name) {
  const std::size_t dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

void report_counts(const Options& options, const Mesh& mesh, std::size_t bad_faces, const Omissions& omitted) {
  const char* kind = mesh.primitive == Primitive::triangles ? "triangles"
                     : mesh.primitive == Primitive::lines   ? "lines"
                                                            : "points";
  std::fprintf(stderr, "%s: %s: %s vertices, %s %s\n", program_name, options.file.c_str(),
               grouped(mesh.vertex_count()).c_str(), grouped(mesh.primitive_count()).c_str(), kind);
  std::fprintf(stderr,
               "%s: %s: left out %s faces naming missing vertices, %s non-finite vertices and %s %s using them\n",
               program_name, options.file.c_str(), grouped(bad_faces).c_str(),
               grouped(omitted.non_finite_vertices).c_str(), grouped(omitted.non_finite_faces).c_str(), kind);
}

// Whether glibc's malloc asks for huge pages in this run (see video_driver.cpp).
void report_huge_pages() {
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  const std::string given = tunables != nullptr ? tunables : "";
  const bool on = given.find("glibc.malloc.hugetlb=1") != std::string::npos ||
                  given.find("glibc.malloc.hugetlb=2") != std::string::npos;
  std::fprintf(stderr, "%s: huge pages for the viewer's memory: %s\n", program_name, on ? "on" : "off");
}

void report_reader_messages(const std::string& file, const std::string& messages) {
  std::istringstream lines(messages);
  for (std::string line; std::getline(lines, line);)
    std::fprintf(stderr, "%s: %s: the format library wrote: %s\n", program_name, file.c_str(), line.c_str());
}

// A replay runs as the recording did: at its size, turn, mode and lighting.
Options options_of_trace(Options options, const TraceHeader& h) {
  options.width = h.width;
  options.height = h.height;
  options.turn_x = h.turn_x;
  options.turn_y = h.turn_y;
  options.mode = h.start.mode;
  options.unlit = !h.start.lit;
  return options;
}

// Frames the mesh read and shows it: in a window, to a PNG, or through a replayed trace.
int show_loaded(const Options& options, const TraceReading& trace, LoadResult loaded) {
  Scene scene;
  scene.mesh = std::move(loaded.mesh);
  const Readied readied = ready_for_options(scene.mesh, options);
  if (!readied.refusal.empty())
    return file_error(options.file, readied.refusal);
  scene.mode = readied.mode;
  if (options.verbose) {
    report_counts(options, scene.mesh, loaded.bad_faces, readied.omitted);
    const MeshCounts shown{scene.mesh.vertex_count(), scene.mesh.primitive_count(), scene.mesh.primitive};
    std::fprintf(stderr, "%s: %s: memory: needs about %s, %s available\n", program_name, options.file.c_str(),
                 readable_bytes(bytes_needed(shown, scene.mode)).c_str(), readable_bytes(bytes_available()).c_str());
    report_huge_pages();
  }
  scene.name = base_name(options.file);
  scene.stem = stem_of(scene.name);
  if (!options.replay.empty())
    return replay_trace(options, scene, trace.trace, loaded.seconds);
  if (!options.output.empty())
    return render_to_png(options, scene, loaded.seconds);
  return show_window(options, scene, loaded.seconds);
}

} // namespace

int run_viewer(const Options& given) {
  Options options = given;
  // A named first view is the turn that shows that side; a trace records it as its turn.
  if (StandardView view; standard_view_named(options.view, view)) {
    const std::array<float, 2> turn = turn_of(view);
    options.turn_x = turn[0];
    options.turn_y = turn[1];
  }
  TraceReading trace;
  if (!options.replay.empty()) {
    trace = read_trace_file(options.replay);
    if (!trace.ok) {
      if (trace.line > 0)
        std::fprintf(stderr, "%s: %s:%d: %s\n", program_name, options.replay.c_str(), trace.line, trace.reason.c_str());
      else
        std::fprintf(stderr, "%s: %s: %s\n", program_name, options.replay.c_str(), trace.reason.c_str());
      return 2;
    }
    options = options_of_trace(options, trace.trace.header);
  }
  // Each count the reading reports (from the file's header, and then from the reader's result)
  // is weighed against the memory left before the viewer takes any of it.
  MeshCounts counts;
  bool counted = false;
  auto admit = [&](const MeshCounts& reported) {
    counts = reported;
    counted = true;
    const std::uint64_t needed = bytes_needed(reported, options.mode), available = bytes_available();
    return needed > available ? too_large_reason(needed, available) : std::string();
  };
  PendingRead reading = start_reading(options.file, admit);
  // Without a window nobody sees it open, so OpenGL is set up while the file is read; a live
  // window opens only for a file that can be shown.
  if (!options.shows_window() && reading.refusal.empty())
    open_canvas(options);
  LoadResult loaded = finish_reading(reading);
  // A reader that failed for no reason of its own has only its messages to explain it.
  if (options.verbose || (!loaded.ok && loaded.reason == "the reader failed"))
    report_reader_messages(options.file, loaded.reader_messages);
  if (!loaded.ok)
    return file_error(options.file, loaded.reason == "too large for memory" && counted
                                        ? too_large_reason(bytes_needed(counts, options.mode), bytes_available())
                                        : loaded.reason);
  // The estimate can be low, or another program can take the memory meanwhile: an allocation
  // that fails all the same, here or in the canvas, ends in the same line, never in an abort.
  try {
    return show_loaded(options, trace, std::move(loaded));
  } catch (const std::bad_alloc&) {
    return file_error(options.file, counted ? too_large_reason(bytes_needed(counts, options.mode), bytes_available())
                                            : "too large for memory");
  }
}

int main_with(const std::vector<std::string>& arguments) {
  const CommandLine command = parse_command_line(arguments);
  switch (command.action) {
  case CommandLine::help: std::cout << help_text(); return 0;
  case CommandLine::version: std::cout << program_name << " " << program_version << "\n"; return 0;
  case CommandLine::usage_error:
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", program_name, command.error.c_str(),
                 program_name);
    return 2;
  case CommandLine::run: break;
  }
  return run_viewer(command.options);
}

} // namespace ovra_view
