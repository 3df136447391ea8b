// Benchmarks of what the canvas exists to do, each beside a reference measured in the same run:
// mesh upload beside memcpy of the same output bytes, frame drawing beside a bare loop of the
// same GL calls, event delivery beside bare SDL, and the demo's scene builder beside memcpy.
// The ratios are formed by scripts/bench from the JSON this program writes.
#include "canvas_test.h"

#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

// The demo's builders, with its entry point renamed.
#define main demo_main
#include "main.cpp"
#undef main

using namespace testing_support;
using namespace ovra;
using Clock = std::chrono::steady_clock;

namespace {

struct Mesh {
  std::vector<float> vertices, colors;
  std::vector<unsigned int> indices;
};

// T triangles over a strip of vertices: triangle t uses vertices t, t + 1 and t + 2, so the
// indices stay local like those of a real mesh.
Mesh strip_mesh(std::size_t triangles) {
  Mesh m;
  const std::size_t n = triangles + 2;
  m.vertices.resize(3 * n);
  m.colors.assign(3 * n, 0.8f);
  for (std::size_t k = 0; k < n; ++k) {
    m.vertices[3 * k] = static_cast<float>(k % 64) / 32 - 1;
    m.vertices[3 * k + 1] = static_cast<float>((k / 64) % 64) / 32 - 1;
    m.vertices[3 * k + 2] = static_cast<float>(k % 7) / 7;
  }
  m.indices.resize(3 * triangles);
  for (std::size_t t = 0; t < triangles; ++t) {
    m.indices[3 * t] = static_cast<unsigned>(t);
    m.indices[3 * t + 1] = static_cast<unsigned>(t + 1 + t % 2);
    m.indices[3 * t + 2] = static_cast<unsigned>(t + 2 - t % 2);
  }
  return m;
}

const Mesh& mesh_of(std::size_t triangles) {
  static std::map<std::size_t, Mesh> meshes;
  auto it = meshes.find(triangles);
  if (it == meshes.end())
    it = meshes.emplace(triangles, strip_mesh(triangles)).first;
  return it->second;
}

constexpr std::size_t kOutputBytesPerTriangle = 216; // 6 vertices, 3 arrays of 3 floats

void release_canvas_arrays() {
  std::vector<float>().swap(Access::Vertices());
  std::vector<float>().swap(Access::Colors());
  std::vector<float>().swap(Access::Normals());
}

// ---- Mesh upload ----------------------------------------------------------------------------

// The caller hands its arrays over (moved into the by-value parameters), so the figure is the
// upload itself; preparing the caller's arrays is not timed.
void upload(benchmark::State& state, bool warm) {
  const std::size_t triangles = static_cast<std::size_t>(state.range(0));
  const Mesh& source = mesh_of(triangles);
  release_canvas_arrays();
  if (warm)
    glout.setVertices(source.vertices, source.colors, source.indices, DRAW_TRIANGLES);
  for (auto _ : state) {
    state.PauseTiming();
    Mesh input = source;
    if (!warm)
      release_canvas_arrays();
    state.ResumeTiming();
    glout.setVertices(std::move(input.vertices), std::move(input.colors), std::move(input.indices), DRAW_TRIANGLES);
    benchmark::DoNotOptimize(Access::Vertices().data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * triangles * kOutputBytesPerTriangle));
}

// The compact form reads the caller's arrays in place; each run starts from released storage.
void BM_CompactUploadCold(benchmark::State& state) {
  const std::size_t triangles = static_cast<std::size_t>(state.range(0));
  const Mesh& source = mesh_of(triangles);
  release_canvas_arrays();
  for (auto _ : state) {
    glout.setCompactTriangles({}, {}, {}, DRAW_TRIANGLES);
    glout.setCompactTriangles(source.vertices, source.colors, source.indices, DRAW_TRIANGLES);
  }
}

void BM_UploadWarm(benchmark::State& state) { upload(state, true); }
void BM_UploadCold(benchmark::State& state) { upload(state, false); }

// The references, timed with the same pause around the same untimed preparation as the
// upload: memcpy of the same number of output bytes into a buffer that has been written
// before (it reads and writes 216 bytes a triangle, where the upload reads about 36 and writes
// 216), a write-only fill of those bytes (the limit for any upload that writes them), and
// memcpy into memory freshly mapped for every copy (below).
void BM_MemcpyWarm(benchmark::State& state) {
  const std::size_t triangles = static_cast<std::size_t>(state.range(0));
  const Mesh& source = mesh_of(triangles);
  const std::size_t bytes = triangles * kOutputBytesPerTriangle;
  std::vector<char> from(bytes, 1), to(bytes, 2);
  for (auto _ : state) {
    state.PauseTiming();
    Mesh input = source;
    state.ResumeTiming();
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_FillWarm(benchmark::State& state) {
  const std::size_t triangles = static_cast<std::size_t>(state.range(0));
  const Mesh& source = mesh_of(triangles);
  const std::size_t bytes = triangles * kOutputBytesPerTriangle;
  std::vector<char> to(bytes, 2);
  for (auto _ : state) {
    state.PauseTiming();
    Mesh input = source;
    state.ResumeTiming();
    std::memset(to.data(), 1, bytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// Fresh memory straight from the kernel: malloc would hand back the heap's freed pages for
// blocks below its mapping threshold (which grows to 32 MiB as big blocks are freed), and
// those are not fresh.
void memcpy_into_fresh_mapping(benchmark::State& state, bool huge_pages) {
  const std::size_t bytes = static_cast<std::size_t>(state.range(0)) * kOutputBytesPerTriangle;
  std::vector<char> from(bytes, 1);
  const Mesh& source = mesh_of(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    Mesh input = source;
    state.ResumeTiming();
    void* to = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (huge_pages)
      madvise(to, bytes, MADV_HUGEPAGE);
    std::memcpy(to, from.data(), bytes);
    benchmark::DoNotOptimize(to);
    benchmark::ClobberMemory();
    munmap(to, bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_MemcpyFresh(benchmark::State& state) { memcpy_into_fresh_mapping(state, false); }
// The same into fresh memory that asks for huge pages before it is written, as the canvas's
// arrays do: the reference for the cold upload where transparent huge pages are on.
void BM_MemcpyFreshHugePages(benchmark::State& state) { memcpy_into_fresh_mapping(state, true); }

BENCHMARK(BM_UploadWarm)->Arg(1524)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemcpyWarm)->Arg(1524)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FillWarm)->Arg(1524)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UploadCold)->Arg(1524)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CompactUploadCold)->Arg(1524)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemcpyFresh)->Arg(1524)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemcpyFreshHugePages)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// Peak memory of one upload of a million triangles, from the process's own accounting: the
// peak resident size (reset just before) over the resident size before the call. The budget is
// what the interface implies: the by-value copies of the caller's arrays and the output
// arrays, plus 10 %.
long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line))
    if (line.rfind(prefix, 0) == 0)
      return std::atol(line.c_str() + prefix.size());
  return -1;
}

