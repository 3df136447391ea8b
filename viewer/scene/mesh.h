// A mesh as the viewer hands it between its parts: plain arrays in the canvas library's
// layout (x, y, z and red, green, blue per vertex; vertex numbers per primitive; x, y, z of a
// normal per vertex where the file gives normals).
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace ovra_view {

enum class Primitive { triangles, lines, points };

struct Mesh {
  std::vector<float> vertices;       // x, y, z per vertex
  std::vector<float> colors;         // red, green, blue per vertex, each from 0 to 1
  std::vector<unsigned int> indices; // three per triangle or two per line; empty for points
  Primitive primitive = Primitive::triangles;
  std::vector<float> normals; // x, y, z per vertex, as the file gives them; empty when it gives none
  // The axis the file declares points up (0 x, 1 y, 2 z) and its sign, as --up names them;
  // file_up_axis is -1 when the file declares none.
  int file_up_axis = -1;
  int file_up_sign = 1;
  // Where the turns of framing have taken the file's x, y and z axes: x, y, z of each, for
  // what shows the file's own axes (the axes gizmo) or its up (the ground grid).
  std::vector<float> file_axes{1, 0, 0, 0, 1, 0, 0, 0, 1};

  std::size_t vertex_count() const { return released_ ? released_vertices_ : vertices.size() / 3; }
  // Triangles, lines or points, as `primitive` says.
  std::size_t primitive_count() const {
    if (released_)
      return released_primitives_;
    switch (primitive) {
    case Primitive::triangles: return indices.size() / 3;
    case Primitive::lines: return indices.size() / 2;
    case Primitive::points: break;
    }
    return vertex_count();
  }

  // Frees the arrays once the canvas holds its own form of the mesh, keeping the counts, so
  // that a big mesh is not held twice.
  void release_arrays() {
    released_vertices_ = vertex_count();
    released_primitives_ = primitive_count();
    released_ = true;
    std::vector<float>().swap(vertices);
    std::vector<float>().swap(colors);
    std::vector<unsigned int>().swap(indices);
    std::vector<float>().swap(normals);
  }
  bool released() const { return released_; }

  // Moves the arrays into a mesh of their own, for a part that takes them over, and keeps the
  // counts here, as release_arrays does.
  Mesh hand_over_arrays() {
    Mesh out;
    out.primitive = primitive;
    const std::size_t vertices_before = vertex_count(), primitives_before = primitive_count();
    out.vertices.swap(vertices);
    out.colors.swap(colors);
    out.indices.swap(indices);
    out.normals.swap(normals);
    out.file_up_axis = file_up_axis;
    out.file_up_sign = file_up_sign;
    out.file_axes = file_axes;
    released_vertices_ = vertices_before;
    released_primitives_ = primitives_before;
    released_ = true;
    return out;
  }

private:
  bool released_ = false;
  std::size_t released_vertices_ = 0;
  std::size_t released_primitives_ = 0;
};

// The nearest of the 256 levels of a colour channel from 0 to 1, as a float: a whole number of
// 255ths, which the canvas keeps in a byte.
inline float whole_level(float c) { return std::nearbyint(c * 255.0f) / 255.0f; }

// What reading and framing left out, for --verbose.
struct Omissions {
  std::size_t bad_faces = 0;           // faces naming vertices the file does not have
  std::size_t non_finite_vertices = 0; // vertices with an infinite or NaN coordinate
  std::size_t non_finite_faces = 0;    // primitives left out because they use such a vertex
};

} // namespace ovra_view
