// The meshes that the canvas tests draw in more than one file: any mesh as the canvas's three
// arrays, the demo's stack of cubes (from the demo's own source, its entry point renamed) and
// the grey sphere. Include it in one source file of a test program: it brings in the demo.
#pragma once

#include "sphere.h"

#define main demo_main
#include "main.cpp"
#undef main

namespace testing_support {

// The sphere's three arrays hold any mesh.
using TestMesh = SphereMesh;

inline TestMesh demo_cubes() {
  TestMesh m;
  kockarek(m.vertices, m.colors, m.indices, -1.0f, 0.0f, 0.0f, 1.0f, 7);
  return m;
}

inline TestMesh sphere(std::size_t triangles) { return sphere_mesh(triangles); }

} // namespace testing_support
