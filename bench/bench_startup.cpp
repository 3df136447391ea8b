// Start-up time, process start to the first frame presented, of the demo beside a bare SDL 1.2
// program that opens the same window and presents one cleared frame. Both run as whole
// processes under the same display, alternating, with a preloaded probe that notes the moment
// of the first swap. Writes Google Benchmark's JSON layout so the results sit with the others.
//   bench_startup DEMO BARE PROBE.so RUNS OUT.json
#include "statistics.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using testing_support::median;

namespace {

long long monotonic_ns() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Milliseconds from fork to the first swap, or a negative value when the run failed.
double time_to_first_frame(const std::string& program, const std::string& probe, const std::string& stamp) {
  std::remove(stamp.c_str());
  const long long started = monotonic_ns();
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("LD_PRELOAD", probe.c_str(), 1);
    setenv("OVRA_FIRST_FRAME_FILE", stamp.c_str(), 1);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  std::ifstream in(stamp);
  long long presented = 0;
  if (!(in >> presented))
    return -1;
  return static_cast<double>(presented - started) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s DEMO BARE PROBE.so RUNS OUT.json\n", argv[0]);
    return 2;
  }
  const std::string demo = argv[1], bare = argv[2], probe = argv[3];
  const int runs = std::atoi(argv[4]);
  const std::string stamp = "/tmp/ovra-first-frame-" + std::to_string(getpid());
  std::vector<double> demo_ms, bare_ms;
  time_to_first_frame(bare, probe, stamp); // the first start of all fills the file caches
  for (int i = 0; i < runs; ++i) {
    const double d = time_to_first_frame(demo, probe, stamp);
    const double b = time_to_first_frame(bare, probe, stamp);
    if (d < 0 || b < 0) {
      std::fprintf(stderr, "a start-up run failed\n");
      return 1;
    }
    demo_ms.push_back(d);
    bare_ms.push_back(b);
  }
  std::remove(stamp.c_str());
  std::ofstream out(argv[5]);
  out << "{\"context\": {\"runs\": " << runs << "}, \"benchmarks\": [\n"
      << "{\"name\": \"Startup/demo\", \"run_type\": \"iteration\", \"iterations\": " << runs
      << ", \"real_time\": " << median(demo_ms) << ", \"cpu_time\": " << median(demo_ms)
      << ", \"time_unit\": \"ms\"},\n"
      << "{\"name\": \"Startup/bare_sdl\", \"run_type\": \"iteration\", \"iterations\": " << runs
      << ", \"real_time\": " << median(bare_ms) << ", \"cpu_time\": " << median(bare_ms)
      << ", \"time_unit\": \"ms\"}\n]}\n";
  std::printf("start-up to the first frame, median of %d: demo %.1f ms, bare SDL %.1f ms, ratio %.3f\n", runs,
              median(demo_ms), median(bare_ms), median(demo_ms) / median(bare_ms));
  return 0;
}
