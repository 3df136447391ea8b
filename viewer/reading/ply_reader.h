// A PLY reader of our own, for the format's common files: ASCII and binary of either byte
// order, read on all cores straight into the arrays the viewer takes. What it leaves to assimp
// is told at read_ply.
#pragma once

#include "reading/mesh_reader.h"

#include <cstddef>
#include <optional>

namespace ovra_view {

// Whether the bytes start as a PLY file does: "ply" on a line of its own.
bool starts_as_ply(const char* bytes, std::size_t size);

// Reads the PLY file held in `bytes` into `sink`, giving what read_mesh_file gives: positions
// (of any numeric type), colours (red, green, blue and alpha, as bytes, 16-bit numbers or
// floats; grey 0.8 where the file has none, or where any vertex's are out of 0 to 1 or
// transparent black), normals where a triangle mesh has them, and faces fanned into triangles;
// without any face of three corners, faces of two and the `edge` element's vertex1 and vertex2
// as lines, else the vertices as points. Other properties (texture coordinates, quality,
// intensity, confidence, any scalar) and other elements are skipped by their size. A face
// naming a vertex the file does not have is counted and left out; a body shorter than its
// header says, or a record that cannot be read, fails in one line, before any array is
// allocated for counts the file cannot hold.
// Empty when the file uses what this reader leaves to assimp: a header line it does not know,
// list properties on vertices, vertices without x, y and z, faces without a list of vertex
// indices or with colours or materials of their own, a `material` element, a texture file.
std::optional<ReadResult> read_ply(const char* bytes, std::size_t size, ArraySink& sink, const ReadProgress* progress);

} // namespace ovra_view
