// Long use and heavy input: a million navigation steps, a flood of a hundred thousand motion
// events through the viewing loop, and ten thousand mesh replacements, with the view's
// rounding and the process's resident memory measured.
#include "canvas_test.h"
#include "matrix4.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>
#include <unistd.h>

using namespace testing_support;
using namespace ovra;

namespace {

// The sanitizers' allocator keeps freed memory in quarantine (up to 256 MiB) and pads every
// block, so resident memory says nothing about the program there; the runs still go through
// every path for the sanitizers to check.
constexpr bool kResidentMemoryMeaningful =
#ifdef OVRA_SANITIZED
    false;
#else
    true;
#endif

long resident_bytes() {
  long pages = 0, resident = 0;
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
      resident = 0;
    std::fclose(statm);
  }
  return resident * sysconf(_SC_PAGESIZE);
}

double rotation_error(const M4& v) {
  double worst = 0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double dot = 0;
      for (int k = 0; k < 3; ++k)
        dot += v(k, i) * v(k, j);
      worst = std::max(worst, std::abs(dot - (i == j ? 1.0 : 0.0)));
    }
  return worst;
}

event mouse(int button, int rel_x = 0, int rel_y = 0) { return event{0, 0, 0, button, 0, ev_mouse, rel_x, rel_y}; }

} // namespace

TEST(Soak, MillionNavigationStepsStayRigidAndInvertible) {
  open_canvas();
  glout.translate_abs(0, 0, -6);
  std::mt19937 random(1215);
  std::uniform_int_distribution<int> step(-4, 4), choice(0, 99);
  const int kSteps = 1000000;
  bool held[4] = {};
  auto set_button = [&](int button, bool down) {
    if (held[button] != down)
      glout.mouseEventHandler(mouse(down ? button : -button));
    held[button] = down;
  };
  for (int i = 0; i < kSteps; ++i) {
    // Like a user, bring the object back when it strays: slide it toward the centre or wheel
    // it back to a few units in front of the eye.
    const Matrix m = modelview_matrix();
    if (std::abs(m[12]) > 3 || std::abs(m[13]) > 3) {
      set_button(1, false);
      set_button(2, false);
      set_button(3, true);
      glout.mouseEventHandler(mouse(0, m[12] > 0 ? -20 : 20, m[13] > 0 ? 20 : -20));
      continue;
    }
    if (m[14] > -3 || m[14] < -12) {
      glout.mouseEventHandler(mouse(m[14] > -3 ? btn_wheeldown : btn_wheelup));
      continue;
    }
    const int c = choice(random);
    if (c < 6) {
      // Press or release one of the three buttons, so every combination gets held for a while.
      set_button(1 + c % 3, c < 3);
    } else if (c == 6) {
      glout.mouseEventHandler(mouse(step(random) > 0 ? btn_wheelup : btn_wheeldown));
    } else {
      glout.mouseEventHandler(mouse(0, step(random), step(random)));
    }
  }
  const M4 v = M4::from(modelview_matrix());
  const double rigid = rotation_error(v);
  const double inverse = max_abs_difference(M4::from(inverse_matrix()) * v, M4::identity());
  std::printf("after %d steps: max |R^T R - I| = %.3g, max |InvProjMat * V - I| = %.3g, origin at z = %.3f\n", kSteps,
              rigid, inverse, v(2, 3));
  RecordProperty("rotation_error", std::to_string(rigid));
  RecordProperty("inverse_error", std::to_string(inverse));
  // Nothing re-orthonormalises, so the float rounding of every step accumulates, and it does so
  // steadily rather than as a random walk: measured here about 1e-8 per step in R^T R (1e-4 after
  // 10 000 steps, 1e-3 after 100 000, 1e-2 after a million) and three to five times that in
  // InvProjMat * V. The bounds are three times the figures measured after a million steps.
  EXPECT_LT(rigid, 0.03);
  EXPECT_LT(inverse, 0.15);
}

