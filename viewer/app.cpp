#include "app.h"

#include "batch_jobs.h"
#include "messages/desktop_notice.h"
#include "messages/report.h"
#include "messages/stop_signals.h"
#include "output/output_file.h"
#include "reading/file_list.h"
#include "reading/file_loader.h"
#include "reading/file_sequence.h"
#include "scene/memory_need.h"
#include "scene/scene_setup.h"
#include "scene/standard_views.h"
#include "window/trace.h"
#include "window/viewer_window.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace ovra_view {

namespace {

// The command line as given, the program's name first, for the workers of a batch.
std::vector<std::string> command_arguments;

int file_error(const std::string& file, const std::string& reason) {
  report_file(file, reason);
  return 2;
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
    report_file(file, "the format library wrote: " + line);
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
  if (const std::string refusal = prepare_scene(options, options.file, loaded, scene); !refusal.empty())
    return file_error(options.file, refusal);
  if (options.verbose)
    report_huge_pages();
  if (!options.replay.empty())
    return replay_trace(options, std::move(scene), trace.trace, loaded.seconds);
  if (!options.output.empty())
    return render_to_png(options, std::move(scene), loaded.seconds);
  return show_window(options, std::move(scene), loaded.seconds);
}

int usage_failure(const std::string& message) {
  report(message);
  std::fprintf(stderr, "Try '%s --help' for more information.\n", program_name);
  return 2;
}

// Makes the folder and those above it that are missing, as mkdir -p does; says why not.
std::string make_folders(const std::string& folder) {
  for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string part = folder.substr(0, slash);
    struct stat st {};
    if (!part.empty() && stat(part.c_str(), &st) != 0 && mkdir(part.c_str(), 0777) != 0 && errno != EEXIST)
      return part + ": " + std::strerror(errno);
    if (slash == std::string::npos)
      break;
  }
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return folder + ": " + std::strerror(ENOTDIR);
  return {};
}

// Several files, from more than one FILE, a folder or a list: shown one at a time in the
// window, or each rendered into the --output folder.
int run_several(const Options& options, const FileList& list) {
  if (!options.record.empty() || !options.replay.empty())
    return usage_failure(std::string(options.record.empty() ? "--replay" : "--record") + " takes one FILE");
  for (const FileList::Unlisted& u : list.unlisted)
    file_error(u.path, u.reason);
  if (options.verbose)
    std::fprintf(stderr, "%s: %zu files to show; %zu other entries of the folders left out\n", program_name,
                 list.paths.size(), list.ignored);
  if (list.paths.empty()) {
    if (list.unlisted.empty())
      file_error(options.operands.size() == 1 && options.files_from.empty() ? options.operands[0]
                                                                            : std::string("the files given"),
                 "holds no mesh files");
    return 2;
  }
  std::string folder;
  if (!options.output.empty()) {
    struct stat st {};
    const bool existing = stat(options.output.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (options.output.back() != '/' && !existing)
      return usage_failure("with several files, --output names a folder: give it as " + options.output + "/");
    folder = options.output;
    while (folder.size() > 1 && folder.back() == '/')
      folder.pop_back();
    if (const std::string error = make_folders(folder); !error.empty()) {
      report(error);
      return 2;
    }
  }
  if (!options.output.empty()) {
    // Only one process can show its reads' progress bars on the terminal: without --jobs, a
    // batch whose error stream is a terminal is rendered in one.
    const int given = options.jobs > 0 ? options.jobs : (isatty(STDERR_FILENO) ? 1 : cores_available());
    const int jobs = static_cast<int>(std::min<std::size_t>(given, list.paths.size()));
    int status = 0;
    if (jobs > 1)
      status = render_files_in_jobs(options, command_arguments, list.paths, folder, jobs);
    else {
      FileSequence files(list.paths, options.mode, true);
      files.start(0);
      open_canvas(options); // while the first file is read
      status = render_files(options, files, folder);
    }
    return list.unlisted.empty() || status > 2 ? status : 2;
  }
  FileSequence files(list.paths, options.mode);
  files.start(0);
  return show_files(options, files);
}

} // namespace

