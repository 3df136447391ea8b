// The library's viewing loop on a grey sphere of about N triangles, for the interaction
// benchmark: `show_sphere N`.
#include "OpenGL_lib.h"
#include "sphere.h"

#include <cstdlib>

int main(int argc, char** argv) {
  const long triangles = argc > 1 ? std::atol(argv[1]) : 1524;
  testing_support::SphereMesh m = testing_support::sphere_mesh(static_cast<std::size_t>(triangles > 0 ? triangles : 1));
  ovra::glout.open(640, 480);
  ovra::glout.setVertices(std::move(m.vertices), std::move(m.colors), std::move(m.indices), ovra::DRAW_TRIANGLES);
  ovra::glout.show();
  return 0;
}
