// Fuzzes ovra-view's whole path from a file's bytes to a frame: the format library reading
// them, the conversion into the canvas's arrays, leaving out what cannot be drawn, framing,
// the upload and one frame, on a real canvas. After each step it checks what that step
// promises the next, and stops the run on the first broken promise.
//
// Input layout: the first byte chooses the format (its low two bits: OBJ, PLY, STL, OFF) and
// the mode asked for (the next three bits: automatic, triangles, hidden-line, lines, points;
// 5 to 7 are automatic too); the rest is the file.
#include "OpenGL_lib.h"
#include "reading/mesh_reader.h"
#include "scene/framing.h"
#include "scene/scene_setup.h"

#include <GL/gl.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

using namespace ovra_view;

constexpr int width = 64;
constexpr int height = 48;

void broken(const char* promise) {
  std::fprintf(stderr, "broken promise: %s\n", promise);
  std::abort();
}

void expect(bool kept, const char* promise) {
  if (!kept)
    broken(promise);
}

unsigned corners_of(Primitive primitive) {
  return primitive == Primitive::triangles ? 3 : primitive == Primitive::lines ? 2 : 1;
}

bool indices_name_vertices(const std::vector<unsigned>& indices, std::size_t vertex_count) {
  for (unsigned k : indices)
    if (k >= vertex_count)
      return false;
  return true;
}

// What the conversion promises: whole vertices with a colour each, whole primitives, every
// index naming a vertex, every colour channel within 0 to 1, and something to draw.
void check_converted(const Mesh& mesh) {
  expect(mesh.vertices.size() % 3 == 0, "three coordinates per vertex");
  expect(mesh.colors.size() == mesh.vertices.size(), "one colour per vertex");
  if (mesh.primitive == Primitive::points)
    expect(mesh.indices.empty(), "a point cloud has no indices");
  else
    expect(mesh.indices.size() % corners_of(mesh.primitive) == 0, "whole primitives");
  expect(indices_name_vertices(mesh.indices, mesh.vertex_count()), "every index below the vertex count");
  for (float c : mesh.colors)
    expect(c >= 0 && c <= 1, "colour channels within 0 and 1");
  expect(mesh.primitive_count() > 0, "a mesh read has something to draw");
}

// What readying promises: only finite coordinates, still-valid indices, and the mesh placed
// around the object origin, nearer to it than the eye is.
void check_readied(const Mesh& mesh) {
  expect(mesh.colors.size() == mesh.vertices.size(), "one colour per vertex after readying");
  expect(indices_name_vertices(mesh.indices, mesh.vertex_count()), "every index below the vertex count after readying");
  for (float v : mesh.vertices) {
    expect(std::isfinite(v), "no non-finite coordinate reaches the canvas");
    expect(std::fabs(v) < view_distance, "every framed coordinate nearer the origin than the eye");
  }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ovra::glout.open(width, height);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return 0;
  static const char* const formats[] = {"obj", "ply", "stl", "off"};
  static const ViewMode modes[] = {ViewMode::automatic, ViewMode::triangles, ViewMode::hidden_line, ViewMode::lines,
                                   ViewMode::points};
  const unsigned choice = data[0];
  const unsigned mode_choice = (choice >> 2) & 7;
  FirstView view;
  view.requested = mode_choice < 5 ? modes[mode_choice] : ViewMode::automatic;
  view.turn_x = 20;
  view.turn_y = 30;
  view.aspect = static_cast<double>(width) / height;

  ReadResult read = read_mesh_bytes(data + 1, size - 1, formats[choice & 3]);
  if (!read.ok) {
    expect(!read.error.empty(), "a failed read says why");
    expect(read.error.find('\n') == std::string::npos, "the reason is one line");
    return 0;
  }
  check_converted(read.mesh);
  Mesh& mesh = read.mesh;
  const Readied readied = ready_for_view(mesh, view);
  if (!readied.refusal.empty())
    return 0;
  check_readied(mesh);

  const std::vector<unsigned> indices = indices_for(mesh, readied.mode);
  expect(indices_name_vertices(indices, mesh.vertex_count()), "every uploaded index below the vertex count");
  ovra::glout.translate_abs(0, 0, -6);
  upload_to_canvas(mesh, readied.mode);
  ovra::glout.refresh();
  expect(glGetError() == GL_NO_ERROR, "the frame draws without a GL error");
  return 0;
}
