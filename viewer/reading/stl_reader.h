// An STL reader of our own, binary (on all cores) and ASCII, straight into the arrays the
// viewer takes: three corners of their own for each facet, as the canvas's soup of triangles
// takes them.
#pragma once

#include "reading/mesh_reader.h"

#include <cstddef>
#include <optional>

namespace ovra_view {

// Whether the bytes are a binary STL: 80 bytes of header, a 32-bit count of facets and 50 bytes
// for each, whatever the header says (some begin with "solid").
bool is_binary_stl(const char* bytes, std::size_t size);

// Whether the bytes begin as an ASCII STL: "solid", then a facet.
bool starts_as_ascii_stl(const char* bytes, std::size_t size);

// Reads the STL file held in `bytes` into `sink` as read_mesh_file does: the facets' corners,
// grey 0.8, or, where any facet of a binary file has the top bit of its last two bytes set, the
// colours of those facets (5 bits a channel: red in the lowest where the header names a colour
// with "COLOR=", blue there otherwise) and, for the others, the header's colour or grey 0.6.
// The file's normals are not kept: the winding gives them. Empty when the file is not one this
// reader takes (an ASCII file with a corner it cannot read), for assimp to read.
std::optional<ReadResult> read_stl(const char* bytes, std::size_t size, ArraySink& sink, const ReadProgress* progress);

} // namespace ovra_view
