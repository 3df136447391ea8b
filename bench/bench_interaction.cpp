// Interaction as a person meets it, measured from outside the programs: real X input sent with
// XTest, and each presented frame seen as the X server's damage notice on the window. Three
// programs run one at a time under the same Xvfb: ovra-view, the library's `show` (on a grey
// sphere), and a bare SDL_WaitEvent loop that draws a triangle per event.
// - Input to frame: a motion sent while the program waits idle, to the next frame it presents.
// - Drag lag: 120 motions 2 px apart at 60 a second with the left button held, over a sphere of
//   1e5 or 1e6 triangles: the frames presented, their median spacing (the frame time), and the
//   time from the last motion to the last frame, which is the one that shows it.
// - The interactive triangle count: the largest sphere, doubling from 1e4 triangles, whose drag
//   in ovra-view is shown at 30 or more frames a second with a lag under 50 ms, each size
//   decided on the medians of three drags, and reported with those medians. The frame rate
//   counts the frames presented while the motions come, not those after the last one.
// The references run on the SDL that ovra-view runs on (sdl12-compat), and `show` frames its
// sphere as ovra-view does, so that all of them fill the same pixels.
#include "canvas_test.h"
#include "sphere.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>

using namespace testing_support;
using Clock = std::chrono::steady_clock;

namespace {

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

double median(std::vector<double> v) {
  if (v.empty())
    return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double percentile_90(std::vector<double> v) {
  if (v.empty())
    return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() * 9 / 10];
}

// A binary PLY sphere of about `triangles` triangles, written once per size.
std::string sphere_file(std::size_t triangles) {
  const std::string path = "/tmp/ovra-bench-sphere-" + std::to_string(triangles) + ".ply";
  if (access(path.c_str(), R_OK) == 0)
    return path;
  const SphereMesh m = sphere_mesh(triangles);
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fprintf(f,
               "ply\nformat binary_little_endian 1.0\nelement vertex %zu\nproperty float x\nproperty float y\n"
               "property float z\nelement face %zu\nproperty list uchar int vertex_indices\nend_header\n",
               m.vertices.size() / 3, m.indices.size() / 3);
  std::fwrite(m.vertices.data(), sizeof(float), m.vertices.size(), f);
  for (std::size_t t = 0; t < m.indices.size(); t += 3) {
    const unsigned char three = 3;
    std::fwrite(&three, 1, 1, f);
    std::fwrite(&m.indices[t], sizeof(unsigned), 3, f);
  }
  std::fclose(f);
  return path;
}

// One program with a window, watched through the X server.
class Watched {
public:
  explicit Watched(const std::vector<std::string>& argv) {
    park_pointer();
    pid_ = fork();
    if (pid_ == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      exec_or_exit(argv);
    }
    input_ = XOpenDisplay(nullptr);
    watch_ = XOpenDisplay(nullptr);
    int error_base = 0;
    XDamageQueryExtension(watch_, &damage_event_, &error_base);
    damage_event_ += XDamageNotify;
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    while (window_ == 0 && Clock::now() < deadline) {
      const std::vector<unsigned long> found = visible_top_level_windows(640, 480);
      if (found.size() == 1)
        window_ = found[0];
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    watch_tree(window_);
    XSync(watch_, False);
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(input_, window_, DefaultRootWindow(input_), 0, 0, &x, &y, &child);
    x0_ = x;
    y0_ = y;
  }
  ~Watched() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    XCloseDisplay(input_);
    XCloseDisplay(watch_);
  }

  bool found() const { return window_ != 0; }

