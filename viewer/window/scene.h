// A mesh readied for the window: framed, its mode resolved, with what the caption and the
// screenshots name it by and the box the named views frame.
#pragma once

#include "command_line/options.h"
#include "reading/file_loader.h"
#include "scene/framing.h"
#include "scene/mesh.h"

#include <array>
#include <cstddef>
#include <string>

namespace ovra_view {

// Where each draw mode's arrays come from: the mesh as read, and its edges for `lines`.
struct Scene {
  Mesh mesh;                         // framed
  ViewMode mode;                     // resolved: never `automatic`
  std::string path;                  // the file it was read from
  std::string name;                  // the file's name without its folders, for the caption
  std::string stem;                  // the name without its extension, for screenshots
  std::string position;              // among several files, its place for the caption: "(3/41)"; else empty
  Box framed_box;                    // the framed mesh's box, for the standard views; taken before upload
  std::array<double, 3> file_size{}; // the size of the box of its finite vertices, in the file's units
  // Whether the file gave normals (set as the window shows the scene), and whether the canvas
  // holds normals for it, the file's or averaged ones.
  bool file_normals = false;
  bool canvas_normals = false;
};

// The caption: the file's name, its place among several and its counts, e.g.
// "bunny.ply - 69,451 triangles" or "bunny.ply (3/41) - 69,451 triangles".
std::string caption(const std::string& name, const Mesh& mesh, const std::string& position = "");

// Readies the mesh read from `path` for the options' first view, into `scene` (the mesh is
// taken from `loaded`); with --verbose prints its counts and the memory it needs. Returns why
// it cannot be shown, or nothing.
std::string prepare_scene(const Options& options, const std::string& path, LoadResult& loaded, Scene& scene);

// Readies `mesh`, read again from the file `shown` came from, to take its place: its name and
// place stay. Returns why it cannot be shown, or nothing.
std::string prepare_again(const Options& options, const Scene& shown, Mesh mesh, Scene& scene);

// A file's place among several, for the caption: "(3/41)".
std::string position_text(std::size_t index, std::size_t count);

// Digits in groups of three: 69451 gives "69,451".
std::string grouped(std::size_t n);

// "triangles", "lines" or "points".
const char* primitive_name(Primitive p);

// The file's name without its folders, and a name without its extension.
std::string base_name(const std::string& path);
std::string stem_of(const std::string& name);

} // namespace ovra_view