void BM_UploadPeakMemory(benchmark::State& state) {
  const std::size_t triangles = 1000000;
  const Mesh& source = mesh_of(triangles);
  const double parameter_bytes = static_cast<double>((source.vertices.size() + source.colors.size()) * sizeof(float) +
                                                     source.indices.size() * sizeof(unsigned));
  const double output_bytes = static_cast<double>(triangles * kOutputBytesPerTriangle);
  double peak_over_baseline = 0;
  for (auto _ : state) {
    release_canvas_arrays();
    std::ofstream("/proc/self/clear_refs") << "5"; // resets the peak resident size
    const long baseline = status_kib("VmRSS");
    glout.setVertices(source.vertices, source.colors, source.indices, DRAW_TRIANGLES);
    peak_over_baseline = static_cast<double>(status_kib("VmHWM") - baseline) * 1024;
  }
  const double budget = (parameter_bytes + output_bytes) * 1.1;
  state.counters["peak_MB"] = peak_over_baseline / 1e6;
  state.counters["budget_MB"] = budget / 1e6;
  state.counters["peak_over_budget"] = peak_over_baseline / budget;
}
BENCHMARK(BM_UploadPeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- Frame drawing --------------------------------------------------------------------------

// Every frame is drawn from the same view, the object origin 3 units in front of the eye,
// whatever ran before: show, for one, places the view 6 units farther on every call.
void place_view() {
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  float* inverse = Access::InvProjMat();
  for (int i = 0; i < 16; ++i)
    inverse[i] = i % 5 == 0 ? 1.0f : 0.0f;
  glout.translate_abs(0, 0, -3);
}

// `compact`: through setCompactTriangles rather than setVertices.
void prepare_frame(int mode, std::size_t triangles, bool compact = false) {
  place_view();
  static int prepared_mode = -1;
  static std::size_t prepared_size = 0;
  static bool prepared_compact = false;
  if (prepared_mode == mode && prepared_size == triangles && prepared_compact == compact)
    return;
  const Mesh& m = mesh_of(triangles);
  if (compact)
    glout.setCompactTriangles(m.vertices, m.colors, m.indices, static_cast<DrawMode>(mode));
  else
    glout.setVertices(m.vertices, m.colors, m.indices, static_cast<DrawMode>(mode));
  prepared_mode = mode;
  prepared_size = triangles;
  prepared_compact = compact;
  // The first frames after a state change compile the renderer's shaders.
  for (int i = 0; i < 3; ++i)
    glout.refresh();
}

void BM_Refresh(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  prepare_frame(mode, static_cast<std::size_t>(state.range(1)));
  for (auto _ : state) {
    glout.refresh();
    glFinish();
  }
}

// The same mesh held in the compact form: each vertex once, each triangle once.
void BM_CompactRefresh(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  prepare_frame(mode, static_cast<std::size_t>(state.range(1)), true);
  for (auto _ : state) {
    glout.refresh();
    glFinish();
  }
}

// The same compact mesh with each whole frame shared out between one offscreen context a core
// and composited; the contexts that drew are a counter. Ends them after, for what runs next.
void BM_CompactRefreshOnCores(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  prepare_frame(mode, static_cast<std::size_t>(state.range(1)), true);
  const int contexts = glout.drawOnCores(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
  for (int i = 0; i < 3; ++i) // each context compiles its shaders on its first frames
    glout.refresh();
  for (auto _ : state) {
    glout.refresh();
    glFinish();
  }
  state.counters["contexts"] = contexts;
  state.counters["cores"] = std::thread::hardware_concurrency();
  glout.drawOnCores(0);
}

// The same GL calls on the same arrays, issued without the library.
void BM_BareFrame(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  prepare_frame(mode, static_cast<std::size_t>(state.range(1)));
  const std::vector<float>& v = Access::Vertices();
  const std::vector<float>& c = Access::Colors();
  const std::vector<float>& n = Access::Normals();
  const std::vector<unsigned>& idx = Access::Indices();
  const GLsizei triangle_vertices = static_cast<GLsizei>(v.size() / 9 * 3);
  GLint depth_bits = 16;
  glGetIntegerv(GL_DEPTH_BITS, &depth_bits);
  const float units = depth_bits > 16 ? static_cast<float>(1 << (depth_bits - 16)) : 1.0f;
  for (auto _ : state) {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnableClientState(GL_COLOR_ARRAY);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, v.data());
    glColorPointer(3, GL_FLOAT, 0, c.data());
    if (mode == DRAW_TRIANGLES) {
      glEnableClientState(GL_NORMAL_ARRAY);
      glNormalPointer(GL_FLOAT, 0, n.data());
      glDrawArrays(GL_TRIANGLES, 0, triangle_vertices);
      glDisableClientState(GL_NORMAL_ARRAY);
    } else if (mode == DRAW_WIREFRAME) {
      glDisableClientState(GL_COLOR_ARRAY);
      glEnable(GL_POLYGON_OFFSET_FILL);
      glPolygonOffset(1.0f, units);
      glColor3f(0, 0, 0);
      glDrawArrays(GL_TRIANGLES, 0, triangle_vertices);
      glDisable(GL_POLYGON_OFFSET_FILL);
      glEnableClientState(GL_COLOR_ARRAY);
      glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
      glDrawArrays(GL_TRIANGLES, 0, triangle_vertices);
      glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    } else if (mode == DRAW_LINES) {
      glDrawElements(GL_LINES, static_cast<GLsizei>(idx.size() / 2 * 2), GL_UNSIGNED_INT, idx.data());
    } else {
      glDrawElements(GL_POINTS, static_cast<GLsizei>(idx.size()), GL_UNSIGNED_INT, idx.data());
    }
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    SDL_GL_SwapBuffers();
    glFinish();
  }
}

// What the double-sided design costs: each triangle drawn once, with culling off, from arrays
// built (untimed) of the first of each triangle's two copies.
void BM_SingleSidedFrame(benchmark::State& state) {
  prepare_frame(DRAW_TRIANGLES, static_cast<std::size_t>(state.range(1)));
  std::vector<float> v, c, n;
  for (std::size_t k = 0; k + 18 <= Access::Vertices().size(); k += 18) {
    v.insert(v.end(), Access::Vertices().begin() + static_cast<long>(k),
             Access::Vertices().begin() + static_cast<long>(k + 9));
    c.insert(c.end(), Access::Colors().begin() + static_cast<long>(k),
             Access::Colors().begin() + static_cast<long>(k + 9));
    n.insert(n.end(), Access::Normals().begin() + static_cast<long>(k),
             Access::Normals().begin() + static_cast<long>(k + 9));
  }
  glDisable(GL_CULL_FACE);
  for (auto _ : state) {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnableClientState(GL_COLOR_ARRAY);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, v.data());
    glColorPointer(3, GL_FLOAT, 0, c.data());
    glNormalPointer(GL_FLOAT, 0, n.data());
    glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(v.size() / 3));
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    SDL_GL_SwapBuffers();
    glFinish();
  }
  glEnable(GL_CULL_FACE);
}

