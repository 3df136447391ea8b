// Real input from the X server: the close request a window manager sends when the user
// clicks the close button, and key presses, clicks, the wheel and motion sent by xdotool.
#include "canvas_test.h"
#include "event_format.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace testing_support;
using namespace ovra;

namespace {

// A read that should be answered by real input must not hang the test when the input never
// comes: after a few seconds this pushes a user event, which arrives as a timer record.
class Watchdog {
public:
  Watchdog() : id_(SDL_AddTimer(5000, fire, nullptr)) {}
  ~Watchdog() { SDL_RemoveTimer(id_); }

private:
  static Uint32 fire(Uint32, void*) {
    SDL_Event e{};
    e.type = SDL_USEREVENT;
    e.user.code = -1;
    SDL_PushEvent(&e);
    return 0;
  }
  SDL_TimerID id_;
};

class RealInput : public testing::Test {
protected:
  void SetUp() override {
    give_keyboard_to_pointer_window();
    open_canvas();
    windows_ = canvas_windows();
    ASSERT_NE(windows_.window, 0u);
    window_ = std::to_string(windows_.window);
    // Keys go to the window under the pointer: put the pointer inside and wait for it to arrive.
    ASSERT_EQ(xdotool({"mousemove", "--sync", "--window", window_, "320", "240"}), 0);
    Watchdog watchdog;
    event ev;
    do {
      glout >> ev;
      ASSERT_NE(ev.type, ev_timer) << "the pointer never arrived in the window";
    } while (!(ev.type == ev_mouse && ev.button == 0 && ev.pos_x == 320 && ev.pos_y == 240));
    drain_sdl_queue();
  }
  void TearDown() override {
    // Leave the pointer outside where the next test's window will open.
    xdotool({"mousemove", "1200", "1000"});
  }

  event next() {
    Watchdog watchdog;
    event ev;
    glout >> ev;
    return ev;
  }

  CanvasWindows windows_;
  std::string window_;
};

} // namespace

TEST_F(RealInput, CloseRequestWhileReadingEndsTheStream) {
  // sdl12-compat has no separate managed window; the request then goes to the window itself.
  const unsigned long target = windows_.wmwindow ? windows_.wmwindow : windows_.window;
  event ev{1, 2, 3, 4, 5, 6, 7, 8};
  bool more = true;
  {
    WhenBlocked closer([target] { send_close_request(target); });
    more = static_cast<bool>(glout >> ev);
    closer.done();
  }
  EXPECT_FALSE(more);
  EXPECT_EQ(ev, event{}) << "got: " << ev;
  EXPECT_TRUE(Access::quit());
  EXPECT_FALSE(glout);
  ev = event{1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_FALSE(glout >> ev);
  EXPECT_EQ(ev, event{});
}

TEST_F(RealInput, KeyPressAndReleaseArriveWithTheirSymbols) {
  ASSERT_EQ(xdotool({"key", "l", "w"}), 0);
  for (int expected : {108, -108, 119, -119}) {
    const event ev = next();
    EXPECT_EQ(ev, key_record(expected)) << "got: " << ev;
  }
}

TEST_F(RealInput, ClicksAndWheelArriveAsSignedButtons) {
  ASSERT_EQ(xdotool({"click", "1", "click", "3", "click", "4", "click", "5"}), 0);
  for (int expected : {1, -1, 3, -3, 4, -4, 5, -5}) {
    const event ev = next();
    EXPECT_EQ(ev, button_record(expected, 320, 240)) << "got: " << ev;
  }
}

TEST_F(RealInput, MotionCarriesPositionAndSignedMovement) {
  ASSERT_EQ(xdotool({"mousemove_relative", "--sync", "--", "-30", "-20"}), 0);
  event ev = next();
  EXPECT_EQ(ev, motion_record(290, 220, -30, -20)) << "got: " << ev;
  ASSERT_EQ(xdotool({"mousemove_relative", "--sync", "5", "7"}), 0);
  ev = next();
  EXPECT_EQ(ev, motion_record(295, 227, 5, 7)) << "got: " << ev;
}

TEST_F(RealInput, ButtonHeldDuringADragThenReleased) {
  ASSERT_EQ(xdotool({"mousedown", "1", "mousemove_relative", "--sync", "10", "0", "mouseup", "1"}), 0);
  EXPECT_EQ(next(), button_record(1, 320, 240));
  event ev = next();
  EXPECT_EQ(ev, motion_record(330, 240, 10, 0)) << "got: " << ev;
  ev = next();
  EXPECT_EQ(ev, button_record(-1, 330, 240)) << "got: " << ev;
}

TEST_F(RealInput, AClickThatFocusesTheWindowArrives) {
  // The window takes the keyboard and gets the click at the same moment, as when the window
  // manager focuses it on that click: the press and the release both arrive.
  focus_and_click(windows_.wmwindow ? windows_.wmwindow : windows_.window);
  EXPECT_EQ(next(), button_record(1, 320, 240));
  EXPECT_EQ(next(), button_record(-1, 320, 240));
}
