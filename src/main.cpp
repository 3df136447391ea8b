// The demo: a stack of 127 grey cubes, each carrying two cubes of half its edge against its
// far x face, arranged along the diagonal of the first cube, shown in the viewer until the
// window is closed.
#include "OpenGL_lib.h"

#include <vector>

using namespace ovra;

// Appends a, b and c to v.
template <class T> void pushback3(std::vector<T>& v, T a, T b, T c) {
  v.push_back(a);
  v.push_back(b);
  v.push_back(c);
}

// Appends the box with opposite corners (x1, y1, z1) and (x2, y2, z2): eight grey corners,
// numbered by the bits 4 (x2), 2 (y2) and 1 (z2), and twelve triangles over them.
void kocka(std::vector<float>& vert, std::vector<float>& rgb, std::vector<unsigned int>& face, float x1, float y1,
           float z1, float x2, float y2, float z2) {
  const int s = static_cast<int>(vert.size() / 3);
  pushback3(vert, x1, y1, z1);
  pushback3(vert, x1, y1, z2);
  pushback3(vert, x1, y2, z1);
  pushback3(vert, x1, y2, z2);
  pushback3(vert, x2, y1, z1);
  pushback3(vert, x2, y1, z2);
  pushback3(vert, x2, y2, z1);
  pushback3(vert, x2, y2, z2);
  for (int i = 0; i < 24; ++i)
    rgb.push_back(0.8f);
  // Each face is cut along its diagonal through corner 0 or corner 7.
  static const unsigned int corners[36] = {0, 1, 3, 0, 2, 3, 0, 1, 5, 0, 4, 5, 0, 2, 6, 0, 4, 6,
                                           7, 3, 1, 7, 5, 1, 7, 3, 2, 7, 6, 2, 7, 5, 4, 7, 6, 4};
  for (unsigned int corner : corners)
    face.push_back(static_cast<unsigned int>(s) + corner);
}

// Appends the cube of edge d at (x1, y1, z1) and, for n of 2 or more, depth-first, its two
// children of edge d / 2 and depth n - 1: one at the low y and z quarter of its far x face,
// one at the opposite high quarter.
void kockarek(std::vector<float>& Vertices, std::vector<float>& Colors, std::vector<unsigned int>& Indices, float x1,
              float y1, float z1, float d, int n) {
  kocka(Vertices, Colors, Indices, x1, y1, z1, x1 + d, y1 + d, z1 + d);
  if (n < 2)
    return;
  kockarek(Vertices, Colors, Indices, x1 + d, y1, z1, d / 2, n - 1);
  kockarek(Vertices, Colors, Indices, x1 + d, y1 + d / 2, z1 + d / 2, d / 2, n - 1);
}

int main(int, char**) {
  std::vector<float> Colors;
  std::vector<float> Vertices;
  std::vector<unsigned int> Indices;
  kockarek(Vertices, Colors, Indices, -1.0f, 0.0f, 0.0f, 1.0f, 7);
  glout.open(640, 480);
  glout.setVertices(Vertices, Colors, Indices, DRAW_TRIANGLES);
  glout.show();
  return 0;
}
