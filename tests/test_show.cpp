// The viewing loop driven by real SDL events through SDL's queue: one frame at the start and one
// after each burst of delivered events, none for the read that ends it; every event of a burst
// applied; the L and W keys in every mode; mouse events reaching the navigation; the first
// frame drawn before lighting is turned on.
#include "canvas_test.h"
#include "matrix4.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace testing_support;
using namespace ovra;

namespace {

using Floats = std::vector<float>;

struct FrameState {
  int mode;
  bool gl_lighting;
  bool lighting_flag;
  int centre_level;
  float origin_z;
};

class Show : public testing::Test {
protected:
  void SetUp() override {
    // A window that maps under the pointer gets a motion event, which would draw a frame.
    park_pointer();
    open_canvas();
    drain_sdl_queue();
    set_frame_observer([this] {
      frames_.push_back({static_cast<int>(Access::Mode()), glIsEnabled(GL_LIGHTING) == GL_TRUE, Access::Lighting(),
                         last_frame().at(320, 240)[0], modelview_matrix()[14]});
      // Each frame lets the next burst in, as a person's input arrives while the loop waits.
      if (next_burst_ < bursts_.size())
        for (const SDL_Event& e : bursts_[next_burst_++])
          push_sdl_event(e);
    });
  }
  void TearDown() override {
    set_frame_observer(nullptr);
    save_last_frame_if_failed();
  }

  // A triangle in front of the window's centre once show has moved it 6 units away.
  static void upload(int mode) {
    glout.setVertices({-2, -2, 0, 2, -2, 0, 0, 2, 0}, Floats(9, 0.8f), {0, 1, 2}, static_cast<DrawMode>(mode));
  }
  // Runs show with one event arriving after each frame.
  void run(const std::vector<SDL_Event>& events) {
    std::vector<std::vector<SDL_Event>> bursts(1);
    for (const SDL_Event& e : events)
      bursts.push_back({e});
    run_bursts(bursts);
  }
  // Runs show with the first burst queued before it starts and burst k arriving with frame k.
  void run_bursts(const std::vector<std::vector<SDL_Event>>& bursts) {
    bursts_ = bursts;
    next_burst_ = 1;
    for (const SDL_Event& e : bursts_.at(0))
      push_sdl_event(e);
    glout.show();
  }

  std::vector<FrameState> frames_;
  std::vector<std::vector<SDL_Event>> bursts_;
  std::size_t next_burst_ = 0;
};

SDL_Event press(SDLKey key) { return key_event(SDL_KEYDOWN, key); }
SDL_Event wheel(Uint8 button) { return button_event(SDL_MOUSEBUTTONDOWN, button, 5, 5); }
SDL_Event release(SDLKey key) { return key_event(SDL_KEYUP, key); }

} // namespace

// A test that counts frames must be alone on its display: another test's window mapping under
// the pointer, or its pointer moving over this window, would send this canvas motion events.
TEST_F(Show, HasItsDisplayToItself) {
  const CanvasWindows ours = canvas_windows();
  const std::vector<unsigned long> mapped = visible_top_level_windows();
  EXPECT_FALSE(mapped.empty());
  for (unsigned long window : mapped)
    EXPECT_TRUE(window == ours.window || window == ours.wmwindow)
        << "window " << window << " of another client is mapped on this test's display";
}

TEST_F(Show, DrawsOneFrameAtTheStartAndOneAfterEachBurst) {
  upload(DRAW_TRIANGLES);
  SDL_Event tick{}, expose{};
  tick.type = SDL_USEREVENT;
  expose.type = SDL_VIDEOEXPOSE;
  const SDL_Event wheel_up = button_event(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_WHEELUP, 5, 5);
  const SDL_Event no_symbol = key_event(SDL_KEYDOWN, SDLK_UNKNOWN);
  run_bursts({{},
              {motion_event(10, 10, 3, 4), press(SDLK_a), release(SDLK_a)},
              {tick},
              {wheel_up, expose},    // an exposure the stream skips holds no frame back
              {wheel_up, no_symbol}, // nor does a key without a symbol
              {quit_event(), press(SDLK_l)}});
  ASSERT_EQ(frames_.size(), 5u) << "the start, then four bursts; the close draws nothing";
  EXPECT_FLOAT_EQ(frames_[0].origin_z, -6) << "the mesh is placed 6 units in front of the eye";
  EXPECT_FLOAT_EQ(frames_[3].origin_z, -5) << "a wheel notch brings it one unit nearer";
  EXPECT_FLOAT_EQ(frames_[4].origin_z, -4);
  EXPECT_FALSE(glout);
  SDL_Event left;
  EXPECT_EQ(SDL_PollEvent(&left), 1) << "nothing is read after the close";
}

