// Normals for smooth shading of a surface whose file gives none: the faces' normals averaged
// at each corner they share, but not across an edge sharper than a crease angle, so that a
// sphere turns smooth and a cube keeps its edges. Plain arithmetic on the arrays: no GL.
#pragma once

#include "scene/mesh.h"

namespace ovra_view {

// A corner where more faces meet than this is shaded flat: the averaging compares every pair
// of faces at a corner, and such a fan is a drawing's artefact rather than a curved surface.
constexpr std::size_t most_faces_at_a_corner = 256;

// Gives the triangles of `mesh` a normal at each corner: the sum of the normals of the faces
// around it (weighted by their area) that meet its own face at no more than `crease_degrees`.
// Corners count as shared where they are at the same position, so that files that repeat each
// corner per face are averaged too. A vertex whose corners get different normals is split into
// one vertex per normal, with its position and colour. Every normal is finite and of unit
// length: a face without area takes a neighbour's or, alone, +z. Does nothing to a mesh that
// already has normals or is not of triangles. Throws std::bad_alloc when memory runs out,
// leaving the mesh as it was.
void average_normals(Mesh& mesh, double crease_degrees);

} // namespace ovra_view
