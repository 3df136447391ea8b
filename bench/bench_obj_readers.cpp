// The OBJ reader of our own beside assimp's and beside Debian's tinyobjloader, on an OBJ of a
// grid written here (positions and triangles, as a scan exports them): the file's seconds to
// read with `cat` into /dev/null, with ovra-view's reading process (the time --verbose prints),
// and in this process with our reader, assimp and tinyobjloader, each the best of three.
// Prints one line per size (scripts/bench readers).
//   bench_obj_readers OVRA_VIEW TRIANGLES... (each rounded to a square grid's)
#include "reading/mesh_reader.h"

#include <tiny_obj_loader.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A grid of side `n`: n * n vertices, 2 (n - 1)^2 triangles.
void write_grid(const std::string& path, long n) {
  FILE* f = std::fopen(path.c_str(), "w");
  for (long y = 0; y < n; ++y)
    for (long x = 0; x < n; ++x)
      std::fprintf(f, "v %.4f %.4f %.4f\n", static_cast<double>(x) * 0.001, static_cast<double>(y) * 0.001,
                   static_cast<double>((x * 7 + y * 13) % 17) * 0.0001);
  for (long y = 0; y + 1 < n; ++y)
    for (long x = 0; x + 1 < n; ++x) {
      const long a = y * n + x + 1, b = a + 1, c = a + n, d = c + 1;
      std::fprintf(f, "f %ld %ld %ld\nf %ld %ld %ld\n", a, b, d, a, d, c);
    }
  std::fclose(f);
}

double best_of_three(const std::function<bool()>& read, bool& ok) {
  double best = INFINITY;
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    ok = read();
    best = std::min(best, seconds_since(start));
  }
  return best;
}

double viewer_reading(const std::string& viewer, const std::string& file) {
  const std::string command = "env -u DISPLAY '" + viewer + "' --verbose -o /dev/null '" + file + "' 2>&1";
  double best = INFINITY;
  for (int i = 0; i < 3; ++i) {
    FILE* out = popen(command.c_str(), "r");
    char line[512];
    while (out != nullptr && std::fgets(line, sizeof line, out) != nullptr)
      if (const char* at = std::strstr(line, "reading "); at != nullptr && std::strstr(line, " s, upload") != nullptr)
        best = std::min(best, std::atof(at + 8));
    if (out != nullptr)
      pclose(out);
  }
  return best;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_obj_readers OVRA_VIEW TRIANGLES...\n");
    return 2;
  }
  for (int i = 2; i < argc; ++i) {
    const long n = std::lround(std::sqrt(std::atof(argv[i]) / 2)) + 1;
    const std::string file = "/tmp/ovra-bench-readers.obj";
    write_grid(file, n);
    const long triangles = 2 * (n - 1) * (n - 1);
    bool ok = false;
    const double cat = best_of_three([&] { return std::system(("cat '" + file + "' > /dev/null").c_str()) == 0; }, ok);
    const double viewer = viewer_reading(argv[1], file);
    bool own_ok = false, assimp_ok = false, tiny_ok = false;
    const double own = best_of_three([&] { return ovra_view::read_mesh_file(file).ok; }, own_ok);
    const double assimp = best_of_three([&] { return ovra_view::read_mesh_file_with_assimp(file).ok; }, assimp_ok);
    const double tiny = best_of_three(
        [&] {
          tinyobj::ObjReader reader;
          return reader.ParseFromFile(file) && !reader.GetShapes().empty();
        },
        tiny_ok);
    std::printf("triangles %ld cores %u cat %.3f s viewer-reading %.3f s (%.1f x cat) own %.3f s (ok %d) "
                "assimp %.3f s (ok %d) tinyobjloader %.3f s (ok %d)\n",
                triangles, std::thread::hardware_concurrency(), cat, viewer, viewer / cat, own, own_ok, assimp,
                assimp_ok, tiny, tiny_ok);
    std::fflush(stdout);
    std::remove(file.c_str());
  }
  return 0;
}
