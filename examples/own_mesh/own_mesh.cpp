// A program with a mesh of its own, built against an installed canvas library: a tetrahedron
// with a colour at each corner, shown in the library's viewer until the window is closed.
#include "OpenGL_lib.h"

#include <vector>

int main() {
  // x, y, z per vertex; red, green, blue per vertex; three vertex numbers per triangle.
  std::vector<float> vertices{0, 1.2f, 0, -1, -0.6f, 0.8f, 1, -0.6f, 0.8f, 0, -0.6f, -1.2f};
  std::vector<float> colors{1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::vector<unsigned int> indices{0, 1, 2, 0, 2, 3, 0, 3, 1, 1, 3, 2};

  ovra::glout.open(640, 480);
  ovra::glout.setVertices(vertices, colors, indices, ovra::DRAW_TRIANGLES);
  ovra::glout.show(); // returns when the window is closed
  return 0;
}
