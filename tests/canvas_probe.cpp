// A program for the tests of set-up failures: it says that main ran, then opens the canvas
// at the size given on the command line and reports that the window is open.
//   canvas_probe [WIDTH [HEIGHT]]
//   canvas_probe WIDTH HEIGHT upload-under MEGABYTES TRIANGLES
// The second form then limits its address space to what it uses plus MEGABYTES, uploads a mesh
// of TRIANGLES triangles, reports whether the canvas took it, draws a frame, and uploads a small
// mesh.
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
  return 0;
}
