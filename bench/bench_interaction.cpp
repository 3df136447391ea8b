// Interaction as a person meets it, measured from outside the programs: real X input sent with
// XTest, and each presented frame seen as the X server's damage notice on the window. Three
// programs run one at a time under the same Xvfb: ovra-view, the library's `show` (on a grey
// sphere), and a bare SDL_WaitEvent loop that draws a triangle per event.
// - Input to frame: a motion sent with the left button held while the program waits idle, to
//   the next frame it presents.
// - Drag lag: 120 motions 2 px apart at 60 a second with the left button held, over a sphere of
//   1e5 or 1e6 triangles: the frames presented, their median spacing (the frame time), and the
//   time from the last motion to the last frame, which is the one that shows it.
// - The interactive triangle count: the largest sphere, doubling from 1e4 triangles, whose drag
//   in ovra-view is shown at 30 or more frames a second with a lag under 50 ms, each size
//   decided on the medians of three drags, and reported with those medians. The frame rate
//   counts the frames presented while the motions come, not those after the last one. Each
//   drag starts once ovra-view has built its stand-in (or found none due), after one drag
//   that lets the stand-in's frames judge it.
// - The stand-in's drags, beside MeshLab (BM_StandInDrag, below).
// The references run on the SDL that ovra-view runs on (sdl12-compat), and `show` frames its
// sphere as ovra-view does, so that all of them fill the same pixels.
#include "canvas_test.h"
#include "mesh_files.h"
#include "sphere.h"
#include "statistics.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iterator>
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

double percentile_90(std::vector<double> v) {
  if (v.empty())
    return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() * 9 / 10];
}

// A binary PLY sphere of about `triangles` triangles, written once per size.
std::string sphere_file(std::size_t triangles) {
  return write_once("/tmp/ovra-bench-sphere-" + std::to_string(triangles) + ".ply", [&](const std::string& path) {
    const SphereMesh m = sphere_mesh(triangles);
    write_binary_ply(path, m.vertices, m.indices);
  });
}

// A mesh like a scan of about `triangles` triangles, as a binary PLY with vertex colours: a
// bumpy, noisy sheet over a disc, its grid jittered, with holes where the scanner saw nothing,
// and colours that vary with the height. Written once per size.
std::string scan_file(std::size_t triangles) {
  const std::string path = "/tmp/ovra-bench-scan-" + std::to_string(triangles) + ".ply";
  if (access(path.c_str(), R_OK) == 0)
    return path;
  // Grid points a side: two triangles a square, over the disc that covers pi/4 of them.
  const int n = static_cast<int>(std::sqrt(static_cast<double>(triangles) / (2 * 0.785))) + 1;
  std::mt19937 random(7);
  std::uniform_real_distribution<float> jitter(-0.35f, 0.35f), noise(-0.004f, 0.004f);
  std::vector<float> xyz;
  std::vector<unsigned char> rgb;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const float u = (static_cast<float>(i) + jitter(random)) / static_cast<float>(n - 1) * 2 - 1;
      const float v = (static_cast<float>(j) + jitter(random)) / static_cast<float>(n - 1) * 2 - 1;
      const float h = 0.15f * std::sin(5 * u) * std::cos(4 * v) + 0.05f * std::sin(23 * u + 17 * v) + noise(random);
      xyz.insert(xyz.end(), {u, v, h});
      const float shade = std::clamp(0.5f + 2.5f * h, 0.0f, 1.0f);
      rgb.insert(rgb.end(), {static_cast<unsigned char>(90 + 150 * shade), static_cast<unsigned char>(140 + 60 * shade),
                             static_cast<unsigned char>(200 - 120 * shade)});
    }
  auto kept = [&](int i, int j) {
    const float u = static_cast<float>(i) / static_cast<float>(n - 1) * 2 - 1;
    const float v = static_cast<float>(j) / static_cast<float>(n - 1) * 2 - 1;
    const bool in_disc = u * u + v * v < 1;
    const bool in_hole = (u - 0.3f) * (u - 0.3f) + (v + 0.2f) * (v + 0.2f) < 0.01f ||
                         (u + 0.5f) * (u + 0.5f) + (v - 0.4f) * (v - 0.4f) < 0.004f;
    return in_disc && !in_hole;
  };
  std::vector<unsigned> faces;
  for (int i = 0; i + 1 < n; ++i)
    for (int j = 0; j + 1 < n; ++j) {
      if (!kept(i, j))
        continue;
      const unsigned a = static_cast<unsigned>(i * n + j), b = a + 1, c = a + static_cast<unsigned>(n), d = c + 1;
      faces.insert(faces.end(), {a, c, b, b, c, d});
    }
  write_binary_ply(path, xyz, faces, rgb);
  return path;
}

