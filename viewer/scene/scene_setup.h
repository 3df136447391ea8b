// From a mesh as read to the arrays the canvas draws: leaving out what cannot be drawn,
// choosing and checking the draw mode, framing, and the index list each mode uploads. No
// window is needed, so the file fuzzer runs the very same steps as the viewer.
#pragma once

#include "command_line/options.h"
#include "scene/mesh.h"

#include <array>
#include <string>
#include <vector>

// The canvas's draw mode (OpenGL_lib.h), declared here so that what needs only the viewer's
// steps does not take in the canvas and SDL with them.
namespace ovra {
enum DrawModeType : int;
typedef DrawModeType DrawMode;
} // namespace ovra

namespace ovra_view {

// The draw mode a file opens in when no --mode is given.
ViewMode natural_mode(Primitive primitive);

// Why `mode` cannot show this primitive (a point cloud has no faces to fill), or empty.
std::string mode_refusal(ViewMode mode, Primitive primitive);

// The canvas's draw mode for a resolved view mode.
ovra::DrawMode draw_mode(ViewMode mode);

struct FirstView {
  ViewMode requested = ViewMode::automatic;
  double turn_x = 0; // --turn, degrees
  double turn_y = 0;
  double aspect = 1; // width over height
};

struct Readied {
  std::string refusal;                 // why the mesh cannot be shown in the mode asked for, or empty
  ViewMode mode = ViewMode::triangles; // resolved: never `automatic`
  Omissions omitted;
};

// Leaves out the vertices that are not finite or that no primitive uses, resolves and checks
// the mode, turns a flat
// mesh to face the viewer and frames it. On a refusal the mesh is left part way.
Readied ready_for_view(Mesh& mesh, const FirstView& view);

// The first view's model-view matrix: --camera's, or the object origin `view_distance` in
// front of the eye, turned by --turn.
std::array<float, 16> first_view_of(const Options& options);

// Readies a mesh as read for the command line's first view: turns its --up axis up (the axis
// the file declares, when --up is not given), then ready_for_view with the options' mode, turn
// and aspect, then paints it in --color (or, when its own colours are all close to the
// background, in a grey apart from it), and with
// --fill moves it to fill the first frame.
Readied ready_for_options(Mesh& mesh, const Options& options);

// Gives every vertex the opacity (--opacity), from 0 to 1; 1 leaves the whole mesh opaque.
void apply_opacity(Mesh& mesh, float opacity);

// The size in pixels that points are drawn at, so that a person can see them at a glance: a
// third of the side of the window's square share per point, rounded, from 8 for a cloud of up
// to a few hundred points down to 1, so that a dense cloud does not merge into a blot (3 at one
// point per 100 pixels, 2 at one per 25).
float point_size_for(std::size_t points, int width, int height);

// The indices uploaded in `mode`: the primitives as read, a surface's edges for `lines`, none
// for points.
std::vector<unsigned int> indices_for(const Mesh& mesh, ViewMode mode);

// Hands the mesh to the canvas for `mode`: surfaces in the canvas's compact form, which reads
// the arrays in place and draws both the filled and the hidden-line view, with the mesh's
// normals where it has them; points and lines from copies. The canvas says through
// uploadFailed whether it ran out of memory.
void upload_to_canvas(const Mesh& mesh, ViewMode mode);

// As upload_to_canvas, for a mesh whose arrays go once the canvas holds it: an untextured,
// opaque surface hands its arrays over, its indices to the canvas, which gives their memory
// back as it prepares each part, so that a big mesh's indices and the canvas's form of it are
// never both held whole (1.2 GB at 1e8 triangles). The mesh is left released, keeping its
// counts, even when the upload fails. Any other mesh is uploaded as upload_to_canvas does.
void upload_giving_arrays_up(Mesh& mesh, ViewMode mode);

// Whether upload_to_canvas gives the canvas the mesh's textures: the surfaces of a textured mesh.
bool uploads_textures(const Mesh& mesh, ViewMode mode);

} // namespace ovra_view
