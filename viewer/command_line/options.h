// The viewer's command line, read into a plain struct. Nothing here touches SDL, GL or a
// file, so it can run before SDL starts (to pick the video driver) and in tests.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace ovra_view {

// How the mesh is drawn; `automatic` follows the file: triangles for a surface, lines for a
// file of line primitives only, points for a point cloud.
enum class ViewMode { automatic, triangles, hidden_line, points, lines };

// What the window writes over the picture (--overlay, and the N, M and Z keys).
struct OverlayChoice {
  bool name = false; // the file's name and its place among several
  bool info = false; // the counts and the size of the mesh's box in the file's units
  bool fps = false;  // the time and rate of the last frames, whole and stand-in
};

// Anti-aliasing is off unless --antialias asks for it: it would be on by default only if it
// cost at most 1.3 times the frame of a 1e5-triangle mesh without it, and scripts/bench
// antialias measures 1.5 to 1.9 times with Mesa's llvmpipe (docs/benchmarks.md#anti-aliasing).
constexpr int default_antialias = 0;
// The samples a pixel that the A key switches on when --antialias asked for none.
constexpr int usual_antialias = 4;

// How a surface is shaded; `automatic` follows the file: smooth where it gives normals, flat
// where it gives none.
enum class Shading { automatic, flat, smooth };

// The crease angle of --shading=smooth on a file without normals: faces meeting at a vertex at
// a sharper angle than this keep their edge there.
constexpr double crease_degrees = 60;

struct Options {
  std::vector<std::string> operands; // FILE|DIR... as given, in order
  std::string files_from;            // --files-from: a list of paths, one a line; "-" for standard input
  std::string file;                  // the mesh file being read or shown
  bool fill = false;                 // --fill: the mesh moved nearer until it fills the image
  std::string output;                // PNG to render to; empty for the live window
  int width = 640;                   // window or image size in pixels
  int height = 480;
  ViewMode mode = ViewMode::automatic;
  bool unlit = false;   // start with lighting off
  float turn_x = 0;     // degrees about the viewer's horizontal axis before the first frame
  float turn_y = 0;     // degrees about the viewer's vertical axis
  std::string record;   // trace to write; empty for none
  std::string replay;   // trace to read the events from; empty for live input
  bool verbose = false; // counts and times on the standard error stream
  int up_axis = 1;      // --up: the file's axis (0 x, 1 y, 2 z) that points up on the screen
  int up_sign = 1;      // and its direction, +1 or -1
  // --up was given, which overrides the axis the file declares; and --shading.
  bool up_given = false;
  Shading shading = Shading::automatic;
  std::string view;     // --view: the first view's name; empty for front, or --turn
  bool colored = false; // --color: the whole mesh in `color`
  std::array<float, 3> color{0.8f, 0.8f, 0.8f};
  // --background: dark grey, so that the window's edge shows on a black desktop too
  std::array<float, 3> background{0.2f, 0.2f, 0.2f};
  bool watch = false;                       // --watch: read the file again on every save
  bool edges = false;                       // --edges: edges drawn over the filled surface
  bool textures = true;                     // materials' textures drawn; --no-textures turns them off
  bool transparent = false;                 // --transparent: the PNG's background see-through
  bool lod = true;                          // --lod: a stand-in drawn while the view moves
  std::size_t lod_budget = 0;               // at most this many primitives; 0: measured
  int jobs = 0;                             // --jobs: processes rendering a batch; 0: one a core
  int threads = 0;                          // --threads: contexts drawing a whole frame; 0: one a core
  bool has_camera = false;                  // --camera: the first view, a model-view matrix
  std::array<float, 16> camera{};           // column-major, as the C key prints it
  OverlayChoice overlays;                   // --overlay
  int antialias = default_antialias;        // --antialias: samples a pixel; 0 or 1: off
  // --opacity: every vertex's, from 0 to 1; below 0, the opacities the file gives.
  float opacity = -1;
  bool grid = false;                        // --grid: a ground grid under the model
  bool axes = false;                        // --axes: the axes gizmo in a corner

  // Whether the operands name several files: more than one, or a list. A single folder stands
  // for several files too, which only listing it tells (FileList::folders).
  bool names_several() const { return operands.size() > 1 || !files_from.empty(); }

  // Whether the run shows a window: it does unless it renders to a PNG or replays a trace.
  bool shows_window() const { return output.empty() && replay.empty(); }
};

struct CommandLine {
  enum Action { run, help, version, usage_error } action = run;
  Options options;
  std::string error; // for usage_error: what was wrong, without the program name
};

// Reads the arguments the GNU way: short and long options, `--opt=value` and `--opt value`,
// options after FILE, and `--` ending the options. Never exits and never prints.
CommandLine parse_command_line(const std::vector<std::string>& arguments);

// The options that start a later run exactly at `view` (a model-view matrix, column-major):
// --camera with its sixteen elements, after the --up and --turn that framed the mesh when
// they are not the defaults, so that the mesh is framed the same. What the C key prints.
std::string camera_option(const Options& options, const std::array<float, 16>& view);

// The usage text for --help, controls table included.
std::string help_text();

// The table of keys and mouse bindings, printed by --help and the H key; made from the
// bindings' table (key_bindings.h).
std::string controls_text();

const char* mode_name(ViewMode mode);

extern const char* const program_name;
extern const char* const program_version;

} // namespace ovra_view
