// ovra-view beside Debian's f3d, each run as a person runs it, in fresh processes: from a mesh
// file to a PNG (ovra-view headless, f3d on the virtual display, which it needs), and from
// the start of the program to the first picture of the mesh on screen. ovra-view runs twice,
// as it starts by default and with huge pages for all its memory
// (GLIBC_TUNABLES=glibc.malloc.hugetlb=1). The programs alternate, their order turning every
// round; each figure is the median of the rounds. The peak memory beside it comes from one more
// run of each program, in which the resident memory of the program and of every process it
// starts (ovra-view's reading process) is summed every 5 ms while they run, with the shared
// file that hands the reading process's arrays to the viewer counted once, mapped or not.
//
// MeshLab, when given, is timed to its first frame on screen beside them. And ovra-view to a
// PNG is set beside the sum of its parts, each timed alone in a fresh process (viewer_parts):
// reading the file, the upload and one frame; what is left is the viewer's own overhead.
//
//   bench_viewer OVRA_VIEW F3D [--meshlab=MESHLAB] [google-benchmark options]
#include "canvas_test.h"
#include "mesh_files.h"
#include "statistics.h"
#include "textured_scan.h"

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace testing_support;
using Clock = std::chrono::steady_clock;

namespace {

std::string viewer_path, f3d_path, meshlab_path;
constexpr int rounds = 5;
// The parts and the whole vary most from run to run (the first touch of fresh memory costs
// several times more in some runs than in others), so that comparison takes more rounds.
constexpr int parts_rounds = 9;
const std::string folder = "/tmp/ovra-bench-viewer";

// ---- Files: a wavy height field of about `triangles` triangles --------------------------------

struct Grid {
  std::vector<float> xyz;
  std::vector<unsigned> faces;
};

Grid grid(std::size_t triangles) {
  const auto w = static_cast<unsigned>(std::lround(std::sqrt(static_cast<double>(triangles) / 2)));
  Grid g;
  for (unsigned j = 0; j <= w; ++j)
    for (unsigned i = 0; i <= w; ++i) {
      const float x = 2.0f * static_cast<float>(i) / static_cast<float>(w) - 1;
      const float y = 2.0f * static_cast<float>(j) / static_cast<float>(w) - 1;
      g.xyz.insert(g.xyz.end(), {x, y, 0.3f * std::sin(3 * x) * std::cos(3 * y)});
    }
  for (unsigned j = 0; j < w; ++j)
    for (unsigned i = 0; i < w; ++i) {
      const unsigned a = j * (w + 1) + i, b = a + 1, c = a + w + 1, d = c + 1;
      g.faces.insert(g.faces.end(), {a, b, d, a, d, c});
    }
  return g;
}

// The same grid as a binary PLY, written a row at a time, so that a file of 1e8 triangles
// (1.9 GB) is made without holding it.
void write_grid_ply(const std::string& path, std::size_t triangles) {
  const auto w = static_cast<unsigned>(std::lround(std::sqrt(static_cast<double>(triangles) / 2)));
  BinaryPlyWriter ply(path, std::size_t{w + 1} * (w + 1), 2 * std::size_t{w} * w);
  std::vector<float> row;
  for (unsigned j = 0; j <= w; ++j) {
    row.clear();
    for (unsigned i = 0; i <= w; ++i) {
      const float x = 2.0f * static_cast<float>(i) / static_cast<float>(w) - 1;
      const float y = 2.0f * static_cast<float>(j) / static_cast<float>(w) - 1;
      row.insert(row.end(), {x, y, 0.3f * std::sin(3 * x) * std::cos(3 * y)});
    }
    ply.vertices(row.data(), w + 1);
  }
  std::vector<unsigned> corners;
  for (unsigned j = 0; j < w; ++j) {
    corners.clear();
    for (unsigned i = 0; i < w; ++i) {
      const unsigned a = j * (w + 1) + i, b = a + 1, c = a + w + 1, d = c + 1;
      corners.insert(corners.end(), {a, b, d, a, d, c}); // as grid() makes them
    }
    ply.triangles(corners.data(), 2 * w);
  }
}

std::string file_of(const std::string& format, std::size_t triangles) {
  const std::string path = folder + "/grid-" + std::to_string(triangles) + "." + format;
  if (access(path.c_str(), R_OK) == 0)
    return path;
  const std::string partial = path + ".part";
  if (format == "ply") {
    write_grid_ply(partial, triangles);
    std::rename(partial.c_str(), path.c_str());
    return path;
  }
  FILE* f = std::fopen(partial.c_str(), "wb");
  const Grid g = grid(triangles);
  const std::size_t faces = g.faces.size() / 3;
  if (format == "stl") {
    const std::string header(80, ' ');
    std::fwrite(header.data(), 1, 80, f);
    const auto count = static_cast<std::uint32_t>(faces);
    std::fwrite(&count, 4, 1, f);
    for (std::size_t t = 0; t < faces; ++t) {
      const float normal[3] = {0, 0, 1};
      std::fwrite(normal, sizeof(float), 3, f);
      for (int c = 0; c < 3; ++c)
        std::fwrite(&g.xyz[3 * g.faces[3 * t + c]], sizeof(float), 3, f);
      const std::uint16_t attributes = 0;
      std::fwrite(&attributes, 2, 1, f);
    }
  } else {
    for (std::size_t v = 0; v < g.xyz.size(); v += 3)
      std::fprintf(f, "v %.6g %.6g %.6g\n", g.xyz[v], g.xyz[v + 1], g.xyz[v + 2]);
    for (std::size_t t = 0; t < g.faces.size(); t += 3)
      std::fprintf(f, "f %u %u %u\n", g.faces[t] + 1, g.faces[t + 1] + 1, g.faces[t + 2] + 1);
  }
  std::fclose(f);
  std::rename(partial.c_str(), path.c_str());
  return path;
}

// ---- The programs ----------------------------------------------------------------------------

struct Program {
  std::string label;
  std::map<std::string, std::string> environment; // added; an empty value removes the variable
  bool needs_display;
};

// The programs that write a PNG: ovra-view both ways, and f3d.
const std::vector<Program>& png_programs() {
  static const std::vector<Program> all = {
      {"ovra_view", {}, false},
      {"ovra_view_huge_pages", {{"GLIBC_TUNABLES", "glibc.malloc.hugetlb=1"}}, false},
      {"f3d", {}, true},
  };
  return all;
}

// The programs that show the mesh on screen: those, and MeshLab when it was given.
const std::vector<Program>& window_programs() {
  static const std::vector<Program> all = [] {
    std::vector<Program> list = png_programs();
    if (!meshlab_path.empty())
      list.push_back({"meshlab", {}, true});
    return list;
  }();
  return all;
}

std::vector<std::string> png_command(const Program& p, const std::string& file, const std::string& png) {
  if (p.label == "f3d")
    return {f3d_path, "--output=" + png, "--resolution=640,480", file};
  return {viewer_path, "--output=" + png, file};
}

std::vector<std::string> window_command(const Program& p, const std::string& file) {
  if (p.label == "meshlab")
    return {meshlab_path, file};
  if (p.label == "f3d")
    return {f3d_path, "--resolution=640,480", file};
  return {viewer_path, file};
}

// Starts the program with its output discarded, or its standard output on `out` when given.
pid_t start(const std::vector<std::string>& argv, const Program& p, int out = -1) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    dup2(out >= 0 ? out : null, 1);
    dup2(null, 2);
    if (!p.needs_display)
      unsetenv("DISPLAY");
    for (const auto& [name, value] : p.environment)
      setenv(name.c_str(), value.c_str(), 1);
    exec_or_exit(argv);
  }
  return pid;
}

