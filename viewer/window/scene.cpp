/*
 * Readies a mesh just read for display and makes the texts that name it in the caption, the
 * screenshots and the verbose notes. Both ways of preparing a scene measure the mesh in the file's
 * units, have it readied for the options and return the refusal's text if it cannot be shown; an
 * empty string means success. A first read derives the names from the path, while a repeated read
 * copies them from the scene shown.
 */
#include "window/scene.h"

#include "messages/report.h"
#include "scene/framing.h"
#include "scene/memory_need.h"
#include "scene/scene_setup.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace ovra_view {

std::string grouped(std::size_t n) {
  std::string digits = std::to_string(n);
  // Works from the right, so that a comma put in never shifts the places still to come: 1234567
  // becomes 1234,567 at 4, then 1,234,567 at 1. The index is signed because it starts at zero or
  // below for three digits or fewer, where the loop must not run.
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
    digits.insert(static_cast<std::size_t>(at), ",");
  return digits;
}

const char* primitive_name(Primitive p) {
  return p == Primitive::triangles ? "triangles" : (p == Primitive::lines ? "lines" : "points");
}

std::string caption(const std::string& name, const Mesh& mesh, const std::string& position) {
  const std::size_t n = mesh.primitive_count();
  const char* kind = mesh.primitive == Primitive::triangles ? "triangle"
                     : mesh.primitive == Primitive::lines   ? "line"
                                                            : "point";
  return name + (position.empty() ? "" : " " + position) + " - " + grouped(n) + " " + kind + (n == 1 ? "" : "s");
}

std::string position_text(std::size_t index, std::size_t count) {
  return "(" + std::to_string(index + 1) + "/" + std::to_string(count) + ")";
}

std::string base_name(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string stem_of(const std::string& name) {
  const std::size_t dot = name.find_last_of('.');
  // A leading dot belongs to the name, so ".ply" stays whole; only the last extension goes,
  // "a.b.ply" giving "a.b".
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

namespace {

void report_counts(const Scene& scene, std::size_t bad_faces, const Omissions& omitted) {
  const Mesh& mesh = scene.mesh;
  const char* kind = primitive_name(mesh.primitive);
  note_file(scene.path, grouped(mesh.vertex_count()) + " vertices, " + grouped(mesh.primitive_count()) + " " + kind);
  note_file(scene.path, "left out " + grouped(bad_faces) + " faces naming missing vertices, " +
                            grouped(omitted.non_finite_vertices) + " non-finite vertices and " +
                            grouped(omitted.non_finite_faces) + " " + kind + " using them");
  const MeshCounts shown{mesh.vertex_count(), mesh.primitive_count(), mesh.primitive};
  note_file(scene.path, "memory: needs about " + readable_bytes(bytes_needed(shown, scene.mode)) + ", " +
                            readable_bytes(bytes_available()) + " available");
}

// The size of the box of the mesh's finite vertices, as the file gives them.
std::array<double, 3> file_size(const Mesh& mesh) {
  const Box box = finite_vertex_box(mesh);
  std::array<double, 3> size{};
  // A side whose high end lies below its low end counts as 0, so that no size is negative.
  for (std::size_t k = 0; k < 3; ++k)
    size[k] = box.high[k] >= box.low[k] ? box.high[k] - box.low[k] : 0;
  return size;
}

} // namespace

std::string prepare_scene(const Options& options, const std::string& path, LoadResult& loaded, Scene& scene) {
  scene.mesh = std::move(loaded.mesh);
  scene.path = path;
  // Measured before the mesh is readied, since framing it gives up the file's units.
  scene.file_size = file_size(scene.mesh);
  const Readied readied = ready_for_options(scene.mesh, options);
  if (!readied.refusal.empty())
    return readied.refusal;
  scene.mode = readied.mode;
  scene.framed_box = vertex_box(scene.mesh); // readied, every vertex is drawn
  if (options.verbose)
    report_counts(scene, loaded.bad_faces, readied.omitted);
  for (const std::string& warning : scene.mesh.texture_warnings)
    report_file(path, warning);
  scene.name = base_name(path);
  scene.stem = stem_of(scene.name);
  return {};
}

// A refusal leaves `scene` with nothing but its file size set, and `shown` is only read, so it can
// stay on display.
std::string prepare_again(const Options& options, const Scene& shown, Mesh mesh, Scene& scene) {
  scene.file_size = file_size(mesh);
  const Readied readied = ready_for_options(mesh, options);
  if (!readied.refusal.empty())
    return readied.refusal;
  scene.mesh = std::move(mesh);
  scene.mode = readied.mode;
  scene.path = shown.path;
  scene.name = shown.name;
  scene.stem = shown.stem;
  scene.position = shown.position;
  scene.framed_box = vertex_box(scene.mesh); // readied, every vertex is drawn
  return {};
}

} // namespace ovra_view