// Interleaved, so that both sides of each pair see the same state of the process's heap. The
// frames of 1e7 triangles (filled and hidden-line, through setVertices and the compact form)
// only when a filter names BM_Big.
void register_frame_benchmarks(bool big) {
  for (int mode : {DRAW_TRIANGLES, DRAW_WIREFRAME})
    for (const char* name : {"BM_BigRefresh", "BM_BigCompactRefresh", "BM_BigCompactRefreshOnCores"})
      if (big)
        benchmark::RegisterBenchmark(
            name, std::string(name) == "BM_BigRefresh"
                      ? BM_Refresh
                      : (std::string(name) == "BM_BigCompactRefresh" ? BM_CompactRefresh : BM_CompactRefreshOnCores))
            ->Args({mode, 10000000})
            ->ArgNames({"mode", "triangles"})
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
  for (int mode : {DRAW_POINTS, DRAW_LINES, DRAW_TRIANGLES, DRAW_WIREFRAME})
    for (int triangles : {1524, 100000, 1000000}) {
      benchmark::RegisterBenchmark("BM_Refresh", BM_Refresh)
          ->Args({mode, triangles})
          ->ArgNames({"mode", "triangles"})
          ->Unit(benchmark::kMillisecond)
          ->MinTime(0.5);
      benchmark::RegisterBenchmark("BM_BareFrame", BM_BareFrame)
          ->Args({mode, triangles})
          ->ArgNames({"mode", "triangles"})
          ->Unit(benchmark::kMillisecond)
          ->MinTime(0.5);
      if (mode == DRAW_TRIANGLES || mode == DRAW_WIREFRAME)
        benchmark::RegisterBenchmark("BM_CompactRefresh", BM_CompactRefresh)
            ->Args({mode, triangles})
            ->ArgNames({"mode", "triangles"})
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.5);
      if (mode == DRAW_TRIANGLES)
        benchmark::RegisterBenchmark("BM_SingleSidedFrame", BM_SingleSidedFrame)
            ->Args({mode, triangles})
            ->ArgNames({"mode", "triangles"})
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.5);
    }
}

