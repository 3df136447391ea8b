// A program for the tests of set-up failures: it says that main ran, then opens the canvas
// at the size given on the command line and reports that the window is open.
//   canvas_probe [WIDTH [HEIGHT]]
//   canvas_probe WIDTH HEIGHT upload-under MEGABYTES TRIANGLES
//   canvas_probe WIDTH HEIGHT textured-upload-under MEGABYTES TRIANGLES
// The other forms then limit the address space to what it uses plus MEGABYTES, upload a mesh of
// TRIANGLES triangles (with setVertices, or in the compact form with a texture), report whether
// the canvas took it, draw a frame, and upload a small mesh.
#include "OpenGL_lib.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace {

void limit_address_space_to_growth(unsigned long long megabytes) {
  unsigned long long pages = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%llu", &pages) != 1)
      pages = 0;
    std::fclose(statm);
  }
  const rlim_t limit = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (megabytes << 20);
  const rlimit rl{limit, limit};
  setrlimit(RLIMIT_AS, &rl);
}

// One triangle, repeated as often as the index list says: the canvas expands each repeat into
// 216 bytes whatever its shape.
void upload(std::vector<unsigned int> indices) {
  const std::size_t triangles = indices.size() / 3;
  ovra::glout.setVertices({-1, -1, 0, 1, -1, 0, 0, 1, 0}, std::vector<float>(9, 0.8f), std::move(indices),
                          ovra::DRAW_TRIANGLES);
  std::printf("%zu triangles: %s\n", triangles, ovra::glout.uploadFailed() ? "upload failed" : "uploaded");
}

// A strip of `triangles` triangles, each with corners of its own, a texture coordinate at each,
// under a 2 x 2 image: the compact form keeps every corner, 48 bytes a vertex.
void textured_upload(std::size_t triangles, unsigned long long room_megabytes) {
  std::vector<float> vertices, uvs;
  std::vector<unsigned int> indices;
  vertices.reserve(9 * triangles);
  uvs.reserve(6 * triangles);
  indices.reserve(3 * triangles);
  for (std::size_t t = 0; t < triangles; ++t) {
    const auto x = static_cast<float>(t) / static_cast<float>(triangles);
    vertices.insert(vertices.end(), {x, 0, 0, x + 0.001f, 0, 0, x, 1, 0});
    uvs.insert(uvs.end(), {x, 0, x, 0, x, 1});
    indices.insert(indices.end(),
                   {static_cast<unsigned>(3 * t), static_cast<unsigned>(3 * t + 1), static_cast<unsigned>(3 * t + 2)});
  }
  const std::vector<float> colors(vertices.size(), 0.8f);
  const std::vector<int> images(vertices.size() / 3, 0);
  static const unsigned char pixels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
  const ovra::GLcanvas::CompactTexture image{2, 2, pixels, true, true};
  // The arrays are built before the limit, so that only the canvas's own meet it.
  limit_address_space_to_growth(room_megabytes);
  ovra::glout.setCompactTriangles(vertices, colors, indices, ovra::DRAW_TRIANGLES, {}, uvs, images, {image});
  std::printf("%zu triangles: %s\n", triangles, ovra::glout.uploadFailed() ? "upload failed" : "uploaded");
}

std::vector<unsigned int> repeated_triangle(std::size_t triangles) {
  std::vector<unsigned int> indices;
  indices.reserve(3 * triangles);
  for (std::size_t t = 0; t < triangles; ++t)
    indices.insert(indices.end(), {0, 1, 2});
  return indices;
}

} // namespace

int main(int argc, char** argv) {
  std::printf("main ran\n");
  std::fflush(stdout);
  const int width = argc > 1 ? std::atoi(argv[1]) : 640;
  const int height = argc > 2 ? std::atoi(argv[2]) : 480;
  ovra::glout.open(width, height);
  std::printf("window open\n");
  if (argc == 6 && std::strcmp(argv[3], "upload-under") == 0) {
    // The index list is built before the limit, so that only the canvas's own arrays meet it.
    std::vector<unsigned int> indices = repeated_triangle(std::strtoull(argv[5], nullptr, 10));
    limit_address_space_to_growth(std::strtoull(argv[4], nullptr, 10));
    upload(std::move(indices));
    ovra::glout.refresh();
    std::printf("frame drawn\n");
    upload(repeated_triangle(1));
  }
  if (argc == 6 && std::strcmp(argv[3], "textured-upload-under") == 0) {
    textured_upload(std::strtoull(argv[5], nullptr, 10), std::strtoull(argv[4], nullptr, 10));
    ovra::glout.refresh();
    std::printf("frame drawn\n");
    upload(repeated_triangle(1));
  }
  return 0;
}
