// The viewer on the canvas: opens the window (or an invisible one for a PNG), uploads the
// framed mesh in the chosen mode, sets the first view, and runs the live loop with the
// viewer's keys. Uses the canvas's public operations, and SDL and GL directly only for what
// the canvas does not offer: the caption, the model-view matrix to come back to, and the
// frame's pixels.
#pragma once

#include "file_loader.h"
#include "mesh.h"
#include "options.h"
#include "png_file.h"

#include <string>

namespace ovra_view {

// Where each draw mode's arrays come from: the mesh as read, and its edges for `lines`.
struct Scene {
  Mesh mesh;            // framed
  ViewMode mode;        // resolved: never `automatic`
  std::string name;     // the file's name without its folders, for the caption
  std::string stem;     // the name without its extension, for screenshots
  std::string position; // among several files, its place for the caption: "(3/41)"; else empty
};

// The caption: the file's name, its place among several and its counts, e.g.
// "bunny.ply - 69,451 triangles" or "bunny.ply (3/41) - 69,451 triangles".
std::string caption(const std::string& name, const Mesh& mesh, const std::string& position = "");

// Readies the mesh read from options.file for the options' first view, into `scene` (the
// mesh is taken from `loaded`); with --verbose prints its counts and the memory it needs.
// Returns why it cannot be shown, or nothing.
std::string prepare_scene(const Options& options, LoadResult& loaded, Scene& scene);

// Digits in groups of three: 69451 gives "69,451".
std::string grouped(std::size_t n);

// Opens the canvas's window at the options' size, once; the functions below open it when it
// is not open yet. Opening it early lets a run without a window set up OpenGL while the file
// is read.
void open_canvas(const Options& options);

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

} // namespace ovra_view