struct Run {
  double seconds = NAN;
  double peak_mb = NAN;
};

// ---- Memory of a run: the program and the processes it starts, together -----------------------

// `pid` and the processes descended from it.
std::vector<pid_t> process_tree(pid_t pid) {
  std::vector<pid_t> tree = {pid};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    const std::string tasks = "/proc/" + std::to_string(tree[i]) + "/task";
    DIR* d = opendir(tasks.c_str());
    while (const dirent* e = d != nullptr ? readdir(d) : nullptr) {
      if (e->d_name[0] == '.')
        continue;
      std::ifstream children(tasks + "/" + e->d_name + "/children");
      for (pid_t child; children >> child;)
        tree.push_back(child);
    }
    if (d != nullptr)
      closedir(d);
  }
  return tree;
}

// Whether a line of smaps starts a mapping ("55d0c000-55d0e000 r--p ... PATH") rather than
// giving one of its fields ("Rss:   12 kB").
bool is_mapping_line(const std::string& line) {
  const std::size_t dash = line.find('-');
  if (dash == 0 || dash == std::string::npos || dash > line.find(' '))
    return false;
  for (std::size_t i = 0; i < dash; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(line[i])))
      return false;
  return true;
}

bool is_viewer_result_file(const std::string& name) { return name.find("memfd:ovra-view-mesh") != std::string::npos; }