TEST_F(Show, EveryQueuedEventIsAppliedBeforeOneFrame) {
  upload(DRAW_TRIANGLES);
  // Queued before show starts: a left drag of 100 motions, a wheel notch, W, then the rest.
  std::vector<SDL_Event> burst = {button_event(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 50, 50)};
  for (int i = 0; i < 100; ++i)
    burst.push_back(motion_event(static_cast<Uint16>(51 + i), 50, 1, 0));
  burst.push_back(button_event(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 150, 50));
  burst.push_back(motion_event(160, 50, 10, 0)); // after the release: turns nothing
  burst.push_back(wheel(SDL_BUTTON_WHEELDOWN));
  burst.push_back(press(SDLK_w));
  run_bursts({burst, {}, {quit_event()}});
  ASSERT_EQ(frames_.size(), 2u) << "the start and one frame for the " << burst.size() << " events";
  // 100 motions of one pixel turn by 50 degrees about the vertical axis; the notch moves back.
  const M4 expected = T(0, 0, -7) * Ry(50);
  EXPECT_LT(max_abs_difference(M4::from(modelview_matrix()), expected), 1e-4);
  EXPECT_NEAR(frames_[1].origin_z, -7, 1e-5);
  EXPECT_EQ(frames_[1].mode, DRAW_WIREFRAME) << "the frame shows the state after the whole burst";
  EXPECT_FALSE(Access::LeftButtonHeldDown());
}

TEST_F(Show, FirstFrameUsesTheUploadsLightingThenTurnsLightingOn) {
  Access::Lighting() = false;
  upload(DRAW_TRIANGLES);
  run({motion_event(1, 1, 0, 0), quit_event()});
  ASSERT_EQ(frames_.size(), 2u);
  EXPECT_FALSE(frames_[0].gl_lighting);
  EXPECT_NEAR(frames_[0].centre_level, 204, 1) << "unlit first frame";
  EXPECT_TRUE(frames_[1].gl_lighting);
  // The face looks along +z; the light comes from (2, 0, 2), so n.l = cos 45 degrees. Grey 0.8
  // as ambient and diffuse: 0.8 * (0.2 scene ambient + 0.2 light ambient + 1 * 0.7071) = 0.8857,
  // which is 225.9 of 255.
  EXPECT_NEAR(frames_[1].centre_level, 226, 1) << "lit from the first event on";
}

TEST_F(Show, MouseEventsReachTheNavigation) {
  upload(DRAW_TRIANGLES);
  run({button_event(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 50, 50), motion_event(60, 50, 10, 0),
       button_event(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 60, 50), motion_event(70, 50, 10, 0), quit_event()});
  EXPECT_EQ(frames_.size(), 5u);
  // Placed at T(0, 0, -6), then a left drag of 10 pixels turns by 5 degrees about the origin.
  const M4 expected = T(0, 0, -6) * Ry(5);
  EXPECT_LT(max_abs_difference(M4::from(modelview_matrix()), expected), 2e-5);
  EXPECT_FALSE(Access::LeftButtonHeldDown());
}

struct KeyCase {
  int mode_before;
  SDLKey key;
  int mode_after;
  bool gl_lighting_after;
  bool lighting_after;
  friend void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << "mode " << c.mode_before << " key " << static_cast<int>(c.key);
  }
};

class ShowKeys : public Show, public testing::WithParamInterface<KeyCase> {};

