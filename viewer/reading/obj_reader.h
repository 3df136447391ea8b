// An OBJ reader of our own, for the files that scanning, photogrammetry and modelling programs
// write: read on all cores straight into the arrays the viewer takes, with the materials of
// their MTL files and the textures those name. What it leaves to assimp is told at read_obj.
#pragma once

#include "reading/mesh_reader.h"

#include <optional>
#include <string>

namespace ovra_view {

// Whether the name ends in ".obj", in any letter case: OBJ files have no mark of their own.
bool has_obj_name(const std::string& path);

// Reads the OBJ file held in `bytes` into `sink`, giving what read_mesh_file gives through
// assimp, but for its vertices: corners that name the same vertex, coordinate and normal in
// faces of the same material are one vertex (joined within each of the pieces the file is read
// in, so that a vertex named on both sides of a cut is two), where assimp makes a vertex of
// every corner of every face. Faces of three or four corners (a quad fanned from its first
// corner), positions, colours (the vertices' own, where every vertex gives one within 0 to 1;
// else the material's diffuse, 0.6 where it names none or no MTL file defines it, white under
// a texture where it is black; grey 0.8 before any material), normals where any corner names
// one, texture coordinates and the material's diffuse texture (map_Kd, its options read and
// -clamp kept), and opacities from the material's d (or 1 - Tr). The MTL files, and the images
// they name, are found beside the model at `model_path` as find_texture_file finds images (a
// missing MTL file also as the model's own name with ".mtl"); none when `model_path` is empty.
// Empty when the file uses what this reader leaves to assimp: faces of more than four corners,
// lines, points, free-form geometry or any other statement it does not know, vertices with a
// weight or only some with a colour, a corner naming a vertex, coordinate or normal the file
// does not have, a number that cannot be read, a file without faces, or a byte order mark.
std::optional<ReadResult> read_obj(const char* bytes, std::size_t size, const std::string& model_path, ArraySink& sink,
                                   const ReadProgress* progress);

} // namespace ovra_view
