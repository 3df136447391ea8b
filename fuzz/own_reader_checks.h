// What the fuzz targets of the PLY and STL readers check of a reading: arrays written only
// within the room asked for, and a result that keeps the reader's promises.
#pragma once

#include "reading/mesh_reader.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

namespace fuzzing {

inline void expect(bool kept, const char* promise) {
  if (!kept) {
    std::fprintf(stderr, "broken promise: %s\n", promise);
    std::abort();
  }
}

// The arrays in vectors of exactly the room asked for, so that the sanitizer catches a write
// past it; at most 64 M floats, as a budget would refuse more.
class CheckedSink : public ovra_view::ArraySink {
public:
  bool reserve(std::size_t vertex_floats, std::size_t index_room, std::size_t normal_floats, bool grey) override {
    if (vertex_floats + index_room + normal_floats > (64u << 20))
      return false;
    grey_ = grey;
    vertices_.assign(vertex_floats, NAN);
    colors_.assign(grey ? 0 : vertex_floats, NAN);
    normals_.assign(normal_floats, NAN);
    indices_.assign(index_room, ~0u);
    return true;
  }
  float* vertices() override { return vertices_.data(); }
  float* colors() override { return grey_ ? nullptr : colors_.data(); }
  float* normals() override { return normals_.empty() ? nullptr : normals_.data(); }
  unsigned* indices() override { return indices_.data(); }
  void finish(std::size_t index_count) override {
    expect(index_count <= indices_.size(), "no more indices than the room");
    indices_.resize(index_count);
  }

  // What a successful reading promises: a colour within 0 to 1 for every vertex, every index
  // naming a vertex, whole primitives.
  void check(const std::optional<ovra_view::ReadResult>& read) const {
    if (!read || !read->ok)
      return;
    const std::size_t vertex_count = vertices_.size() / 3;
    for (const float c : colors_)
      expect(c >= 0 && c <= 1, "colours within 0 to 1");
    for (const unsigned k : indices_)
      expect(k < vertex_count, "indices name vertices");
    const ovra_view::Primitive p = read->mesh.primitive;
    const std::size_t corners = p == ovra_view::Primitive::triangles ? 3 : p == ovra_view::Primitive::lines ? 2 : 1;
    expect(p == ovra_view::Primitive::points ? indices_.empty() : indices_.size() % corners == 0, "whole primitives");
    expect(p == ovra_view::Primitive::points ? vertex_count > 0 : !indices_.empty(), "something to draw");
  }

private:
  bool grey_ = false;
  std::vector<float> vertices_, colors_, normals_;
  std::vector<unsigned> indices_;
};

} // namespace fuzzing
