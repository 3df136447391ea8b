#include "scene/smooth_normals.h"

#include "scene/framing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <vector>

namespace ovra_view {

namespace {

constexpr double pi = 3.141592653589793;

using Vector = std::array<double, 3>;

double dot(const Vector& a, const Vector& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Each face's normal, its length twice the face's area (zero for a face without area).
std::vector<Vector> area_normals(const Mesh& mesh) {
  const std::size_t faces = mesh.indices.size() / 3;
  std::vector<Vector> normals(faces);
  for (std::size_t t = 0; t < faces; ++t) {
    const float* a = &mesh.vertices[3 * std::size_t{mesh.indices[3 * t]}];
    const float* b = &mesh.vertices[3 * std::size_t{mesh.indices[3 * t + 1]}];
    const float* c = &mesh.vertices[3 * std::size_t{mesh.indices[3 * t + 2]}];
    const Vector u{double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
    const Vector v{double(c[0]) - a[0], double(c[1]) - a[1], double(c[2]) - a[2]};
    normals[t] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    if (!std::isfinite(dot(normals[t], normals[t])))
      normals[t] = {0, 0, 0};
  }
  return normals;
}

Vector unit(const Vector& v) {
  const double length = std::sqrt(dot(v, v));
  if (!(length > 0) || !std::isfinite(length))
    return {0, 0, 0};
  return {v[0] / length, v[1] / length, v[2] / length};
}

// The corners (3 t + j) at each position, in runs: those of position `same` from first[same] to
// first[same + 1].
struct CornersAt {
  std::vector<std::size_t> first;
  std::vector<std::size_t> corners;
};

CornersAt corners_at(const Mesh& mesh, const std::vector<unsigned>& same) {
  CornersAt at;
  at.first.assign(mesh.vertex_count() + 1, 0);
  for (unsigned index : mesh.indices)
    ++at.first[same[index] + 1];
  std::partial_sum(at.first.begin(), at.first.end(), at.first.begin());
  at.corners.resize(mesh.indices.size());
  std::vector<std::size_t> next(at.first.begin(), at.first.end() - 1);
  for (std::size_t corner = 0; corner < mesh.indices.size(); ++corner)
    at.corners[next[same[mesh.indices[corner]]]++] = corner;
  return at;
}

// The normal at `corner`: the faces around it that meet its face within the crease, summed by
// area; its own face's alone where too many faces meet; a neighbour's where its face has no
// area, and +z where none has.
Vector corner_normal(std::size_t corner, const std::size_t* around, std::size_t count, const std::vector<Vector>& faces,
                     double cos_crease) {
  const Vector own = unit(faces[corner / 3]);
  Vector sum{0, 0, 0};
  if (count > most_faces_at_a_corner)
    sum = faces[corner / 3];
  for (std::size_t i = 0; i < count && count <= most_faces_at_a_corner; ++i) {
    const Vector& other = faces[around[i] / 3];
    const bool without_area = own == Vector{0, 0, 0};
    if (without_area || dot(own, unit(other)) >= cos_crease)
      for (int k = 0; k < 3; ++k)
        sum[k] += other[k];
  }
  const Vector n = unit(sum);
  return n == Vector{0, 0, 0} ? Vector{0, 0, 1} : n;
}

// The mesh's arrays being made afresh: a vertex for each vertex and normal taken.
struct SplitMesh {
  std::vector<float> vertices, colors, normals, alphas;
  std::vector<unsigned> indices;
  std::vector<float> uvs; // kept with their vertex, when the mesh is textured
  std::vector<int> vertex_textures;
  bool textured = false;

  unsigned add(const Mesh& mesh, unsigned vertex, const Vector& n) {
    for (int k = 0; k < 3; ++k) {
      vertices.push_back(mesh.vertices[3 * std::size_t{vertex} + k]);
      if (!mesh.of_one_color())
        colors.push_back(mesh.colors[3 * std::size_t{vertex} + k]);
      normals.push_back(static_cast<float>(n[k]));
    }
    if (textured) {
      uvs.push_back(mesh.uvs[2 * std::size_t{vertex}]);
      uvs.push_back(mesh.uvs[2 * std::size_t{vertex} + 1]);
      vertex_textures.push_back(mesh.vertex_textures[vertex]);
    }
    if (!mesh.alphas.empty())
      alphas.push_back(mesh.alphas[vertex]);
    return static_cast<unsigned>(vertices.size() / 3 - 1);
  }
};

// Corners at one position whose vertex and normal agree (within a tenth of a degree) share
// one vertex of the split mesh.
void split_position(const Mesh& mesh, const std::size_t* around, std::size_t count, const std::vector<Vector>& faces,
                    double cos_crease, SplitMesh& out) {
  struct Taken {
    unsigned vertex;
    Vector normal;
    unsigned number;
  };
  std::vector<Taken> taken;
  const double cos_same = std::cos(0.1 * pi / 180);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t corner = around[i];
    const unsigned vertex = mesh.indices[corner];
    const Vector n = corner_normal(corner, around, count, faces, cos_crease);
    auto same = [&](const Taken& t) { return t.vertex == vertex && dot(t.normal, n) >= cos_same; };
    auto found = std::find_if(taken.begin(), taken.end(), same);
    if (found == taken.end())
      found = taken.insert(taken.end(), {vertex, n, out.add(mesh, vertex, n)});
    out.indices[corner] = found->number;
  }
}

} // namespace

void average_normals(Mesh& mesh, double crease_degrees) {
  if (mesh.primitive != Primitive::triangles || !mesh.normals.empty() || mesh.indices.empty())
    return;
  const std::vector<Vector> faces = area_normals(mesh);
  const CornersAt at = corners_at(mesh, same_position(mesh));
  const double cos_crease = std::cos(crease_degrees * pi / 180);
  SplitMesh out;
  out.textured = mesh.uvs.size() == 2 * mesh.vertex_count() && mesh.vertex_textures.size() == mesh.vertex_count();
  out.indices.resize(mesh.indices.size());
  out.vertices.reserve(mesh.vertices.size());
  out.colors.reserve(mesh.of_one_color() ? 0 : mesh.vertices.size());
  out.normals.reserve(mesh.vertices.size());
  for (std::size_t position = 0; position + 1 < at.first.size(); ++position) {
    const std::size_t count = at.first[position + 1] - at.first[position];
    split_position(mesh, at.corners.data() + at.first[position], count, faces, cos_crease, out);
  }
  mesh.vertices.swap(out.vertices);
  mesh.colors.swap(out.colors);
  mesh.normals.swap(out.normals);
  mesh.indices.swap(out.indices);
  mesh.uvs.swap(out.uvs);
  mesh.vertex_textures.swap(out.vertex_textures);
  mesh.alphas.swap(out.alphas);
}

} // namespace ovra_view
