// The library's viewing loop on a grey sphere of about N triangles, for the interaction
// benchmark: `show_sphere N`. The sphere is framed as ovra-view frames the same sphere read
// from a file, so that both programs draw the same pixels.
#include "OpenGL_lib.h"
#include "scene/framing.h"
#include "sphere.h"

#include <cstdlib>

int main(int argc, char** argv) {
  const long triangles = argc > 1 ? std::atol(argv[1]) : 1524;
  testing_support::SphereMesh m = testing_support::sphere_mesh(static_cast<std::size_t>(triangles > 0 ? triangles : 1));
  ovra_view::Mesh framed;
  framed.vertices = std::move(m.vertices);
  framed.colors = std::move(m.colors);
  framed.indices = std::move(m.indices);
  ovra_view::frame_mesh(framed, 0, 0, 640.0 / 480);
  ovra::glout.open(640, 480);
  ovra::glout.setVertices(std::move(framed.vertices), std::move(framed.colors), std::move(framed.indices),
                          ovra::DRAW_TRIANGLES);
  ovra::glout.show();
  return 0;
}
