// Small meshes that the tests of the viewer's parts build in code.
#pragma once

#include "scene/mesh.h"

#include <utility>
#include <vector>

namespace testing_support {

using ovra_view::Mesh;

// A mesh of the given triangles, grey 0.8 throughout.
inline Mesh triangles(std::vector<float> vertices, std::vector<unsigned> indices) {
  Mesh m;
  m.colors.assign(vertices.size(), 0.8f);
  m.vertices = std::move(vertices);
  m.indices = std::move(indices);
  return m;
}

// A cube as an STL file holds it: 12 triangles, each with three corners of its own.
inline Mesh unshared_cube() {
  const float c[8][3] = {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {0, 1, 1}, {1, 0, 0}, {1, 0, 1}, {1, 1, 0}, {1, 1, 1}};
  const unsigned faces[12][3] = {{0, 1, 3}, {0, 3, 2}, {4, 6, 7}, {4, 7, 5}, {0, 4, 5}, {0, 5, 1},
                                 {2, 3, 7}, {2, 7, 6}, {0, 2, 6}, {0, 6, 4}, {1, 5, 7}, {1, 7, 3}};
  Mesh m;
  for (const auto& f : faces)
    for (unsigned k : f) {
      m.vertices.insert(m.vertices.end(), c[k], c[k] + 3);
      m.indices.push_back(static_cast<unsigned>(m.indices.size()));
    }
  m.colors.assign(m.vertices.size(), 0.8f);
  return m;
}

} // namespace testing_support
