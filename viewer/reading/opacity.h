// The opacity of each vertex as the file gives it: its material's (3DS and OBJ's opacity, glTF's
// base colour alpha under its alpha mode) times its vertex colour's alpha.
#pragma once

#include <vector>

struct aiScene;
struct aiMesh;

namespace ovra_view {

// Whether any vertex of the mesh is less than opaque. `real_vertex_colours` says whether its
// first colour set holds colours the file gave (mesh_reader.cpp decides), whose alpha counts.
bool lets_light_through(const aiScene& scene, const aiMesh& mesh, bool real_vertex_colours);

// Writes the opacity of each of the mesh's vertices, from 0 to 1, from `out` on. glTF's OPAQUE
// is opaque whatever the alpha; its MASK is opaque at or above the cutoff and 0, cut out,
// below it; BLEND, and every other format, the alpha itself.
void put_opacities(const aiScene& scene, const aiMesh& mesh, bool real_vertex_colours, float* out);

// Empties the opacities when every vertex is opaque, or none is seen at all: a file whose every
// material claims opacity 0 means no picture, which is never what the file is for.
void keep_meaningful_opacities(std::vector<float>& alphas);

} // namespace ovra_view
