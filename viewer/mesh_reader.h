// Reading mesh files through assimp: the only part of the viewer that includes assimp's
// headers. It hands back plain arrays with node transforms applied and all meshes of the
// file together, one kind of primitive chosen for the whole file.
#pragma once

#include "mesh.h"

#include <string>

namespace ovra_view {

struct ReadResult {
  bool ok = false;
  bool out_of_memory = false; // the reader ran out of memory: the file claims too much
  std::string error;          // why the file could not be read, one line
  Mesh mesh;
  std::size_t bad_faces = 0; // faces left out because they name vertices past the mesh's end
};

// Reads and converts the file. Faces are triangulated; identical vertices are not joined,
// since flat shading does not need it and joining costs several times the reading.
ReadResult read_mesh_file(const std::string& path);

// The same from bytes in memory; `extension` (such as "ply") names the format, as a file's
// name would.
ReadResult read_mesh_bytes(const void* bytes, std::size_t size, const std::string& extension);

} // namespace ovra_view