  // The next frame presented, waiting at most `limit_ms`; false when none came.
  bool next_frame(double limit_ms, Clock::time_point& at) {
    const auto deadline = Clock::now() + std::chrono::microseconds(static_cast<long>(limit_ms * 1000));
    for (;;) {
      while (XPending(watch_)) {
        XEvent e;
        XNextEvent(watch_, &e);
        if (e.type == damage_event_) {
          XDamageSubtract(watch_, reinterpret_cast<XDamageNotifyEvent*>(&e)->damage, None, None);
          at = Clock::now();
          // One presentation may arrive as several pieces; those within 2 ms are one frame.
          drain_pieces(at);
          return true;
        }
      }
      const long left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0)
        return false;
      pollfd p{ConnectionNumber(watch_), POLLIN, 0};
      poll(&p, 1, static_cast<int>(left));
    }
  }

  // Waits until frames stop coming for `quiet_ms`; returns the time of the last one.
  Clock::time_point settle(double quiet_ms, int& frames) {
    Clock::time_point last = Clock::now(), at;
    while (next_frame(quiet_ms, at)) {
      last = at;
      ++frames;
    }
    return last;
  }

  void move(int x, int y) {
    XTestFakeMotionEvent(input_, -1, x0_ + x, y0_ + y, 0);
    XSync(input_, False);
  }
  void button(bool down) {
    XTestFakeButtonEvent(input_, 1, down ? True : False, 0);
    XSync(input_, False);
  }

private:
  void watch_tree(Window w) {
    if (w == 0)
      return;
    XDamageCreate(watch_, w, XDamageReportNonEmpty);
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(watch_, w, &root, &parent, &children, &count)) {
      for (unsigned i = 0; i < count; ++i)
        watch_tree(children[i]);
      XFree(children);
    }
  }
  void drain_pieces(Clock::time_point at) {
    while (Clock::now() - at < std::chrono::milliseconds(2)) {
      pollfd p{ConnectionNumber(watch_), POLLIN, 0};
      if (!XPending(watch_) && poll(&p, 1, 1) <= 0)
        continue;
      while (XPending(watch_)) {
        XEvent e;
        XNextEvent(watch_, &e);
        if (e.type == damage_event_)
          XDamageSubtract(watch_, reinterpret_cast<XDamageNotifyEvent*>(&e)->damage, None, None);
      }
    }
  }

  pid_t pid_ = -1;
  Display* input_ = nullptr;
  Display* watch_ = nullptr;
  int damage_event_ = 0;
  unsigned long window_ = 0;
  int x0_ = 0, y0_ = 0;
};

std::vector<std::string> program(const std::string& which, std::size_t triangles, const std::string& mode = "") {
  if (which == "viewer") {
    std::vector<std::string> argv = {OVRA_VIEWER_PATH, sphere_file(triangles)};
    if (!mode.empty())
      argv.push_back("--mode=" + mode);
    return argv;
  }
  if (which == "show")
    return {OVRA_SHOW_SPHERE_PATH, std::to_string(triangles)};
  return {OVRA_BARE_LOOP_PATH};
}

const char* const programs[] = {"viewer", "show", "bare"};

void BM_InputToFrame(benchmark::State& state) {
  const std::string which = programs[state.range(0)];
  state.SetLabel(which);
  for (auto _ : state) {
    Watched p(program(which, 1524));
    Clock::time_point at;
    if (!p.found() || !p.next_frame(60000, at)) {
      state.SkipWithError("no window or no first frame");
      break;
    }
    int frames = 0;
    p.settle(300, frames);
    std::mt19937 random(1);
    std::uniform_int_distribution<int> idle_ms(20, 60);
    std::vector<double> latencies;
    for (int i = 0; i < 200; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(idle_ms(random)));
      p.move(100 + 3 * (i % 50), 200);
      const auto sent = Clock::now();
      if (p.next_frame(1000, at))
        latencies.push_back(ms_between(sent, at));
      p.settle(5, frames);
    }
    state.SetIterationTime(median(latencies) / 1e3);
    state.counters["median_ms"] = median(latencies);
    state.counters["p90_ms"] = percentile_90(latencies);
    state.counters["samples"] = static_cast<double>(latencies.size());
  }
}

struct Drag {
  double lag_ms = 0;
  double frame_ms = 0;
  int frames = 0;        // presented from the press to the frame that shows the last motion
  int frames_during = 0; // presented from the press to the last motion
  double seconds = 0;    // from the press to the last motion
};

