// The viewer on the canvas: opens the window (or an invisible one for a PNG), uploads the
// framed mesh in the chosen mode, sets the first view, and runs the live loop with the
// viewer's keys. Uses the canvas's public operations, and SDL and GL directly only for what
// the canvas does not offer: the caption, the model-view matrix to come back to, and the
// frame's pixels.
#pragma once

#include "mesh.h"
#include "options.h"
#include "png_file.h"

#include <string>

namespace ovra_view {

// Where each draw mode's arrays come from: the mesh as read, and its edges for `lines`.
struct Scene {
  Mesh mesh;        // framed
  ViewMode mode;    // resolved: never `automatic`
  std::string name; // the file's name without its folders, for the caption
  std::string stem; // the name without its extension, for screenshots
};

// The caption: the file's name and its counts, e.g. "bunny.ply - 69,451 triangles".
std::string caption(const std::string& name, const Mesh& mesh);

// Digits in groups of three: 69451 gives "69,451".
std::string grouped(std::size_t n);

// Opens the canvas's window at the options' size, once; the functions below open it when it
// is not open yet. Opening it early lets a run without a window set up OpenGL while the file
// is read.
void open_canvas(const Options& options);

// With --verbose, both print the time of reading (given), upload and the first frame.

// Opens the window, shows the scene and runs until Q, Escape or the close request, writing
// the trace to options.record when given. Returns the exit status.
int show_window(const Options& options, Scene& scene, double read_seconds);

struct Trace;

// Feeds the trace's events through the live window's handling, without a window, checking
// the view after each against the recorded one; writes the last frame to options.output when
// given. The options' size, turn, mode and lighting must be the trace's. Returns the status.
int replay_trace(const Options& options, Scene& scene, const Trace& trace, double read_seconds);

// Draws the first frame without showing a window and writes it to options.output. Returns
// the exit status; reports a PNG that cannot be written.
int render_to_png(const Options& options, Scene& scene, double read_seconds);

} // namespace ovra_view