// The resident bytes of every mapping of `pid` but the viewer's result file, which `shared`
// collects instead, by inode, with the bytes it holds, from the descriptors that keep it.
// smaps is read in pieces, and a mapping that changes between two of them (a malloc arena
// growing as a drawing thread allocates) comes again, with the same start and a new end:
// a mapping that starts below the end of one already counted is such a repeat, and is skipped.
std::uint64_t resident_bytes(pid_t pid, std::map<ino_t, std::uint64_t>& shared) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream smaps(proc + "/smaps");
  std::uint64_t bytes = 0;
  std::uint64_t counted_to = 0; // the end of the last mapping counted
  bool skipped = false;
  for (std::string line; std::getline(smaps, line);) {
    if (line.compare(0, 4, "Rss:") == 0) {
      if (!skipped)
        bytes += 1024 * std::strtoull(line.c_str() + 4, nullptr, 10);
    } else if (is_mapping_line(line)) {
      // A mapping's own line: its addresses, then its path.
      char* dash = nullptr;
      const std::uint64_t start = std::strtoull(line.c_str(), &dash, 16);
      const std::uint64_t end = std::strtoull(dash + 1, nullptr, 16);
      const bool repeat = start < counted_to;
      counted_to = std::max(counted_to, end);
      skipped = repeat || is_viewer_result_file(line);
    }
  }
  DIR* d = opendir((proc + "/fd").c_str());
  while (const dirent* e = d != nullptr ? readdir(d) : nullptr) {
    const std::string fd = proc + "/fd/" + e->d_name;
    char target[256];
    const ssize_t n = readlink(fd.c_str(), target, sizeof target - 1);
    struct stat st {};
    if (n > 0 && is_viewer_result_file(std::string(target, static_cast<std::size_t>(n))) && stat(fd.c_str(), &st) == 0)
      shared[st.st_ino] = std::max<std::uint64_t>(shared[st.st_ino], static_cast<std::uint64_t>(st.st_blocks) * 512);
  }
  if (d != nullptr)
    closedir(d);
  return bytes;
}

// Samples the memory of a process and its descendants every 5 ms until stopped; the peak of
// their sum.
class MemoryWatch {
public:
  explicit MemoryWatch(pid_t pid)
      : thread_([this, pid] {
          while (!stop_) {
            std::map<ino_t, std::uint64_t> shared;
            std::uint64_t sum = 0;
            for (const pid_t p : process_tree(pid))
              sum += resident_bytes(p, shared);
            for (const auto& file : shared)
              sum += file.second;
            peak_ = std::max(peak_.load(), sum);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        }) {}
  ~MemoryWatch() { stop(); }
  MemoryWatch(const MemoryWatch&) = delete;
  MemoryWatch& operator=(const MemoryWatch&) = delete;
  double stop() {
    stop_ = true;
    if (thread_.joinable())
      thread_.join();
    return static_cast<double>(peak_.load()) / (1 << 20);
  }

private:
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> peak_{0};
  std::thread thread_;
};

// Set for the run of each program whose memory is watched; the timed runs go unwatched.
bool watch_memory = false;

Run to_png(const Program& p, const std::string& file) {
  const std::string png = folder + "/out.png";
  ::unlink(png.c_str());
  const auto begin = Clock::now();
  const pid_t pid = start(png_command(p, file, png), p);
  std::unique_ptr<MemoryWatch> memory = watch_memory ? std::make_unique<MemoryWatch>(pid) : nullptr;
  // The watch reads the processes' files while they run; waiting without reaping keeps them there.
  siginfo_t info{};
  waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
  const double peak = memory != nullptr ? memory->stop() : NAN;
  int status = 0;
  waitpid(pid, &status, 0);
  Run r;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && access(png.c_str(), R_OK) == 0) {
    r.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    r.peak_mb = peak;
  }
  return r;
}

// Whether the middle of the picture differs from its corner, the background: before the mesh
// is drawn, a window shows one colour (or nothing, black) everywhere.
bool shows_the_mesh(const Image& picture) {
  if (picture.empty())
    return false;
  const std::uint8_t* corner = picture.at(2, 2);
  const std::uint8_t* middle = picture.at(picture.width / 2, picture.height / 2);
  int difference = 0;
  for (int c = 0; c < 3; ++c)
    difference = std::max(difference, std::abs(int(middle[c]) - int(corner[c])));
  return difference > 20;
}