// ---- Event delivery -------------------------------------------------------------------------

// An event already in the queue when the read starts.
void BM_ReadQueuedEvent(benchmark::State& state) {
  drain_sdl_queue();
  SDL_Event e = motion_event(1, 1, 1, 1);
  event ev;
  for (auto _ : state) {
    SDL_PushEvent(&e);
    glout >> ev;
  }
}
void BM_BareWaitQueuedEvent(benchmark::State& state) {
  drain_sdl_queue();
  SDL_Event e = motion_event(1, 1, 1, 1), got;
  for (auto _ : state) {
    SDL_PushEvent(&e);
    SDL_WaitEvent(&got);
  }
}

// An event pushed from another thread while the read waits, after a random delay of 0 to
// 20 ms: SDL 1.2's wait sleeps in 10 ms steps while the queue is empty, so an event that
// arrives at a random moment waits for the end of the step it falls in, 0 to 10 ms, whoever
// reads. The counters give the distribution over the iterations.
template <class Read> void pushed_while_waiting(benchmark::State& state, Read read) {
  drain_sdl_queue();
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> delay_us(0, 20000);
  std::vector<double> waits;
  for (auto _ : state) {
    std::atomic<int64_t> pushed_at{0};
    const int delay = delay_us(random);
    std::thread pusher([&] {
      std::this_thread::sleep_for(std::chrono::microseconds(delay));
      pushed_at = Clock::now().time_since_epoch().count();
      SDL_Event e = motion_event(1, 1, 1, 1);
      SDL_PushEvent(&e);
    });
    read();
    const int64_t now = Clock::now().time_since_epoch().count();
    pusher.join();
    const double wait = static_cast<double>(now - pushed_at) * 1e-9;
    waits.push_back(wait);
    state.SetIterationTime(wait);
  }
  std::sort(waits.begin(), waits.end());
  state.counters["median_ms"] = waits[waits.size() / 2] * 1e3;
  state.counters["p90_ms"] = waits[waits.size() * 9 / 10] * 1e3;
  state.counters["max_ms"] = waits.back() * 1e3;
}
void BM_ReadEventPushedWhileWaiting(benchmark::State& state) {
  pushed_while_waiting(state, [] {
    event ev;
    glout >> ev;
  });
}
void BM_BareWaitEventPushedWhileWaiting(benchmark::State& state) {
  pushed_while_waiting(state, [] {
    SDL_Event got;
    SDL_WaitEvent(&got);
  });
}

