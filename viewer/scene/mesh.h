// A mesh as the viewer hands it between its parts: plain arrays in the canvas library's
// layout (x, y, z and red, green, blue per vertex; vertex numbers per primitive; x, y, z of a
// normal per vertex where the file gives normals).
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ovra_view {

// How the viewer carried the file's coordinates to those it draws (turned upright or to face
// the viewer, centred, scaled, moved to fill the frame): drawn = scale * turn * file + shift,
// the turn a rotation. Picking takes a drawn point back to the file's units with it.
struct Placement {
  std::array<std::array<double, 3>, 3> turn{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  double scale = 1;
  std::array<double, 3> shift{0, 0, 0};

  // After the drawn coordinates are turned by `q` (rows), as p' = q p.
  void turned(const std::array<std::array<double, 3>, 3>& q) {
    auto times = [&q](const std::array<double, 3>& v) {
      std::array<double, 3> out{};
      for (std::size_t r = 0; r < 3; ++r)
        out[r] = q[r][0] * v[0] + q[r][1] * v[1] + q[r][2] * v[2];
      return out;
    };
    for (std::size_t c = 0; c < 3; ++c) {
      const std::array<double, 3> column = times({turn[0][c], turn[1][c], turn[2][c]});
      for (std::size_t r = 0; r < 3; ++r)
        turn[r][c] = column[r];
    }
    shift = times(shift);
  }
  // After p' = (p - centre) * k.
  void scaled_about(const double centre[3], double k) {
    scale *= k;
    for (std::size_t r = 0; r < 3; ++r)
      shift[r] = (shift[r] - centre[r]) * k;
  }
  // After p' = p + d.
  void moved(const float d[3]) {
    for (std::size_t r = 0; r < 3; ++r)
      shift[r] += d[r];
  }
  // Where the turns have taken the file's x, y and z axes: x, y, z of each (the turn's
  // columns), for what shows the file's own axes (the axes gizmo) or its up (the ground grid).
  std::vector<float> file_axes() const {
    std::vector<float> axes;
    for (std::size_t c = 0; c < 3; ++c)
      for (std::size_t r = 0; r < 3; ++r)
        axes.push_back(static_cast<float>(turn[r][c]));
    return axes;
  }
  // The file's coordinates of a drawn point: the turn's transpose undoes it.
  std::array<double, 3> to_file(const float drawn[3]) const {
    std::array<double, 3> out{};
    for (std::size_t c = 0; c < 3; ++c)
      for (std::size_t r = 0; r < 3; ++r)
        out[c] += turn[r][c] * (static_cast<double>(drawn[r]) - shift[r]) / scale;
    return out;
  }
};

enum class Primitive { triangles, lines, points };

// A material's base-colour texture, decoded: red, green, blue and alpha bytes, rows from the
// bottom (v = 0), and whether it repeats or is clamped beyond 0 to 1 along u and v.
struct TextureImage {
  std::string name; // the image as the file names it, for warnings
  std::uint32_t width = 0, height = 0;
  std::vector<unsigned char> rgba;
  bool repeat_u = true, repeat_v = true;
};
constexpr std::size_t metadata_lines = 16;
constexpr std::size_t metadata_line_length = 72;

// The grey a mesh is drawn in where its file gives it no colour of its own.
constexpr float default_grey = 0.8f;

struct Mesh {
  std::vector<float> vertices; // x, y, z per vertex
  // Red, green, blue per vertex, each from 0 to 1; empty where every vertex is `one_color`.
  std::vector<float> colors;
  std::vector<unsigned int> indices; // three per triangle or two per line; empty for points
  Primitive primitive = Primitive::triangles;
  std::vector<float> normals; // x, y, z per vertex, as the file gives them; empty when it gives none
  // The axis the file declares points up (0 x, 1 y, 2 z) and its sign, as --up names them;
  // file_up_axis is -1 when the file declares none.
  int file_up_axis = -1;
  int file_up_sign = 1;
  // Textures: u, v per vertex, and the number of the image in `textures` that the vertex's
  // faces take (-1 for none); both empty when the mesh is not textured.
  std::vector<float> uvs;
  std::vector<int> vertex_textures;
  std::vector<TextureImage> textures;
  std::vector<std::string> texture_warnings; // one line per texture that could not be read
  // The opacity of each vertex, from 0 (transparent) to 1, from the file's materials and
  // vertex colours or --opacity; empty when the whole mesh is opaque.
  std::vector<float> alphas;
  Placement placement; // from the file's coordinates to the arrays', as framing moved them
  // The file's own metadata where the format library gives it, one "key: value" a line, in
  // printable ASCII, at most metadata_lines lines of metadata_line_length characters.
  std::vector<std::string> file_metadata;
  // The colour of every vertex where `colors` is empty: a file without colours of its own
  // gives the default grey, which is not held once a vertex (600 MB at 1e8 triangles).
  std::array<float, 3> one_color{default_grey, default_grey, default_grey};

  bool of_one_color() const { return colors.empty(); }
  // The colours a vertex each, as arrays that need them take them.
  std::vector<float> colors_per_vertex() const {
    if (!of_one_color())
      return colors;
    std::vector<float> each;
    each.reserve(vertices.size());
    for (std::size_t k = 0; k < vertices.size() / 3; ++k)
      each.insert(each.end(), one_color.begin(), one_color.end());
    return each;
  }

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
    std::vector<float>().swap(uvs);
    std::vector<int>().swap(vertex_textures);
    std::vector<TextureImage>().swap(textures);
    std::vector<float>().swap(alphas);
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
    out.uvs.swap(uvs);
    out.vertex_textures.swap(vertex_textures);
    out.textures.swap(textures);
    out.texture_warnings = texture_warnings;
    out.alphas.swap(alphas);
    out.file_up_axis = file_up_axis;
    out.file_up_sign = file_up_sign;
    out.placement = placement;
    out.file_metadata = file_metadata;
    out.one_color = one_color;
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

// A colour channel as a file gives it, as the readers keep it: held within 0 to 1 and to whole
// levels, which let the canvas shade a face from one vertex exactly; NaN, which says nothing,
// as default_grey.
inline float file_channel(double c) {
  if (std::isnan(c))
    return default_grey;
  return whole_level(static_cast<float>(c < 0 ? 0 : (c > 1 ? 1 : c)));
}

// What reading and framing left out, for --verbose.
struct Omissions {
  std::size_t bad_faces = 0;           // faces naming vertices the file does not have
  std::size_t non_finite_vertices = 0; // vertices with an infinite or NaN coordinate
  std::size_t non_finite_faces = 0;    // primitives left out because they use such a vertex
};

} // namespace ovra_view