// Whether MeshLab shows the mesh: most of the middle of the left half of its window, where
// its drawing area lies, is lit grey, where before there is only its blue background (and the
// thin lines of its trackball).
bool meshlab_shows_the_mesh(const Image& picture) {
  if (picture.empty())
    return false;
  int grey = 0, all = 0;
  for (int y = picture.height / 5; y < picture.height * 7 / 10; y += 2)
    for (int x = picture.width / 20; x < picture.width * 9 / 20; x += 2) {
      const std::uint8_t* p = picture.at(x, y);
      const int lo = std::min({p[0], p[1], p[2]}), hi = std::max({p[0], p[1], p[2]});
      grey += lo > 90 && hi - lo < 16;
      ++all;
    }
  return grey > all / 4;
}

// The window that shows the mesh once the program has drawn it, or 0.
unsigned long showing_window(const Program& p) {
  if (p.label == "meshlab") {
    for (unsigned long w : visible_top_level_windows())
      if (window_name(w).rfind("MeshLab ", 0) == 0 && meshlab_shows_the_mesh(grab_window(w)))
        return w;
    return 0;
  }
  const std::vector<unsigned long> windows = visible_top_level_windows(640, 480);
  return windows.size() == 1 && shows_the_mesh(grab_window(windows[0])) ? windows[0] : 0;
}

