// The PLY reader of our own beside `cat` and beside assimp, on binary PLY files of a grid
// written here: each file's seconds to read with `cat` into /dev/null, with ovra-view (the
// reading time --verbose prints: once after a minute idle, then the median of three runs
// straight after, each beside its own `cat`), and with the format library in this process, and
// the peak memory of ovra-view's runs. Beside
// them, the least that any reader writing the mesh's arrays pays on this machine: the seconds to
// make that many bytes of fresh memory present on every core, once after a minute idle (pages
// the machine has not held lately) and once straight after (pages it has just given back).
// Prints one line per figure (scripts/bench readers).
//   bench_readers OVRA_VIEW TRIANGLES... (each rounded to a square grid's)
#include "reading/mesh_reader.h"
#include "scene/all_cores.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A grid of side `n`: n * n vertices, 2 (n - 1)^2 triangles of three int corners each.
void write_grid(const std::string& path, long n) {
  FILE* f = std::fopen(path.c_str(), "wb");
  const long triangles = 2 * (n - 1) * (n - 1);
  std::fprintf(f,
               "ply\nformat binary_little_endian 1.0\nelement vertex %ld\nproperty float x\nproperty float y\n"
               "property float z\nelement face %ld\nproperty list uchar int vertex_indices\nend_header\n",
               n * n, triangles);
  for (long y = 0; y < n; ++y)
    for (long x = 0; x < n; ++x) {
      const float v[3] = {static_cast<float>(x), static_cast<float>(y), static_cast<float>((x * 7 + y * 13) % 17)};
      std::fwrite(v, 4, 3, f);
    }
  const unsigned char three = 3;
  for (long y = 0; y + 1 < n; ++y)
    for (long x = 0; x + 1 < n; ++x) {
      const auto a = static_cast<std::int32_t>(y * n + x), b = a + 1, c = a + static_cast<std::int32_t>(n), d = c + 1;
      const std::int32_t first[3] = {a, b, d}, second[3] = {a, d, c};
      std::fwrite(&three, 1, 1, f), std::fwrite(first, 4, 3, f);
      std::fwrite(&three, 1, 1, f), std::fwrite(second, 4, 3, f);
    }
  std::fclose(f);
}

double run_seconds(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0)
    std::fprintf(stderr, "failed: %s\n", command.c_str());
  return seconds_since(start);
}

// The reading time ovra-view prints with --verbose ("reading 1.234 s"), and the peak memory of
// the run's processes in kilobytes.
void viewer_figures(const std::string& viewer, const std::string& file, double& reading, long& peak_kb) {
  const std::string command = "env -u DISPLAY '" + viewer + "' --verbose -o /dev/null '" + file + "' 2>&1";
  FILE* out = popen(command.c_str(), "r");
  char line[512];
  reading = NAN;
  while (out != nullptr && std::fgets(line, sizeof line, out) != nullptr)
    if (const char* at = std::strstr(line, "reading "); at != nullptr && std::strstr(line, " s, upload") != nullptr)
      reading = std::atof(at + 8);
  if (out != nullptr)
    pclose(out);
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  peak_kb = usage.ru_maxrss;
}

// Seconds to map `bytes` of fresh memory and make it present on every core, as the viewer makes
// the arrays it takes present; the memory is given back.
double fresh_memory_seconds(std::size_t bytes) {
  const auto start = std::chrono::steady_clock::now();
  void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED)
    return NAN;
  ovra_view::make_present_on_all_cores(memory, bytes);
  const double seconds = seconds_since(start);
  munmap(memory, bytes);
  return seconds;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_readers OVRA_VIEW TRIANGLES...\n");
    return 2;
  }
  for (int i = 2; i < argc; ++i) {
    const long n = std::lround(std::sqrt(std::atof(argv[i]) / 2)) + 1;
    const std::string file = "/tmp/ovra-bench-readers.ply";
    write_grid(file, n);
    const long triangles = 2 * (n - 1) * (n - 1);
    // Positions and indices, 4 bytes each: what a grey grid's reader writes.
    const auto array_bytes = static_cast<std::size_t>(12 * n * n + 12 * triangles);
    sleep(60);
    const double fresh_cold = fresh_memory_seconds(array_bytes), fresh_warm = fresh_memory_seconds(array_bytes);
    sleep(60);
    // A file opened on a machine that has held nothing big for a minute, then opened again.
    const double cat_idle = run_seconds("cat '" + file + "' > /dev/null");
    double reading_idle = 0;
    long peak_kb = 0;
    viewer_figures(argv[1], file, reading_idle, peak_kb);
    std::vector<double> cats, readings;
    for (int round = 0; round < 3; ++round) {
      cats.push_back(run_seconds("cat '" + file + "' > /dev/null"));
      double seconds = 0;
      viewer_figures(argv[1], file, seconds, peak_kb);
      readings.push_back(seconds);
    }
    const double cat = median(cats), reading = median(readings);
    const auto start = std::chrono::steady_clock::now();
    const ovra_view::ReadResult assimp = ovra_view::read_mesh_file_with_assimp(file);
    const double assimp_seconds = seconds_since(start);
    std::printf(
        "triangles %ld after a minute idle: cat %.3f s own-reader %.3f s (%.1f x cat); straight after: cat %.3f s "
        "own-reader %.3f s (%.1f x cat) assimp %.3f s (ok %d) viewer-peak %.1f "
        "bytes/triangle fresh-memory %.0f MB %.3f s after a minute idle, %.3f s straight after (%u cores)\n",
        triangles, cat_idle, reading_idle, reading_idle / cat_idle, cat, reading, reading / cat, assimp_seconds,
        assimp.ok, 1024.0 * static_cast<double>(peak_kb) / static_cast<double>(triangles),
        static_cast<double>(array_bytes) / (1 << 20), fresh_cold, fresh_warm,
        std::max(1u, std::thread::hardware_concurrency()));
    std::fflush(stdout);
    std::remove(file.c_str());
  }
  return 0;
}
