// Files of a textured scan, as photogrammetry writes them: a wavy sheet of about `triangles`
// triangles with a normal and a texture coordinate at every vertex, and a photograph-like
// JPEG of `texture_side` x `texture_side` pixels over it. As an OBJ with its MTL and the JPEG
// beside it, and as a binary glTF (GLB) with the JPEG inside. Each is written once, under
// `folder`, and its path returned.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace bench_support {

// A photograph-like image of `side` x `side` pixels, red, green and blue bytes, rows from the
// top: broad colour bands under fine grain, so that minification has detail to average, as a
// scan's texture has.
std::vector<unsigned char> photograph_like_image(int side);

std::string textured_scan_obj(const std::string& folder, std::size_t triangles, int texture_side);
std::string textured_scan_glb(const std::string& folder, std::size_t triangles, int texture_side);

} // namespace bench_support
