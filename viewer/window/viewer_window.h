// The ways the viewer shows meshes on the canvas: in the live window (one file or several),
// through a replayed trace, to a PNG, and a batch of files to PNGs. The window itself is
// Viewer (viewer.h).
#pragma once

#include "command_line/options.h"
#include "output/png_file.h"
#include "reading/file_loader.h"
#include "window/scene.h"

#include <map>
#include <memory>
#include <string>

namespace ovra_view {

// Opens the canvas's window at the options' size, once; the functions below open it when it
// is not open yet. Opening it early lets a run without a window set up OpenGL while the file
// is read.
void open_canvas(const Options& options);

// Starts the contexts that share out whole frames, for untextured triangles big enough for a
// frame of them to be shared out, unless they are running: --threads of them, or one a core,
// and for a picture no more than one a 2^18 triangles.
// Smaller meshes never pay for starting them. Returns whether the mesh was big enough to try.
// A picture's run starts them from the counts of the file's header, while the file is read.
bool start_drawing_on_cores(const Options& options, std::uint64_t triangles);

// With --verbose, both print the time of reading (given), upload and the first frame.

// Opens the window, shows the scene and runs until Q, Escape or the close request, writing
// the trace to options.record when given. Returns the exit status.
int show_window(const Options& options, Scene scene, double read_seconds);

struct Trace;

// Feeds the trace's events through the live window's handling, without a window, checking
// the view after each against the recorded one; writes the last frame to options.output when
// given. The options' size, turn, mode and lighting must be the trace's. Returns the status.
int replay_trace(const Options& options, Scene scene, const Trace& trace, double read_seconds);

// Draws the first frame without showing a window and writes it to options.output. Returns
// the exit status; reports a PNG that cannot be written.
int render_to_png(const Options& options, Scene scene, double read_seconds);

class FileSequence;

// Several files in the window: shows the first that can be read (each before it prints its
// one line) and steps through them with Page Down and Page Up, reading the next one ahead.
// Returns the exit status: 2 when none can be read, and then no window opens.
int show_files(const Options& options, FileSequence& files);

// Several files to PNG in one process and one OpenGL context: each file to FOLDER/STEM.png
// (a stem an earlier file took gets -2, -3 and on, said on the standard error stream), the
// next file read while the current one is drawn. A file that fails prints its one line and
// the batch goes on. Returns 2 if any failed, else 0.
int render_files(const Options& options, FileSequence& files, const std::string& folder);

// The drawing of a batch's files, one after another in this process's canvas (open_canvas
// first), the first view's matrix kept for all.
class BatchDrawer {
public:
  BatchDrawer();
  ~BatchDrawer();
  BatchDrawer(const BatchDrawer&) = delete;
  BatchDrawer& operator=(const BatchDrawer&) = delete;
  // Readies `loaded` (read from `path`) and draws it into `frame`, setting `stem` to the name
  // its PNG takes. Every file of a batch has the same `options`. Returns why it cannot be
  // drawn, or nothing.
  std::string draw(const Options& options, const std::string& path, LoadResult& loaded, std::string& stem,
                   Image& frame);

private:
  struct Drawing;
  std::unique_ptr<Drawing> drawing_;
};

// Lets the buffers of one file's drawing and PNG serve the next, instead of fresh pages.
void keep_batch_buffers();

// DIR/STEM.png, or DIR/STEM-2.png and on when an earlier file of the batch has the name.
std::string batch_png_path(const std::string& folder, const std::string& stem,
                           const std::map<std::string, std::string>& written_by);
// Says, when `png` is not the file's usual name, which file of the batch has that one.
void report_batch_png(const std::string& file, const std::string& folder, const std::string& png,
                      const std::map<std::string, std::string>& written_by);
// With --verbose: a file's times, and the batch's counts at its end.
void report_batch_times(const std::string& file, double read_seconds, double draw_seconds);
void report_batch_counts(std::size_t files, std::size_t written, const std::string& folder, std::size_t failed);

} // namespace ovra_view
