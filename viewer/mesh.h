// A mesh as the viewer hands it between its parts: plain arrays in the canvas library's
// layout (x, y, z and red, green, blue per vertex; vertex numbers per primitive).
#pragma once

#include <cstddef>
#include <vector>

namespace ovra_view {

enum class Primitive { triangles, lines, points };

struct Mesh {
  std::vector<float> vertices;       // x, y, z per vertex
  std::vector<float> colors;         // red, green, blue per vertex, each from 0 to 1
  std::vector<unsigned int> indices; // three per triangle or two per line; empty for points
  Primitive primitive = Primitive::triangles;

  std::size_t vertex_count() const { return vertices.size() / 3; }
  // Triangles, lines or points, as `primitive` says.
  std::size_t primitive_count() const {
    switch (primitive) {
    case Primitive::triangles: return indices.size() / 3;
    case Primitive::lines: return indices.size() / 2;
    case Primitive::points: break;
    }
    return vertex_count();
  }
};

// What reading and framing left out, for --verbose.
struct Omissions {
  std::size_t bad_faces = 0;           // faces naming vertices the file does not have
  std::size_t non_finite_vertices = 0; // vertices with an infinite or NaN coordinate
  std::size_t non_finite_faces = 0;    // primitives left out because they use such a vertex
};

} // namespace ovra_view