namespace {

// One FILE: read, then shown, rendered or replayed.
int run_one(const Options& given) {
  Options options = given;
  TraceReading trace;
  if (!options.replay.empty()) {
    trace = read_trace_file(options.replay);
    if (!trace.ok) {
      if (trace.line > 0)
        report_file_line(options.replay, trace.line, trace.reason);
      else
        report_file(options.replay, trace.reason);
      return 2;
    }
    options = options_of_trace(options, trace.trace.header);
  }
  // A picture or a trace that cannot be written is said before the file is read or a window
  // opens, not after the work it would have kept.
  for (const std::string& written : {options.output, options.record})
    if (!written.empty())
      if (const std::string why = cannot_write(written); !why.empty())
        return file_error(written, why);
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
  // Without a window nobody sees it open, so OpenGL is set up while the file is read, and so
  // are the contexts that share out the frame of a surface its header says is big; a live
  // window opens only for a file that can be shown.
  if (!options.shows_window() && reading.refusal.empty()) {
    open_canvas(options);
    const bool surface = options.mode != ViewMode::points && options.mode != ViewMode::lines;
    if (counted && surface && counts.primitive == Primitive::triangles && counts.texture_bytes == 0)
      start_drawing_on_cores(options, counts.primitives);
  }
  LoadResult loaded = finish_reading(reading, ShowProgress::on_terminal);
  if (stop_signal() != 0)
    return stopped_status(stop_signal());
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

} // namespace

namespace {

// A named first view is the turn that shows that side; a trace records it as its turn.
Options with_first_view(Options options) {
  if (StandardView view; standard_view_named(options.view, view)) {
    const std::array<float, 2> turn = turn_of(view);
    options.turn_x = turn[0];
    options.turn_y = turn[1];
  }
  return options;
}

// A worker of a batch: the folder and the command line follow the flag.
int run_batch_worker(const std::vector<std::string>& arguments) {
  if (arguments.size() < 3)
    return 2;
  std::vector<std::string> line = {arguments[0]};
  line.insert(line.end(), arguments.begin() + 3, arguments.end());
  const CommandLine command = parse_command_line(line);
  if (command.action != CommandLine::run)
    return 2;
  catch_stop_signals();
  return serve_batch(with_first_view(command.options), arguments[2]);
}

} // namespace

int run_viewer(const Options& given) {
  Options options = with_first_view(given);
  catch_stop_signals();
  // Every run draws with OpenGL: one that cannot open it says so before anything is read.
  if (const std::string refusal = opengl_refusal(); !refusal.empty()) {
    report(refusal);
    return 2;
  }
  const FileList list = list_files(options.operands, options.files_from, std::cin);
  if (!list.error.empty()) {
    report(list.error);
    return 2;
  }
  if (options.names_several() || list.folders > 0)
    return run_several(options, list);
  options.file = list.paths.at(0);
  return run_one(options);
}

namespace {

bool without_window = false;

} // namespace

bool ran_without_window() { return without_window; }

int main_with(const std::vector<std::string>& arguments) {
  if (arguments.size() > 1 && arguments[1] == batch_worker_flag)
    return run_batch_worker(arguments);
  command_arguments = arguments;
  const CommandLine command = parse_command_line(arguments);
  switch (command.action) {
  case CommandLine::help: std::cout << help_text(); return 0;
  case CommandLine::version: std::cout << program_name << " " << program_version << "\n"; return 0;
  case CommandLine::usage_error: return usage_failure(command.error);
  case CommandLine::run: break;
  }
  // Started from a file manager, with no terminal: its messages are shown on the desktop too.
  notify_on_desktop(
      notifies_desktop(command.options.shows_window(), isatty(STDERR_FILENO) == 1, desktop_session(environ)));
  without_window = !command.options.shows_window();
  return run_viewer(command.options);
}

} // namespace ovra_view