BENCHMARK(BM_ReadQueuedEvent)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareWaitQueuedEvent)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadEventPushedWhileWaiting)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareWaitEventPushedWhileWaiting)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

// From an event pushed by another thread to the end of the swap of the frame that shows it,
// by show, beside a bare loop of SDL_WaitEvent and the same draw calls and swap. Each event is
// pushed only once the previous frame's swap has ended and the reader is asleep again, waiting:
// so the frame that follows is the event's own, and SDL's 10 ms polling is part of both figures.
std::atomic<int> swaps{0};

template <class Loop> void event_to_frame(benchmark::State& state, Loop loop, bool draws_first) {
  prepare_frame(DRAW_TRIANGLES, 1524);
  drain_sdl_queue();
  swaps = 0;
  set_after_swap_observer([] { ++swaps; });
  const pid_t reader = static_cast<pid_t>(syscall(SYS_gettid));
  std::vector<double> latencies;
  std::thread pusher([&] {
    int shown = draws_first ? 1 : 0; // show presents the view before it reads
    for (int i = 0; i < 300; ++i) {
      while (swaps < shown)
        std::this_thread::yield();
      for (int asleep = 0; asleep < 3; asleep = thread_sleeps(reader) ? asleep + 1 : 0)
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      const auto t0 = Clock::now();
      SDL_Event e = motion_event(1, 1, 0, 0);
      SDL_PushEvent(&e);
      ++shown;
      while (swaps < shown)
        std::this_thread::yield();
      latencies.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    SDL_Event quit = quit_event();
    SDL_PushEvent(&quit);
  });
  for (auto _ : state)
    loop();
  pusher.join();
  set_after_swap_observer(nullptr);
  place_view();
  std::sort(latencies.begin(), latencies.end());
  state.counters["median_ms"] = latencies[latencies.size() / 2] * 1e3;
  state.counters["p90_ms"] = latencies[latencies.size() * 9 / 10] * 1e3;
}

void BM_EventToFrameInShow(benchmark::State& state) {
  event_to_frame(
      state,
      [] {
        Access::quit() = false;
        glout.show();
      },
      true);
}

void BM_BareEventToFrame(benchmark::State& state) {
  event_to_frame(
      state,
      [] {
        const std::vector<float>& v = Access::Vertices();
        const std::vector<float>& c = Access::Colors();
        const std::vector<float>& n = Access::Normals();
        SDL_Event e;
        while (SDL_WaitEvent(&e) && e.type != SDL_QUIT) {
          glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
          glEnableClientState(GL_COLOR_ARRAY);
          glEnableClientState(GL_VERTEX_ARRAY);
          glEnableClientState(GL_NORMAL_ARRAY);
          glVertexPointer(3, GL_FLOAT, 0, v.data());
          glColorPointer(3, GL_FLOAT, 0, c.data());
          glNormalPointer(GL_FLOAT, 0, n.data());
          glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(v.size() / 9 * 3));
          glDisableClientState(GL_NORMAL_ARRAY);
          glDisableClientState(GL_VERTEX_ARRAY);
          glDisableClientState(GL_COLOR_ARRAY);
          SDL_GL_SwapBuffers();
        }
      },
      false);
}
BENCHMARK(BM_EventToFrameInShow)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareEventToFrame)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- Scene builder --------------------------------------------------------------------------

