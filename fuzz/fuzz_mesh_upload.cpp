// Fuzzes mesh upload and drawing on a real canvas: the input chooses the draw mode (any int),
// the three arrays' lengths and their contents, then setVertices and one refresh run. After
// the upload it checks what the canvas then holds: arrays of matching sizes, whole expanded
// triangles, and no index at or past the vertices that have both a position and a colour.
//
// Input layout, little-endian; missing bytes read as zero:
//   int32 mode; uint8 vertex floats; uint8 colour floats; uint8 indices;
//   then the vertex floats and the colour floats as raw 32-bit patterns (so NaN, infinities and
//   huge values all occur), then the indices as uint32: one whose top bit is clear is taken
//   modulo 32, so that most name real vertices; one whose top bit is set is used as it is.
#include "OpenGL_lib.h"
#include "canvas_test.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

class Reader {
public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  template <class T> T next() {
    std::uint8_t bytes[sizeof(T)] = {};
    for (std::size_t i = 0; i < sizeof(T) && pos_ < size_; ++i)
      bytes[i] = data_[pos_++];
    T value;
    std::memcpy(&value, bytes, sizeof(T));
    return value;
  }

private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

void expect(bool kept, const char* promise) {
  if (!kept) {
    std::fprintf(stderr, "broken promise: %s\n", promise);
    std::abort();
  }
}

using Access = ovra::GLcanvasTestAccess;

void check_uploaded(int mode, std::size_t usable, std::size_t index_count) {
  const auto& vertices = Access::Vertices();
  if (mode == ovra::DRAW_TRIANGLES || mode == ovra::DRAW_WIREFRAME) {
    expect(Access::Colors().size() == vertices.size() && Access::Normals().size() == vertices.size(),
           "one colour and one normal per expanded vertex");
    expect(vertices.size() % 18 == 0, "whole triangles, each drawn from both sides");
    expect(vertices.size() <= 18 * (index_count / 3), "no more triangles than whole index triples");
    return;
  }
  for (unsigned k : Access::Indices())
    expect(k < usable, "every index below the vertices with a position and a colour");
  if (mode == ovra::DRAW_LINES)
    expect(Access::Indices().size() <= index_count, "no more line indices than given");
  else
    expect(Access::Indices().size() == usable, "one point per usable vertex");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ovra::glout.open(64, 48);
  ovra::glout.translate_abs(0, 0, -3);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in(data, size);
  const auto mode = in.next<std::int32_t>();
  const auto vertex_floats = in.next<std::uint8_t>();
  const auto colour_floats = in.next<std::uint8_t>();
  const auto index_count = in.next<std::uint8_t>();
  std::vector<float> vertices(vertex_floats), colours(colour_floats);
  for (float& v : vertices)
    v = in.next<float>();
  for (float& c : colours)
    c = in.next<float>();
  std::vector<unsigned int> indices(index_count);
  for (unsigned int& k : indices) {
    const auto raw = in.next<std::uint32_t>();
    k = raw & 0x80000000u ? raw : raw % 32;
  }
  const std::size_t usable = std::min(vertices.size(), colours.size()) / 3;
  const std::size_t given = indices.size();
  ovra::glout.setVertices(vertices, colours, indices, static_cast<ovra::DrawMode>(mode));
  check_uploaded(mode, usable, given);
  ovra::glout.refresh();
  // The compact form of the same arrays reads them in place, with the sanitizers watching.
  ovra::glout.setCompactTriangles(vertices, colours, indices, static_cast<ovra::DrawMode>(mode));
  expect(!ovra::glout.uploadFailed(), "a small mesh fits");
  ovra::glout.refresh();
  return 0;
}
