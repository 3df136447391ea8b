// A lit-looking test object of any size: a sphere of radius `radius` at the origin, as
// stacks x slices quads split into triangles, grey 0.8 throughout.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace testing_support {

struct SphereMesh {
  std::vector<float> vertices;
  std::vector<float> colors;
  std::vector<unsigned int> indices;
};

// About `triangles` triangles (2 x stacks x slices, with stacks = slices / 2).
inline SphereMesh sphere_mesh(std::size_t triangles, float radius = 2) {
  const std::size_t slices = static_cast<std::size_t>(std::sqrt(static_cast<double>(triangles))) | 1;
  const std::size_t stacks = (triangles / (2 * slices)) | 1;
  const double pi = 3.141592653589793;
  SphereMesh m;
  for (std::size_t i = 0; i <= stacks; ++i)
    for (std::size_t j = 0; j <= slices; ++j) {
      const double theta = pi * static_cast<double>(i) / static_cast<double>(stacks);
      const double phi = 2 * pi * static_cast<double>(j) / static_cast<double>(slices);
      m.vertices.push_back(static_cast<float>(radius * std::sin(theta) * std::cos(phi)));
      m.vertices.push_back(static_cast<float>(radius * std::cos(theta)));
      m.vertices.push_back(static_cast<float>(radius * std::sin(theta) * std::sin(phi)));
    }
  m.colors.assign(m.vertices.size(), 0.8f);
  for (std::size_t i = 0; i < stacks; ++i)
    for (std::size_t j = 0; j < slices; ++j) {
      const unsigned a = static_cast<unsigned>(i * (slices + 1) + j), b = a + 1;
      const unsigned c = static_cast<unsigned>(a + slices + 1), d = c + 1;
      m.indices.insert(m.indices.end(), {a, c, b, b, c, d});
    }
  return m;
}

} // namespace testing_support