TEST(Flood, HundredThousandMotionEventsEachAppliedWithAFramePerBurstInFixedMemory) {
  open_canvas(64, 48);
  glout.setVertices({-1, -1, 0, 1, -1, 0, 0, 1, 0}, std::vector<float>(9, 0.8f), {0, 1, 2}, DRAW_TRIANGLES);
  set_frame_capture(false);
  const int kEvents = 100000;
  std::atomic<int> pushed{0};
  long resident_after_warm_up = 0;
  const int frames_before = frames_presented();
  std::atomic<int> frames_drawn{0};
  set_frame_observer([&] {
    if (resident_after_warm_up == 0 && pushed >= 1000)
      resident_after_warm_up = resident_bytes();
    ++frames_drawn;
  });
  // Keeps SDL's queue filled with a left drag: a push into a full queue fails and is tried again.
  // After each thousand the pushes wait for the frame that ends the burst: on an idle machine
  // they would otherwise keep the queue from ever running dry, and the stream would rightly draw
  // no frame until the end. A stream that draws none within a second is not waited for again,
  // so that it fails rather than hangs.
  auto push = [](SDL_Event e) {
    while (SDL_PushEvent(&e) != 0)
      std::this_thread::yield();
  };
  auto frame_after = [&frames_drawn](int frames) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (frames_drawn == frames && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    return frames_drawn != frames;
  };
  std::thread pusher([&] {
    push(button_event(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 10, 10));
    bool bursts_drawn = true;
    for (int burst_start = frames_drawn; pushed < kEvents; ++pushed) {
      push(motion_event(10, 10, 1, 0));
      if (bursts_drawn && pushed % 1000 == 999) {
        bursts_drawn = frame_after(burst_start);
        burst_start = frames_drawn;
      }
    }
    push(button_event(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 10, 10));
    push(quit_event());
  });
  glout.show();
  pusher.join();
  set_frame_observer(nullptr);
  const long resident_at_end = resident_bytes();
  const int frames = frames_presented() - frames_before;
  std::printf("%d frames for %d events, %.1f events a frame; resident memory %ld KiB after 1000 events, %ld KiB at "
              "the end\n",
              frames, kEvents + 3, static_cast<double>(kEvents + 3) / frames, resident_after_warm_up / 1024,
              resident_at_end / 1024);
  // Every motion applied: 100,000 half-degree turns about the vertical axis.
  EXPECT_LT(max_abs_difference(M4::from(modelview_matrix()), T(0, 0, -6) * Ry(0.5 * kEvents)), 5e-3);
  EXPECT_FALSE(Access::LeftButtonHeldDown()) << "the release arrived";
  EXPECT_LE(frames, kEvents + 1);
  EXPECT_GT(frames, 1);
  EXPECT_GT(resident_after_warm_up, 0);
  if (kResidentMemoryMeaningful) {
    EXPECT_LT(resident_at_end - resident_after_warm_up, 2 << 20) << "resident memory grew by more than 2 MiB";
  } else {
    std::printf("resident memory is not checked in the sanitizer build: its allocator keeps freed memory\n");
  }
}

TEST(Replacement, TenThousandMeshesInFixedMemory) {
  open_canvas(64, 48);
  set_frame_capture(false);
  const std::size_t sizes[] = {1, 20000, 300, 5000, 0, 12000};
  const int modes[] = {DRAW_TRIANGLES, DRAW_POINTS, DRAW_WIREFRAME, DRAW_LINES, 7};
  auto mesh_of = [](std::size_t triangles, std::vector<float>& v, std::vector<float>& c, std::vector<unsigned>& i) {
    v.resize(9 * triangles);
    c.assign(9 * triangles, 0.5f);
    i.resize(3 * triangles);
    for (std::size_t k = 0; k < v.size(); ++k)
      v[k] = static_cast<float>(k % 97) / 97;
    for (std::size_t k = 0; k < i.size(); ++k)
      i[k] = static_cast<unsigned>(k);
  };
  std::vector<float> v, c;
  std::vector<unsigned> i;
  long resident_after_first_round = 0;
  for (int call = 0; call < 10000; ++call) {
    mesh_of(sizes[call % 6], v, c, i);
    glout.setVertices(v, c, i, static_cast<DrawMode>(modes[call % 5]));
    if (call % 100 == 0)
      glout.refresh();
    if (call == 59)
      resident_after_first_round = resident_bytes(); // every size in every mode has been held once
  }
  const long resident_at_end = resident_bytes();
  std::printf("resident memory %ld KiB after the first 60 meshes, %ld KiB after 10000\n",
              resident_after_first_round / 1024, resident_at_end / 1024);
  // The largest mesh expands to 3 arrays of 18 * 20000 floats: about 4.1 MiB.
  if (kResidentMemoryMeaningful) {
    EXPECT_LT(resident_at_end - resident_after_first_round, 4 << 20);
  } else {
    std::printf("resident memory is not checked in the sanitizer build: its allocator keeps freed memory\n");
  }
}

// A mesh that does not fit in the memory left: the canvas says so and holds nothing, rather than
// throwing, aborting or drawing part of it, and the next mesh that fits is prepared as ever. A
// textured compact mesh's triangles are prepared in a thread of their own while its texture is
// made: running out of memory there fails the upload all the same.
TEST(OutOfMemory, AnUploadThatDoesNotFitIsReportedAndLeavesAnEmptyMesh) {
#ifdef OVRA_SANITIZED
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit allows";
#endif
  // A million triangles expand into 216 MB through setVertices: 100 MB of room is too little,
  // 600 MB enough. A million textured triangles of their own corners take 144 MB in the compact
  // form: 40 MB is too little, 4000 MB enough (each helper thread reserves address space for its
  // stack and its allocator).
  const struct {
    const char* upload;
    const char* room_megabytes;
    const char* outcome;
  } table[] = {{"upload-under", "100", "upload failed"},
               {"upload-under", "600", "uploaded"},
               {"textured-upload-under", "40", "upload failed"},
               {"textured-upload-under", "4000", "uploaded"}};
  for (const auto& row : table) {
    const ProcessResult r = run_process({OVRA_PROBE_PATH, "64", "48", row.upload, row.room_megabytes, "1000000"});
    EXPECT_EQ(r.exit_status, 0) << r.err << " (signal " << r.signal << ")";
    EXPECT_EQ(r.out, std::string("main ran\nwindow open\n1000000 triangles: ") + row.outcome +
                         "\nframe drawn\n1 triangles: uploaded\n")
        << row.upload << ", " << row.room_megabytes << " MB of room";
  }
}
