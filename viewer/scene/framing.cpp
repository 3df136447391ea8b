#include "scene/framing.h"

#include "scene/all_cores.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <numeric>

namespace ovra_view {

namespace {

constexpr double pi = 3.141592653589793;

unsigned corners_of(Primitive primitive) { return primitive == Primitive::triangles ? 3 : 2; }

bool finite3(const float* p) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

// Calls `range(start, end)` for each piece of 2^20 of [0, n), on every core: the passes over a
// mesh of 1e8 triangles took 0.6 s on one.
void on_ranges(std::size_t n, const std::function<void(std::size_t, std::size_t)>& range) {
  constexpr std::size_t piece = std::size_t{1} << 20;
  on_all_cores((n + piece - 1) / piece, [&](std::size_t p) { range(p * piece, std::min(n, (p + 1) * piece)); });
}

// Keeps the vertices marked, in order, renumbering the primitives and leaving out those that
// use a vertex not kept; returns how many primitives went.
std::size_t keep_vertices(Mesh& mesh, const std::vector<bool>& keep) {
  const std::size_t n = mesh.vertex_count();
  constexpr unsigned gone = std::numeric_limits<unsigned>::max();
  std::vector<unsigned> renumbered(n, gone);
  std::size_t kept = 0;
  const bool normals = mesh.normals.size() == mesh.vertices.size();
  const bool textured = mesh.uvs.size() == 2 * n && mesh.vertex_textures.size() == n;
  const bool alphas = mesh.alphas.size() == n;
  for (std::size_t v = 0; v < n; ++v) {
    if (!keep[v])
      continue;
    if (textured) {
      mesh.uvs[2 * kept] = mesh.uvs[2 * v];
      mesh.uvs[2 * kept + 1] = mesh.uvs[2 * v + 1];
      mesh.vertex_textures[kept] = mesh.vertex_textures[v];
    }
    if (alphas)
      mesh.alphas[kept] = mesh.alphas[v];
    for (int c = 0; c < 3; ++c) {
      mesh.vertices[3 * kept + c] = mesh.vertices[3 * v + c];
      if (!mesh.of_one_color())
        mesh.colors[3 * kept + c] = mesh.colors[3 * v + c];
      if (normals)
        mesh.normals[3 * kept + c] = mesh.normals[3 * v + c];
    }
    renumbered[v] = static_cast<unsigned>(kept++);
  }
  mesh.vertices.resize(3 * kept);
  mesh.colors.resize(mesh.of_one_color() ? 0 : 3 * kept);
  mesh.normals.resize(normals ? 3 * kept : 0);
  mesh.uvs.resize(textured ? 2 * kept : 0);
  mesh.vertex_textures.resize(textured ? kept : 0);
  mesh.alphas.resize(alphas ? kept : 0);
  if (mesh.primitive == Primitive::points)
    return 0;

  const unsigned corners = corners_of(mesh.primitive);
  std::size_t out = 0, left_out = 0;
  for (std::size_t i = 0; i + corners <= mesh.indices.size(); i += corners) {
    bool whole = true;
    for (unsigned c = 0; c < corners; ++c)
      whole = whole && mesh.indices[i + c] < n && renumbered[mesh.indices[i + c]] != gone;
    if (!whole) {
      ++left_out;
      continue;
    }
    for (unsigned c = 0; c < corners; ++c)
      mesh.indices[out++] = renumbered[mesh.indices[i + c]];
  }
  mesh.indices.resize(out);
  return left_out;
}

// About y by -90 degrees, (x, y, z) to (-z, y, x), for axis 0; about x by 90 degrees, to
// (x, -z, y), for axis 1. Either keeps the winding, and brings the +axis to face the eye.
// The normals turn with the vertices, the placement records the turn.
void turn_axis_to_eye(Mesh& mesh, int axis) {
  for (std::vector<float>* array : {&mesh.vertices, &mesh.normals})
    on_ranges(array->size() / 3, [&](std::size_t start, std::size_t end) {
      for (std::size_t v = start; v < end; ++v) {
        float* p = &(*array)[3 * v];
        const float along = p[axis];
        p[axis] = -p[2];
        p[2] = along;
      }
    });
  if (axis == 0)
    mesh.placement.turned({{{0, 0, -1}, {0, 1, 0}, {1, 0, 0}}});
  else
    mesh.placement.turned({{{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}});
}

} // namespace

std::array<std::array<double, 3>, 3> turn_matrix(double x_degrees, double y_degrees) {
  const double a = x_degrees * pi / 180, b = y_degrees * pi / 180;
  const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
  // The y turn acts first, then the x turn. With x = 90 and y = 0 the rows send (x, y, z) to (x,
  // -z, y).
  return {{{cb, 0, sb}, {sa * sb, ca, -sa * cb}, {-ca * sb, sa, ca * cb}}};
}

Omissions drop_non_finite(Mesh& mesh) {
  Omissions omitted;
  const std::size_t n = mesh.vertex_count();
  std::atomic<std::size_t> non_finite{0};
  on_ranges(n, [&](std::size_t start, std::size_t end) {
    std::size_t here = 0;
    for (std::size_t v = start; v < end; ++v)
      here += !finite3(&mesh.vertices[3 * v]);
    non_finite += here;
  });
  omitted.non_finite_vertices = non_finite;
  if (omitted.non_finite_vertices == 0)
    return omitted;
  std::vector<bool> finite(n);
  for (std::size_t v = 0; v < n; ++v)
    finite[v] = finite3(&mesh.vertices[3 * v]);
  omitted.non_finite_faces = keep_vertices(mesh, finite);
  return omitted;
}

std::size_t drop_unused(Mesh& mesh) {
  if (mesh.primitive == Primitive::points)
    return 0;
  const std::size_t n = mesh.vertex_count();
  // A byte a vertex, so that pieces of the indices can mark theirs at once: two that mark the
  // same vertex store the same value.
  std::unique_ptr<std::atomic<unsigned char>[]> used(new std::atomic<unsigned char>[n]);
  on_ranges(n, [&](std::size_t start, std::size_t end) {
    for (std::size_t v = start; v < end; ++v)
      used[v].store(0, std::memory_order_relaxed);
  });
  on_ranges(mesh.indices.size(), [&](std::size_t start, std::size_t end) {
    for (std::size_t i = start; i < end; ++i)
      if (const unsigned index = mesh.indices[i]; index < n)
        used[index].store(1, std::memory_order_relaxed);
  });
  std::atomic<std::size_t> unused{0};
  on_ranges(n, [&](std::size_t start, std::size_t end) {
    std::size_t here = 0;
    for (std::size_t v = start; v < end; ++v)
      here += used[v].load(std::memory_order_relaxed) == 0;
    unused += here;
  });
  if (unused == 0)
    return 0;
  std::vector<bool> keep(n);
  for (std::size_t v = 0; v < n; ++v)
    keep[v] = used[v].load(std::memory_order_relaxed) != 0;
  keep_vertices(mesh, keep);
  return unused;
}

namespace {

// The box around `vertex(i)` for every i below `n`: the box of each piece, on every core, then
// of the pieces; with `finite_only`, a vertex with a coordinate that is not finite is left out.
// Low above high where no vertex counts.
template <class Vertex> Box box_over(std::size_t n, const Vertex& vertex, bool finite_only) {
  constexpr std::size_t piece_size = std::size_t{1} << 20;
  Box box;
  box.low = {INFINITY, INFINITY, INFINITY};
  box.high = {-INFINITY, -INFINITY, -INFINITY};
  std::vector<Box> boxes((n + piece_size - 1) / piece_size, box);
  on_all_cores(boxes.size(), [&](std::size_t p) {
    // Kept in this thread until the piece ends: the pieces' boxes share cache lines.
    float low[3] = {INFINITY, INFINITY, INFINITY}, high[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (std::size_t i = p * piece_size; i < std::min(n, (p + 1) * piece_size); ++i) {
      const float* v = vertex(i);
      if (finite_only && !(std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2])))
        continue;
      for (int c = 0; c < 3; ++c) {
        low[c] = std::min(low[c], v[c]);
        high[c] = std::max(high[c], v[c]);
      }
    }
    for (int c = 0; c < 3; ++c) {
      boxes[p].low[c] = low[c];
      boxes[p].high[c] = high[c];
    }
  });
  for (const Box& piece : boxes)
    for (std::size_t c = 0; c < 3; ++c) {
      box.low[c] = std::min(box.low[c], piece.low[c]);
      box.high[c] = std::max(box.high[c], piece.high[c]);
    }
  return box;
}

// The box around the vertices `indices` names, or around every vertex where it is null. A mesh
// of 1e8 triangles has 3e8 indices, each a vertex fetched from anywhere. All zero for no vertex.
Box box_of(const Mesh& mesh, const std::vector<unsigned>* indices) {
  const std::size_t n = indices != nullptr ? indices->size() : mesh.vertex_count();
  if (n == 0)
    return Box{};
  return box_over(
      n, [&](std::size_t i) { return &mesh.vertices[3 * std::size_t{indices != nullptr ? (*indices)[i] : i}]; }, false);
}

} // namespace

Box drawn_box(const Mesh& mesh) { return box_of(mesh, mesh.primitive == Primitive::points ? nullptr : &mesh.indices); }

Box vertex_box(const Mesh& mesh) { return box_of(mesh, nullptr); }

Box finite_vertex_box(const Mesh& mesh) {
  return box_over(
      mesh.vertices.size() / 3, [&mesh](std::size_t i) { return &mesh.vertices[3 * i]; }, true);
}

double fit_scale(const Box& box, double turn_x, double turn_y, double aspect) {
  const auto turn = turn_matrix(turn_x, turn_y);
  const double tan_y = std::tan(field_of_view_y / 2 * pi / 180);
  const double tan_half[2] = {tan_y * aspect, tan_y};
  const double d = view_distance;
  // Corners can only lower the scale. For an unturned cube of side 2 at aspect 1, t is 0.9 *
  // tan(22.5 degrees) = 0.373, a near corner's reach is 1.373, and the scale is 0.373 * 6 / 1.373,
  // about 1.63.
  double scale = std::numeric_limits<double>::infinity();
  for (int corner = 0; corner < 8; ++corner) {
    double c[3];
    for (int k = 0; k < 3; ++k) {
      const double half = (box.high[k] - box.low[k]) / 2;
      c[k] = (corner >> k & 1) ? half : -half;
    }
    double q[3];
    for (int r = 0; r < 3; ++r)
      q[r] = turn[r][0] * c[0] + turn[r][1] * c[1] + turn[r][2] * c[2];
    // The corner, scaled by s, sits at (s qx, s qy, s qz - d) from the eye; it is inside the
    // frame's share while s (|qx| + fill t qz) <= fill t d, and likewise for y.
    for (int axis = 0; axis < 2; ++axis) {
      const double t = frame_fill * tan_half[axis];
      const double reach = std::fabs(q[axis]) + t * q[2];
      if (reach > 0)
        scale = std::min(scale, t * d / reach);
    }
    // Keeps the nearest corner well in front of the eye.
    if (q[2] > 0)
      scale = std::min(scale, 0.8 * d / q[2]);
  }
  // The scale is still infinite when the box is a single point, which fits at any size.
  return std::isfinite(scale) ? scale : 1.0;
}

namespace {

// The box of a mesh turned by turn_axis_to_eye, from the box before.
Box turned_box(const Box& box, int axis) {
  Box turned = box;
  turned.low[static_cast<std::size_t>(axis)] = -box.high[2];
  turned.high[static_cast<std::size_t>(axis)] = -box.low[2];
  turned.low[2] = box.low[static_cast<std::size_t>(axis)];
  turned.high[2] = box.high[static_cast<std::size_t>(axis)];
  return turned;
}

// face_flat_side, lay_depth_across and frame_mesh of a mesh whose drawn box is `box`, which
// the first two keep up to date as they turn the mesh.
int face_flat_side_in(Mesh& mesh, Box& box) {
  if (mesh.vertices.empty())
    return -1;
  double extent[3];
  for (int k = 0; k < 3; ++k)
    extent[k] = box.high[k] - box.low[k];
  const double largest = std::max({extent[0], extent[1], extent[2]});
  const double flat = 1e-6 * largest;
  if (largest == 0 || extent[2] <= flat)
    return -1;
  const int axis = extent[0] <= flat ? 0 : (extent[1] <= flat ? 1 : -1);
  if (axis < 0)
    return -1;
  turn_axis_to_eye(mesh, axis);
  box = turned_box(box, axis);
  return axis;
}

bool lay_depth_across_in(Mesh& mesh, Box& box) {
  if (mesh.vertices.empty())
    return false;
  const double width = box.high[0] - box.low[0], height = box.high[1] - box.low[1];
  const double depth = box.high[2] - box.low[2];
  if (!(depth > depth_across_ratio * std::max(width, height)))
    return false;
  turn_axis_to_eye(mesh, 0);
  box = turned_box(box, 0);
  return true;
}

void frame_mesh_in(Mesh& mesh, const Box& box, double turn_x, double turn_y, double aspect) {
  if (mesh.vertices.empty())
    return;
  const double scale = fit_scale(box, turn_x, turn_y, aspect);
  double centre[3];
  for (int k = 0; k < 3; ++k)
    centre[k] = box.low[k] / 2 + box.high[k] / 2; // halves first: the sum may overflow
  on_ranges(mesh.vertex_count(), [&](std::size_t start, std::size_t end) {
    for (std::size_t i = 3 * start; i < 3 * end; ++i)
      mesh.vertices[i] = static_cast<float>((mesh.vertices[i] - centre[i % 3]) * scale);
  });
  mesh.placement.scaled_about(centre, scale);
}

} // namespace

int face_flat_side(Mesh& mesh) {
  Box box = drawn_box(mesh);
  return face_flat_side_in(mesh, box);
}

bool lay_depth_across(Mesh& mesh) {
  Box box = drawn_box(mesh);
  return lay_depth_across_in(mesh, box);
}

void frame_mesh(Mesh& mesh, double turn_x, double turn_y, double aspect) {
  frame_mesh_in(mesh, drawn_box(mesh), turn_x, turn_y, aspect);
}

void frame_first_view(Mesh& mesh, double turn_x, double turn_y, double aspect) {
  Box box = vertex_box(mesh);
  if (face_flat_side_in(mesh, box) < 0)
    lay_depth_across_in(mesh, box);
  frame_mesh_in(mesh, box, turn_x, turn_y, aspect);
}

void fill_frame(Mesh& mesh, const std::array<float, 16>& view, double aspect, double share) {
  const std::size_t n = mesh.vertex_count();
  if (n == 0)
    return;
  // With k the frame's half-extent over the depth, a vertex at eye position p moved by d
  // fits across when |p.x + d.x| <= k.x * -(p.z + d.z). Every bound on d.x moves with d.z
  // at the same rate, so the nearest d.z that fits, and the d.x that centres, come from four
  // extremes over the vertices, on each axis.
  const double tan_y = std::tan(field_of_view_y / 2 * pi / 180);
  const double k[2] = {tan_y * aspect * share, tan_y * share};
  constexpr double inf = std::numeric_limits<double>::infinity();
  // The bounds on the sideways move for a dz of zero; they start open and each vertex can only
  // narrow them.
  double low[2] = {-inf, -inf}, high[2] = {inf, inf}, nearest = -inf;
  for (std::size_t v = 0; v < n; ++v) {
    const float* x = &mesh.vertices[3 * v];
    double p[3];
    for (int r = 0; r < 3; ++r)
      p[r] = view[static_cast<std::size_t>(12 + r)] + view[static_cast<std::size_t>(r)] * x[0] +
             view[static_cast<std::size_t>(4 + r)] * x[1] + view[static_cast<std::size_t>(8 + r)] * x[2];
    for (int a = 0; a < 2; ++a) {
      low[a] = std::max(low[a], k[a] * p[2] - p[a]);
      high[a] = std::min(high[a], -k[a] * p[2] - p[a]);
    }
    nearest = std::max(nearest, p[2]);
  }
  constexpr double near_gap = 0.5; // world units; the library's near plane is at 0.1
  // A move of dz raises low and cuts high by k * dz, so they meet at (high - low) / (2k). Vertices
  // at x = -1 and 1, z = -6, with k = 0.5 give low -2, high 2 and dz 4: at depth 2 the half-width
  // is 1. A negative dz backs the mesh away.
  const double dz = std::min({(high[0] - low[0]) / (2 * k[0]), (high[1] - low[1]) / (2 * k[1]), -nearest - near_gap});
  const double d[3] = {(low[0] + high[0]) / 2, (low[1] + high[1]) / 2, dz};
  // The same move made in object coordinates: the transpose of the view's rotation.
  float shift[3];
  // Row c of the transpose is column c of view, hence the entries from 4 * c. The transpose undoes
  // the rotation only because view is rigid.
  for (int c = 0; c < 3; ++c)
    shift[c] = static_cast<float>(view[static_cast<std::size_t>(4 * c)] * d[0] +
                                  view[static_cast<std::size_t>(4 * c + 1)] * d[1] +
                                  view[static_cast<std::size_t>(4 * c + 2)] * d[2]);
  for (std::size_t v = 0; v < n; ++v)
    for (int c = 0; c < 3; ++c)
      mesh.vertices[3 * v + c] += shift[c];
  mesh.placement.moved(shift);
}

bool any_face_with_area(const Mesh& mesh) {
  if (mesh.primitive != Primitive::triangles)
    return false;
  const float* p = mesh.vertices.data();
  for (std::size_t t = 0; t + 3 <= mesh.indices.size(); t += 3) {
    const float* a = p + 3 * mesh.indices[t];
    const float* b = p + 3 * mesh.indices[t + 1];
    const float* c = p + 3 * mesh.indices[t + 2];
    double u[3], v[3];
    for (int k = 0; k < 3; ++k) {
      // In double, products of float differences neither overflow nor underflow, so huge and tiny
      // triangles both give a usable cross product.
      u[k] = static_cast<double>(b[k]) - a[k];
      v[k] = static_cast<double>(c[k]) - a[k];
    }
    const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    if (n[0] != 0 || n[1] != 0 || n[2] != 0)
      return true;
  }
  return false;
}

std::vector<unsigned> same_position(const Mesh& mesh) {
  const std::size_t n = mesh.vertex_count();
  const float* p = mesh.vertices.data();
  std::vector<unsigned> order(n);
  std::iota(order.begin(), order.end(), 0u);
  // Orders by x, then y, then z. A NaN would compare as equal to everything and break the ordering
  // the sort needs.
  auto less = [p](unsigned a, unsigned b) {
    return std::lexicographical_compare(p + 3 * a, p + 3 * a + 3, p + 3 * b, p + 3 * b + 3);
  };
  std::sort(order.begin(), order.end(), less);
  std::vector<unsigned> same(n);
  // Equal positions are now neighbours, and each takes the number its predecessor was given, so a
  // run shares that of its first entry. std::sort may reorder equal vertices, so it need not be
  // the lowest.
  for (std::size_t i = 0; i < n; ++i)
    same[order[i]] = (i > 0 && !less(order[i - 1], order[i])) ? same[order[i - 1]] : order[i];
  return same;
}

std::vector<unsigned int> surface_edges(const Mesh& mesh) {
  const std::vector<unsigned> same = same_position(mesh);

  std::vector<std::uint64_t> edges;
  edges.reserve(mesh.indices.size());
  for (std::size_t t = 0; t + 3 <= mesh.indices.size(); t += 3)
    for (int k = 0; k < 3; ++k) {
      const std::uint64_t a = same[mesh.indices[t + k]], b = same[mesh.indices[t + (k + 1) % 3]];
      // Corners sharing a position make an edge of no length, which is left out. The smaller
      // number goes in the upper 32 bits, so 3 to 7 and 7 to 3 give one key and sorting brings
      // duplicates together.
      if (a != b)
        edges.push_back(std::min(a, b) << 32 | std::max(a, b));
    }
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  std::vector<unsigned> pairs;
  pairs.reserve(2 * edges.size());
  for (std::uint64_t e : edges) {
    pairs.push_back(static_cast<unsigned>(e >> 32));
    pairs.push_back(static_cast<unsigned>(e & 0xffffffffu));
  }
  return pairs;
}

} // namespace ovra_view