Drag drag_over(const std::vector<std::string>& argv) {
  Drag d;
  Watched p(argv);
  Clock::time_point at;
  if (!p.found() || !p.next_frame(120000, at))
    return d;
  int ignored = 0;
  p.settle(500, ignored);
  p.move(20, 240);
  p.settle(500, ignored);
  p.button(true);
  const auto press = Clock::now();
  const auto period = std::chrono::microseconds(1000000 / 60);
  std::vector<Clock::time_point> frames;
  Clock::time_point last_motion;
  for (int i = 0; i < 120; ++i) {
    const auto due = press + (i + 1) * period;
    while (Clock::now() < due)
      if (p.next_frame(ms_between(Clock::now(), due), at))
        frames.push_back(at);
    p.move(20 + 2 * (i + 1), 240);
    last_motion = Clock::now();
  }
  d.frames_during = static_cast<int>(frames.size());
  // The last frame shows the last motion: after it, nothing is left to draw.
  while (p.next_frame(
      frames.size() >= 2 ? std::max(400.0, 4 * ms_between(frames[frames.size() - 2], frames.back())) : 2000.0, at))
    frames.push_back(at);
  p.button(false);
  std::vector<double> spacing;
  for (std::size_t i = 1; i < frames.size(); ++i)
    spacing.push_back(ms_between(frames[i - 1], frames[i]));
  d.frames = static_cast<int>(frames.size());
  d.lag_ms = frames.empty() ? 0 : ms_between(last_motion, frames.back());
  d.frame_ms = median(spacing);
  d.seconds = std::chrono::duration<double>(last_motion - press).count();
  return d;
}

void BM_DragLag(benchmark::State& state) {
  const std::string which = programs[state.range(0)];
  const std::size_t triangles = static_cast<std::size_t>(state.range(1));
  state.SetLabel(which);
  for (auto _ : state) {
    const Drag d = drag_over(program(which, triangles));
    if (d.frames == 0) {
      state.SkipWithError("no frames");
      break;
    }
    state.SetIterationTime(d.lag_ms / 1e3);
    state.counters["lag_ms"] = d.lag_ms;
    state.counters["frames"] = d.frames;
    state.counters["frame_ms"] = d.frame_ms;
  }
}

void BM_InteractiveTriangles(benchmark::State& state) {
  const std::string mode = state.range(0) == 0 ? "triangles" : "hidden-line";
  state.SetLabel(mode);
  constexpr int drags_per_size = 3;
  for (auto _ : state) {
    std::size_t largest = 0;
    double lag_at_largest = 0, fps_at_largest = 0;
    for (std::size_t t = 10000; t <= 16000000; t *= 2) {
      std::vector<double> rates, lags;
      for (int k = 0; k < drags_per_size; ++k) {
        const Drag d = drag_over(program("viewer", t, mode));
        rates.push_back(d.seconds > 0 ? d.frames_during / d.seconds : 0);
        lags.push_back(d.frames > 0 ? d.lag_ms : 1e9);
      }
      const double fps = median(rates), lag = median(lags);
      std::fprintf(stderr, "%s, %zu triangles: %.1f frames a second, lag %.0f ms (medians of %d drags)\n", mode.c_str(),
                   t, fps, lag, drags_per_size);
      if (fps < 30 || lag >= 50)
        break;
      largest = t;
      lag_at_largest = lag;
      fps_at_largest = fps;
    }
    state.SetIterationTime(1);
    state.counters["triangles"] = static_cast<double>(largest);
    state.counters["lag_ms"] = lag_at_largest;
    state.counters["frames_per_second"] = fps_at_largest;
  }
}

BENCHMARK(BM_InputToFrame)->DenseRange(0, 2)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DragLag)
    ->ArgsProduct({{0, 1}, {100000, 1000000}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InteractiveTriangles)->DenseRange(0, 1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