// Lighting is on after the start, so L turns it off and W leaves the flag alone.
INSTANTIATE_TEST_SUITE_P(Table, ShowKeys,
                         testing::Values(KeyCase{DRAW_TRIANGLES, SDLK_l, DRAW_TRIANGLES, false, false},
                                         KeyCase{DRAW_WIREFRAME, SDLK_l, DRAW_WIREFRAME, false, false},
                                         KeyCase{DRAW_POINTS, SDLK_l, DRAW_POINTS, false, false},
                                         KeyCase{DRAW_LINES, SDLK_l, DRAW_LINES, false, false},
                                         KeyCase{7, SDLK_l, 7, false, false},
                                         KeyCase{DRAW_TRIANGLES, SDLK_w, DRAW_WIREFRAME, false, true},
                                         KeyCase{DRAW_WIREFRAME, SDLK_w, DRAW_TRIANGLES, true, true},
                                         KeyCase{DRAW_POINTS, SDLK_w, DRAW_POINTS, false, true},
                                         KeyCase{DRAW_LINES, SDLK_w, DRAW_LINES, false, true},
                                         KeyCase{7, SDLK_w, 7, false, true}),
                         [](const testing::TestParamInfo<KeyCase>& row) { return "row" + std::to_string(row.index); });

TEST_P(ShowKeys, PressActsAndReleaseOnlyRedraws) {
  const KeyCase& c = GetParam();
  upload(c.mode_before);
  run({press(c.key), release(c.key), quit_event()});
  ASSERT_EQ(frames_.size(), 3u);
  for (std::size_t i : {std::size_t{1}, std::size_t{2}}) {
    EXPECT_EQ(frames_[i].mode, c.mode_after) << "frame " << i;
    EXPECT_EQ(frames_[i].gl_lighting, c.gl_lighting_after) << "frame " << i;
    EXPECT_EQ(frames_[i].lighting_flag, c.lighting_after) << "frame " << i;
  }
}

TEST_F(Show, LightingKeyInTheWireframeDecidesHowTheNextWDraws) {
  upload(DRAW_WIREFRAME);
  run({press(SDLK_l), press(SDLK_w), press(SDLK_l), press(SDLK_w), press(SDLK_w), quit_event()});
  ASSERT_EQ(frames_.size(), 6u);
  EXPECT_EQ(frames_[1].mode, DRAW_WIREFRAME);
  EXPECT_EQ(frames_[2].mode, DRAW_TRIANGLES);
  EXPECT_FALSE(frames_[2].gl_lighting) << "L turned lighting off while in the wireframe";
  EXPECT_NEAR(frames_[2].centre_level, 204, 1);
  EXPECT_TRUE(frames_[3].gl_lighting) << "L in the filled mode acts at once";
  EXPECT_EQ(frames_[4].mode, DRAW_WIREFRAME);
  EXPECT_FALSE(frames_[4].gl_lighting);
  EXPECT_EQ(frames_[4].centre_level, 0) << "black faces";
  EXPECT_EQ(frames_[5].mode, DRAW_TRIANGLES);
  EXPECT_TRUE(frames_[5].gl_lighting);
}

TEST_F(Show, CloseRequestWhileWaitingEndsTheLoop) {
  upload(DRAW_TRIANGLES);
  const CanvasWindows windows = canvas_windows();
  const unsigned long target = windows.wmwindow ? windows.wmwindow : windows.window;
  {
    // Once the first frame is out, show is waiting for input.
    const int before = frames_presented();
    WhenBlocked closer([target] { send_close_request(target); }, [before] { return frames_presented() > before; });
    glout.show();
    closer.done();
  }
  EXPECT_EQ(frames_.size(), 1u);
  EXPECT_FALSE(glout);
}

TEST_F(Show, AlreadyClosedStillPlacesAndDrawsOnce) {
  upload(DRAW_TRIANGLES);
  Access::quit() = true;
  glout.show();
  ASSERT_EQ(frames_.size(), 1u);
  EXPECT_FLOAT_EQ(frames_[0].origin_z, -6);
  EXPECT_TRUE(Access::Lighting());
}