// One program with a window, watched through the X server: ovra-view and the references, whose
// window is 640x480, or MeshLab, whose main window is found by its name. The program's standard
// error stream goes to `errors` when given.
class Watched {
public:
  explicit Watched(const std::vector<std::string>& argv, const std::string& errors = "", bool meshlab = false) {
    park_pointer();
    pid_ = fork();
    if (pid_ == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(errors.empty() ? null : ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
      exec_or_exit(argv);
    }
    input_ = XOpenDisplay(nullptr);
    watch_ = XOpenDisplay(nullptr);
    int error_base = 0;
    XDamageQueryExtension(watch_, &damage_event_, &error_base);
    damage_event_ += XDamageNotify;
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    while (window_ == 0 && Clock::now() < deadline) {
      const std::vector<unsigned long> found = visible_top_level_windows(meshlab ? 0 : 640, meshlab ? 0 : 480);
      for (unsigned long w : found)
        if (meshlab ? window_name(w).rfind("MeshLab", 0) == 0 : found.size() == 1)
          window_ = w;
      if (window_ == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    watch_tree(window_);
    XSync(watch_, False);
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(input_, window_, DefaultRootWindow(input_), 0, 0, &x, &y, &child);
    x0_ = x;
    y0_ = y;
    if (meshlab) { // a drag starts in the middle of the left half, where MeshLab draws the mesh
      XWindowAttributes a{};
      XGetWindowAttributes(input_, window_, &a);
      x0_ += a.width / 4 - 20;
      y0_ += a.height / 2 - 240;
    }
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
  pid_t pid() const { return pid_; }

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
    // With the button held, so that each motion turns the view: ovra-view draws no frame for a
    // motion that changes nothing.
    p.move(100, 200);
    p.button(true);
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
    p.button(false);
    state.SetIterationTime(median(latencies) / 1e3);
    state.counters["median_ms"] = median(latencies);
    state.counters["p90_ms"] = percentile_90(latencies);
    state.counters["samples"] = static_cast<double>(latencies.size());
  }
}

struct Drag {
  double lag_ms = 0;
  double frame_ms = 0;
  int frames = 0;          // presented from the press to the frame that shows the last motion
  int frames_during = 0;   // presented from the press to the last motion
  double seconds = 0;      // from the press to the last motion
  double release_ms = NAN; // from the release to the next frame; NaN when none came in time
  // From a press a set time after a release to the next frame, and the frames a second of the
  // half-second drag that follows it; NaN when not asked for. With cores enough, the whole frame
  // that the release started may be done before the press: 1 then, else 0.
  double press_in_whole_frame_ms = NAN;
  double press_in_whole_frame_rate = NAN;
  double whole_frame_done_before_press = NAN;
  std::string errors; // what the program wrote on its standard error stream, when kept
};

struct DragSetup {
  bool meshlab = false;
  bool keep_errors = false; // the program's standard error stream, for ovra-view's --verbose
  bool warm_up = false;     // one drag first, unmeasured
  std::string ready_text;   // waited for on the standard error stream before the drags
  // How long a frame after the release is waited for: a program that has nothing to draw
  // again draws none, and a whole frame of 1e8 triangles takes seconds.
  double release_wait_ms = 2000;
  // After the drag: a short drag, and a press this long after its release, while the whole
  // frame that the release started is drawn (0: none).
  double press_after_release_ms = 0;
};

std::string file_text(const std::string& path) {
  std::ifstream f(path);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// 120 motions 2 px apart at 60 a second from the press; the frames until the one that shows the
// last motion.
Drag one_drag(Watched& p, int start_x, double release_wait_ms) {
  Drag d;
  Clock::time_point at;
  int ignored = 0;
  p.move(start_x, 240);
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
    p.move(start_x + 2 * (i + 1), 240);
    last_motion = Clock::now();
  }
  d.frames_during = static_cast<int>(frames.size());
  // The last frame shows the last motion: after it, nothing is left to draw.
  while (p.next_frame(
      frames.size() >= 2 ? std::max(400.0, 4 * ms_between(frames[frames.size() - 2], frames.back())) : 2000.0, at))
    frames.push_back(at);
  p.button(false);
  const auto release = Clock::now();
  if (p.next_frame(release_wait_ms, at))
    d.release_ms = ms_between(release, at);
  p.settle(300, ignored);
  std::vector<double> spacing;
  for (std::size_t i = 1; i < frames.size(); ++i)
    spacing.push_back(ms_between(frames[i - 1], frames[i]));
  d.frames = static_cast<int>(frames.size());
  d.lag_ms = frames.empty() ? 0 : ms_between(last_motion, frames.back());
  d.frame_ms = median(spacing);
  d.seconds = std::chrono::duration<double>(last_motion - press).count();
  return d;
}

struct GivingWay {
  double first_frame_ms = NAN;
  double frames_per_second = NAN;
  bool whole_frame_done = false; // before the press: the press then found no frame to stop
};

// A short drag with the stand-in, then a second press `after_ms` after its release, while the
// whole mesh's frame that the release started is drawn (unless it is done already): the time
// from that press and its first motion to the next frame presented, which a frame that gives way
// draws with the stand-in, and the frames a second of the 30 motions at 60 a second that follow.
GivingWay press_during_whole_frame(Watched& p, double after_ms, double wait_ms) {
  Clock::time_point at;
  int ignored = 0;
  p.move(300, 240);
  p.settle(500, ignored);
  p.button(true);
  for (int i = 1; i <= 10; ++i) {
    p.move(300 + 2 * i, 240);
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
  p.settle(100, ignored); // the stand-in's frames of the short drag
  p.button(false);
  const auto release = Clock::now();
  std::this_thread::sleep_until(release + std::chrono::microseconds(static_cast<long>(after_ms * 1000)));
  const bool whole_frame_done = p.next_frame(0, at);
  p.button(true);
  const auto press = Clock::now();
  p.move(324, 240);
  const bool drawn = p.next_frame(wait_ms, at);
  GivingWay g;
  g.whole_frame_done = whole_frame_done;
  if (drawn) {
    g.first_frame_ms = ms_between(press, at);
    constexpr int motions = 30;
    const auto start = Clock::now();
    const auto period = std::chrono::microseconds(1000000 / 60);
    int frames = 0;
    for (int i = 1; i <= motions; ++i) {
      const auto due = start + i * period;
      while (Clock::now() < due)
        if (p.next_frame(ms_between(Clock::now(), due), at))
          ++frames;
      p.move(324 + 2 * i, 240);
    }
    g.frames_per_second = frames / std::chrono::duration<double>(Clock::now() - start).count();
  }
  p.button(false);
  p.settle(300, ignored);
  return g;
}

Drag drag_over(const std::vector<std::string>& argv, const DragSetup& setup = {}) {
  const std::string errors = setup.keep_errors ? "/tmp/ovra-bench-drag-errors.txt" : "";
  Drag d;
  {
    Watched p(argv, errors, setup.meshlab);
    Clock::time_point at;
    if (!p.found() || !p.next_frame(120000, at))
      return d;
    int ignored = 0;
    // MeshLab draws while it loads, with pauses; the mesh is up once it has been quiet a while.
    p.settle(setup.meshlab ? 5000 : 500, ignored);
    const auto deadline = Clock::now() + std::chrono::seconds(300);
    while (!setup.ready_text.empty() && file_text(errors).find(setup.ready_text) == std::string::npos &&
           Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (setup.warm_up)
      one_drag(p, 260, setup.release_wait_ms);
    d = one_drag(p, 20, setup.release_wait_ms);
    if (setup.press_after_release_ms > 0) {
      const GivingWay g = press_during_whole_frame(p, setup.press_after_release_ms, setup.release_wait_ms);
      d.press_in_whole_frame_ms = g.first_frame_ms;
      d.press_in_whole_frame_rate = g.frames_per_second;
      d.whole_frame_done_before_press = g.whole_frame_done ? 1 : 0;
    }
  } // ended with SIGTERM, on which ovra-view writes its closing report
  if (!errors.empty())
    d.errors = file_text(errors);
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
        DragSetup setup;
        setup.keep_errors = setup.warm_up = true;
        setup.ready_text = "stand-in"; // built, or none needed
        std::vector<std::string> argv = program("viewer", t, mode);
        argv.insert(argv.begin() + 1, "--verbose");
        const Drag d = drag_over(argv, setup);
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

// The stand-in while the view moves: ovra-view over spheres of 1e5, 1e6, 1e7 and 1e8 triangles
// (the largest that fits in this machine's memory), spheres of 1e6 and 1e7 in hidden-line, a scan-like mesh of
// 1e6, and the spheres of 1e7 and 1e8 with whole frames in one context (--threads=1) as the reference of those
// shared between the cores, once its stand-in is built and after
// one drag that lets it judge the stand-in's frames, with its closing report for the frame times it drew; and MeshLab
// on the same drag. Figures: frames a second while the motions come, the lag after the last motion, the time from the
// release to the next frame (the whole mesh), and the targets they meet.
std::string meshlab_path;

struct ReportedTimes {
  double stand_in_ms = NAN, full_ms = NAN;
  double stand_in_triangles = NAN;
};

ReportedTimes reported_times(const std::string& errors) {
  ReportedTimes t;
  const std::size_t median_line = errors.rfind("median frame time: ");
  if (median_line != std::string::npos)
    std::sscanf(errors.c_str() + median_line, "median frame time: %lf ms with the stand-in, %lf ms", &t.stand_in_ms,
                &t.full_ms);
  const std::size_t built = errors.rfind("stand-in of ");
  if (built != std::string::npos) {
    std::string digits;
    for (std::size_t i = built + 12; i < errors.size() && (std::isdigit(errors[i]) || errors[i] == ','); ++i)
      if (errors[i] != ',')
        digits += errors[i];
    t.stand_in_triangles = digits.empty() ? NAN : std::stod(digits);
  }
  return t;
}

void BM_StandInDrag(benchmark::State& state) {
  const bool meshlab = state.range(0) == 1;
  const auto size = static_cast<std::size_t>(state.range(1));
  const bool scan = state.range(2) == 1;
  const bool hidden_line = state.range(2) == 2;
  const bool one_context = state.range(2) == 3; // the reference of the whole frames on every core
  const std::string file = scan ? scan_file(size) : sphere_file(size);
  state.SetLabel(std::string(meshlab ? "meshlab" : "ovra-view") + (scan ? ", scan" : ", sphere") +
                 (hidden_line ? ", hidden-line" : "") + (one_context ? ", one context" : ""));
  if (meshlab && meshlab_path.empty()) {
    state.SkipWithError("no --meshlab given");
    return;
  }
  for (auto _ : state) {
    DragSetup setup;
    setup.meshlab = meshlab;
    setup.warm_up = true;
    setup.keep_errors = !meshlab;
    setup.ready_text = meshlab ? "" : "stand-in";
    setup.release_wait_ms = meshlab ? 2000 : 120000; // only ovra-view's release is reported
    // Pressed while the whole frame is being drawn: its time grows with the mesh.
    setup.press_after_release_ms = meshlab ? 0 : (size >= 100000000 ? 1000 : 300);
    std::vector<std::string> argv = meshlab ? std::vector<std::string>{meshlab_path, file}
                                            : std::vector<std::string>{OVRA_VIEWER_PATH, "--verbose", file};
    if (hidden_line)
      argv.push_back("--mode=hidden-line");
    if (one_context)
      argv.push_back("--threads=1");
    const Drag d = drag_over(argv, setup);
    if (d.frames == 0) {
      state.SkipWithError("no frames");
      break;
    }
    state.SetIterationTime(d.seconds);
    state.counters["frames_per_second"] = d.seconds > 0 ? d.frames_during / d.seconds : 0;
    state.counters["lag_ms"] = d.lag_ms;
    state.counters["frame_spacing_ms"] = d.frame_ms;
    if (meshlab)
      continue;
    const ReportedTimes t = reported_times(d.errors);
    state.counters["release_to_full_ms"] = d.release_ms;
    state.counters["stand_in_frame_ms"] = t.stand_in_ms;
    state.counters["full_frame_ms"] = t.full_ms;
    state.counters["stand_in_triangles"] = t.stand_in_triangles;
    state.counters["meets_rate"] = state.counters["frames_per_second"] >= 30;
    state.counters["meets_lag"] = d.lag_ms <= 2 * t.stand_in_ms + 5;
    state.counters["meets_release"] = d.release_ms <= t.full_ms + 50;
    // The hand waits for a slice (about a stand-in frame) and a stand-in frame, not a whole frame.
    state.counters["press_in_whole_frame_ms"] = d.press_in_whole_frame_ms;
    state.counters["press_in_whole_frame_rate"] = d.press_in_whole_frame_rate;
    state.counters["whole_frame_done_before_press"] = d.whole_frame_done_before_press;
    state.counters["meets_give_way"] = d.press_in_whole_frame_ms <= 2 * t.stand_in_ms + 5;
  }
}

BENCHMARK(BM_InputToFrame)->DenseRange(0, 2)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DragLag)
    ->ArgsProduct({{0, 1}, {100000, 1000000}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InteractiveTriangles)->DenseRange(0, 1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StandInDrag)
    ->ArgsProduct({{0, 1}, {100000, 1000000, 10000000}, {0}})
    ->Args({0, 1000000, 1})
    ->Args({1, 1000000, 1})
    ->Args({0, 1000000, 2}) // hidden-line
    ->Args({0, 10000000, 2})
    ->Args({0, 100000000, 0}) // the largest that fits in memory here
    ->Args({0, 10000000, 3})  // whole frames in one context
    ->Args({0, 100000000, 3})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

// bench_interaction [--meshlab=MESHLAB] [google-benchmark options]
int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--meshlab=", 0) == 0)
      meshlab_path = a.substr(10);
    else
      rest.push_back(argv[i]);
  }
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