void wait_until_no_window() {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!visible_top_level_windows().empty() && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// How long a program may take to show the mesh before it counts as failed.
int first_frame_limit_seconds = 60;

Run to_first_frame(const Program& p, const std::string& file) {
  wait_until_no_window();
  park_pointer();
  Program shown = p;
  shown.needs_display = true;
  const auto begin = Clock::now();
  const pid_t pid = start(window_command(shown, file), shown);
  std::unique_ptr<MemoryWatch> memory = watch_memory ? std::make_unique<MemoryWatch>(pid) : nullptr;
  Run r;
  const auto deadline = begin + std::chrono::seconds(first_frame_limit_seconds);
  int status = 0;
  rusage usage{};
  bool ended = false; // a program that ends before it shows the mesh has failed to open it
  while (Clock::now() < deadline && !ended) {
    if (showing_window(p) != 0) {
      r.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
      break;
    }
    ended = wait4(pid, &status, WNOHANG, &usage) == pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  r.peak_mb = memory != nullptr ? memory->stop() : NAN;
  if (!ended) {
    kill(pid, SIGTERM);
    wait4(pid, &status, 0, &usage);
  }
  return r;
}

// ---- The viewer against the sum of its parts ------------------------------------------------

struct Parts {
  double read = NAN, upload = NAN, frame = NAN, open = NAN;
  double whole = NAN; // the parts' process from its start to its end
  double sum() const { return read + upload + frame; }
};

// The parts timed alone in a fresh process, as the viewer runs without a window: offscreen.
// Runs viewer_parts with `arguments` and returns what it printed, or nothing when it failed.
std::optional<std::string> viewer_parts_output(const std::vector<std::string>& arguments, const Program& p) {
  int out[2];
  if (pipe(out) != 0)
    return std::nullopt;
  std::vector<std::string> argv = {OVRA_VIEWER_PARTS_PATH};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const pid_t pid = start(argv, p, out[1]);
  close(out[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return std::nullopt;
  return text;
}

Parts parts_of(const std::string& file) {
  const Program p{"parts", {{"SDL_VIDEODRIVER", "offscreen"}}, false};
  const auto begin = Clock::now();
  const std::optional<std::string> text = viewer_parts_output({file}, p);
  Parts parts;
  parts.whole = std::chrono::duration<double>(Clock::now() - begin).count();
  if (!text ||
      std::sscanf(text->c_str(), "%lf %lf %lf %lf", &parts.read, &parts.upload, &parts.frame, &parts.open) != 4)
    return {};
  return parts;
}

// Runs every program `rounds` times on the file, alternating, and reports the medians.
void compare(benchmark::State& state, const std::string& file, Run (*measure)(const Program&, const std::string&),
             const std::vector<Program>& programs, int rounds_here = rounds) {
  for (auto _ : state) {
    std::map<std::string, std::vector<double>> seconds, peaks;
    const std::size_t n = programs.size();
    for (int round = 0; round < rounds_here; ++round)
      for (std::size_t k = 0; k < n; ++k) {
        const Program& p = programs[(k + static_cast<std::size_t>(round)) % n];
        seconds[p.label].push_back(measure(p, file).seconds);
      }
    watch_memory = true;
    for (const Program& p : programs)
      peaks[p.label].push_back(measure(p, file).peak_mb);
    watch_memory = false;
    const double ours = median(seconds["ovra_view"]);
    state.SetIterationTime(ours);
    for (const Program& p : programs) {
      state.counters[p.label + "_s"] = median(seconds[p.label]);
      state.counters[p.label + "_MB"] = median(peaks[p.label]);
    }
    state.counters["vs_f3d"] = ours / median(seconds["f3d"]);
    if (seconds.count("meshlab") != 0)
      state.counters["vs_meshlab"] = ours / median(seconds["meshlab"]);
  }
}

// ovra-view to PNG and its parts alone, alternating, the order turning every round.
void against_parts(benchmark::State& state, const std::string& file) {
  const Program& viewer = png_programs()[0];
  for (auto _ : state) {
    std::vector<double> whole, reading, upload, frame, opening, sum, process;
    for (int round = 0; round < parts_rounds; ++round) {
      Parts parts;
      if (round % 2 == 0) {
        whole.push_back(to_png(viewer, file).seconds);
        parts = parts_of(file);
      } else {
        parts = parts_of(file);
        whole.push_back(to_png(viewer, file).seconds);
      }
      reading.push_back(parts.read);
      upload.push_back(parts.upload);
      frame.push_back(parts.frame);
      opening.push_back(parts.open);
      sum.push_back(parts.sum());
      process.push_back(parts.whole);
    }
    state.SetIterationTime(median(whole));
    state.counters["ovra_view_s"] = median(whole);
    state.counters["read_s"] = median(reading);
    state.counters["upload_s"] = median(upload);
    state.counters["frame_s"] = median(frame);
    state.counters["parts_s"] = median(sum);
    state.counters["open_s"] = median(opening);
    state.counters["vs_parts"] = median(whole) / median(sum);
    state.counters["parts_process_s"] = median(process);
    state.counters["vs_parts_process"] = median(whole) / median(process);
  }
}

// The stand-in's build, as the viewer's thread makes it after the first frame, timed alone in
// viewer_parts on the grid as PLY (indexed, up to 1e8 triangles) and as STL (facets whose corners the reader
// joins, up to 1e7), to a budget of 100,000 triangles; the median of 3 runs. Registered with
// --benchmark_filter=StandIn.
void stand_in_build(benchmark::State& state, const std::string& file) {
  constexpr std::size_t budget = 100000;
  for (auto _ : state) {
    std::vector<double> seconds;
    double triangles = NAN;
    const Program p{"parts", {{"SDL_VIDEODRIVER", "offscreen"}}, false};
    for (int round = 0; round < 3; ++round) {
      const std::optional<std::string> text = viewer_parts_output({"--stand-in=" + std::to_string(budget), file}, p);
      double s = NAN, t = NAN;
      if (text && std::sscanf(text->c_str(), "%lf %lf", &s, &t) == 2) {
        seconds.push_back(s);
        triangles = t;
      }
    }
    if (seconds.empty()) {
      state.SkipWithError("viewer_parts failed");
      break;
    }
    std::sort(seconds.begin(), seconds.end());
    state.SetIterationTime(seconds[seconds.size() / 2]);
    state.counters["build_s"] = seconds[seconds.size() / 2];
    state.counters["stand_in_triangles"] = triangles;
    state.counters["budget"] = static_cast<double>(budget);
  }
}

void register_stand_in(bool wanted) {
  if (!wanted)
    return;
  for (const char* format : {"ply", "stl"})
    for (const std::size_t triangles : {std::size_t{1000000}, std::size_t{10000000}, std::size_t{100000000}}) {
      if (std::string(format) == "stl" && triangles > 10000000)
        continue; // 5 GB
      const std::string name = std::string(format) + "/" + std::to_string(triangles);
      benchmark::RegisterBenchmark(("BM_StandInBuild/" + name).c_str(),
                                   [=](benchmark::State& s) { stand_in_build(s, file_of(format, triangles)); })
          ->Iterations(1)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
}

// ovra-view and f3d alone, for the files too big to time many rounds of.
const std::vector<Program>& big_programs() {
  static const std::vector<Program> both = {png_programs()[0], png_programs()[2]};
  return both;
}

// Files of 1e7 and 1e8 triangles (190 MB and 1.9 GB PLY): to a PNG, and at 1e8 to the first
// frame on screen, each program timed in 3 rounds at 1e7 and 1 at 1e8, its memory watched in one
// more run. Made and read only when asked for, with --benchmark_filter=Big.
void register_big(bool wanted) {
  if (!wanted)
    return;
  for (const std::size_t triangles : {std::size_t{10000000}, std::size_t{100000000}}) {
    const int big_rounds = triangles > 10000000 ? 1 : 3;
    const std::string name = "ply/" + std::to_string(triangles);
    benchmark::RegisterBenchmark(
        ("BM_BigFileToPng/" + name).c_str(),
        [=](benchmark::State& s) { compare(s, file_of("ply", triangles), to_png, big_programs(), big_rounds); })
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    if (triangles > 10000000)
      benchmark::RegisterBenchmark(("BM_BigFileToFirstFrameOnScreen/" + name).c_str(),
                                   [=](benchmark::State& s) {
                                     first_frame_limit_seconds = 900;
                                     compare(s, file_of("ply", triangles), to_first_frame, big_programs(), big_rounds);
                                     first_frame_limit_seconds = 60;
                                   })
          ->Iterations(1)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
  }
}

// Textured scans, as photogrammetry writes them, to a PNG beside f3d: an OBJ with its MTL and
// JPEG beside it, and a GLB with the JPEG inside; of 1e5 triangles under a photograph of 2048
// pixels a side, and of 1e6 under one of 4096. Made and read only when asked for, with
// --benchmark_filter=Textured.
void register_textured(bool wanted) {
  if (!wanted)
    return;
  struct Scan {
    const char* format;
    std::size_t triangles;
    int texture_side;
  };
  for (const Scan c :
       {Scan{"obj", 100000, 2048}, Scan{"glb", 100000, 2048}, Scan{"obj", 1000000, 4096}, Scan{"glb", 1000000, 4096}}) {
    const std::string name = std::string(c.format) + "/" + std::to_string(c.triangles);
    benchmark::RegisterBenchmark(("BM_TexturedFileToPng/" + name).c_str(),
                                 [c](benchmark::State& s) {
                                   const std::string file =
                                       std::string(c.format) == "obj"
                                           ? bench_support::textured_scan_obj(folder, c.triangles, c.texture_side)
                                           : bench_support::textured_scan_glb(folder, c.triangles, c.texture_side);
                                   compare(s, file, to_png, big_programs());
                                   s.counters["texture_side"] = c.texture_side;
                                 })
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
}

void register_all() {
  struct Case {
    const char* format;
    std::size_t triangles;
  };
  for (const Case c :
       {Case{"ply", 1568}, Case{"ply", 100000}, Case{"ply", 1000000}, Case{"stl", 1000000}, Case{"obj", 1000000}}) {
    const std::string file = file_of(c.format, c.triangles);
    const std::string name = std::string(c.format) + "/" + std::to_string(c.triangles);
    benchmark::RegisterBenchmark(("BM_FileToPng/" + name).c_str(),
                                 [file](benchmark::State& s) { compare(s, file, to_png, png_programs()); })
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_ViewerAgainstItsParts/" + name).c_str(),
                                 [file](benchmark::State& s) { against_parts(s, file); })
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_FileToFirstFrameOnScreen/" + name).c_str(),
                                 [file](benchmark::State& s) { compare(s, file, to_first_frame, window_programs()); })
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OVRA_VIEW F3D [--meshlab=MESHLAB] [benchmark options]\n", argv[0]);
    return 2;
  }
  viewer_path = argv[1];
  f3d_path = argv[2];
  int used = 2;
  const std::string meshlab_option = "--meshlab=";
  if (argc > 3 && std::string(argv[3]).rfind(meshlab_option, 0) == 0) {
    meshlab_path = argv[3] + meshlab_option.size();
    used = 3;
  }
  argv[used] = argv[0];
  argc -= used;
  argv += used;
  std::system(("mkdir -p " + folder).c_str());
  auto filter_names = [&](const char* part) {
    for (int i = 1; i < argc; ++i)
      if (std::string(argv[i]).rfind("--benchmark_filter=", 0) == 0 && std::strstr(argv[i], part) != nullptr &&
          std::strstr(argv[i], "=-") == nullptr)
        return true;
    return false;
  };
  register_all();
  register_big(filter_names("Big"));
  register_stand_in(filter_names("StandIn"));
  register_textured(filter_names("Textured"));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