constexpr std::size_t kBytesPerCube = (24 + 24) * sizeof(float) + 36 * sizeof(unsigned);

void BM_Kockarek(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  const std::size_t cubes = (std::size_t{1} << depth) - 1;
  for (auto _ : state) {
    std::vector<float> v, c;
    std::vector<unsigned> i;
    kockarek(v, c, i, -1, 0, 0, 1, depth);
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * cubes));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * cubes * kBytesPerCube));
}
void BM_MemcpySceneBytes(benchmark::State& state) {
  const std::size_t cubes = (std::size_t{1} << state.range(0)) - 1;
  const std::size_t bytes = cubes * kBytesPerCube;
  std::vector<char> from(bytes, 1);
  for (auto _ : state) {
    char* to = static_cast<char*>(std::malloc(bytes));
    std::memcpy(to, from.data(), bytes);
    benchmark::DoNotOptimize(to);
    std::free(to);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * cubes));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_Kockarek)->Arg(7)->Arg(14)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpySceneBytes)->Arg(7)->Arg(14)->Arg(20)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
  // --transparent-huge-pages=off turns them off for the whole process (the kernel's per-process
  // switch), so that the canvas's request for them does nothing: the run without them.
  bool huge_pages = true;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--transparent-huge-pages=off") == 0) {
      huge_pages = false;
      prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
      for (int j = i; j + 1 < argc; ++j)
        argv[j] = argv[j + 1];
      --argc;
      break;
    }
  set_frame_capture(false);
  open_canvas(640, 480);
  glout.translate_abs(0, 0, -3);
  glout.lighting(true);
  bool big = false;
  for (int i = 1; i < argc; ++i)
    big = big || (std::strncmp(argv[i], "--benchmark_filter=", 19) == 0 && std::strstr(argv[i], "BM_Big") != nullptr);
  register_frame_benchmarks(big);
  benchmark::AddCustomContext("renderer", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
  const char* threads = std::getenv("LP_NUM_THREADS");
  benchmark::AddCustomContext("LP_NUM_THREADS", threads ? threads : "unset (one rasteriser thread per CPU)");
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  benchmark::AddCustomContext("GLIBC_TUNABLES", tunables ? tunables : "unset");
  benchmark::AddCustomContext("transparent huge pages",
                              huge_pages ? "as the kernel offers them" : "off for the process");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
