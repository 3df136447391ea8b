// Reading mesh files through assimp: the only part of the viewer that includes assimp's
// headers. It hands back plain arrays with node transforms applied and all meshes of the
// file together, one kind of primitive chosen for the whole file.
#pragma once

#include "scene/mesh.h"

#include <functional>
#include <optional>
#include <string>

namespace ovra_view {

struct ReadResult {
  bool ok = false;
  bool out_of_memory = false; // the reader ran out of memory: the file claims too much
  std::string error;          // why the file could not be read, one line
  Mesh mesh;
  std::size_t bad_faces = 0; // faces left out because they name vertices past the mesh's end
};

// Where the conversion writes the arrays: the Mesh's own vectors by default; the reading
// process gives one over the memory it shares with the viewer, so that the arrays are written
// once, where the viewer takes them from.
class ArraySink {
public:
  virtual ~ArraySink() = default;
  // Room for `vertex_floats` floats of positions, as many of colours unless every vertex is
  // `grey` (default_grey: the reader writes no colours, and the sink gives each vertex that
  // grey itself), `normal_floats` of normals (0, or as many as of positions), and up to
  // `index_room` indices; false when there is no memory for them.
  virtual bool reserve(std::size_t vertex_floats, std::size_t index_room, std::size_t normal_floats, bool grey) = 0;
  virtual float* vertices() = 0;
  virtual float* colors() = 0;  // null when every vertex is grey
  virtual float* normals() = 0; // null when no room was asked for normals
  virtual unsigned* indices() = 0;
  // How many indices were written: fewer than the room when faces were left out.
  virtual void finish(std::size_t index_count) = 0;
  // Whether the read is no longer wanted: the readers of our own then leave the rest of their
  // work undone, and their result is thrown away.
  virtual bool cancelled() const { return false; }
};

// The arrays go into a Mesh's own vectors.
class VectorSink : public ArraySink {
public:
  explicit VectorSink(Mesh& mesh) : mesh_(mesh) {}
  bool reserve(std::size_t vertex_floats, std::size_t index_room, std::size_t normal_floats, bool grey) override;
  float* vertices() override { return mesh_.vertices.data(); }
  float* colors() override { return grey_ ? nullptr : mesh_.colors.data(); }
  float* normals() override { return mesh_.normals.empty() ? nullptr : mesh_.normals.data(); }
  unsigned* indices() override { return mesh_.indices.data(); }
  void finish(std::size_t index_count) override { mesh_.indices.resize(index_count); }

private:
  Mesh& mesh_;
  bool grey_ = false;
};

// Reads and converts the file. Faces are triangulated; identical vertices are not joined,
// since flat shading does not need it and joining costs several times the reading. The file's
// normals are kept where any of its meshes has them (but for STL, whose normals are only its
// facets', which the winding gives), and the up axis it declares: FBX's UpAxis and UpAxisSign,
// and +Z for Blender files. Collada's is turned up by the format library itself; glTF is Y up.
ReadResult read_mesh_file(const std::string& path);

// Told, as a read goes on, how far it has come, from 0 to 1: first the file's bytes read, then
// the faces converted. Called often from inside the format library: it must be quick and must
// not throw.
using ReadProgress = std::function<void(double)>;

// The same into `sink`: the result's mesh then holds only the primitive, its arrays empty.
// With `progress`, reports how far the read has come.
ReadResult read_mesh_file(const std::string& path, ArraySink& sink, const ReadProgress& progress = {});

// Whether the file starts as a PLY or an STL file does, for the readers of our own (an OBJ
// file's name aside, which the OBJ reader is tried on first).
bool is_scan_file(const std::string& path);

// Reads a PLY or STL file with the readers of our own into `sink`, in the calling process and
// without the format library; empty when the file is neither or uses what the readers leave to
// the format library. The result's mesh holds what is not in the sink's arrays (the primitive,
// the opacities).
std::optional<ReadResult> read_scan_file(const std::string& path, ArraySink& sink, const ReadProgress& progress);

// The same from bytes in memory; `extension` (such as "ply") names the format, as a file's
// name would.
ReadResult read_mesh_bytes(const void* bytes, std::size_t size, const std::string& extension);

// The same through the format library alone, for a PLY or STL file too, which read_mesh_file
// reads with readers of our own: for comparing the two.
ReadResult read_mesh_file_with_assimp(const std::string& path);
// A line of metadata as the viewer shows it: every byte outside printable ASCII as '?', and
// cut to metadata_line_length characters, the last three "..." when it was longer.
std::string bounded_metadata_line(const std::string& text);

} // namespace ovra_view
