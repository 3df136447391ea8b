// Mouse navigation: which buttons are held, and what each press, release and motion does to
// the view, computed independently from the net effects of the view operations.
#include "canvas_test.h"
#include "event_format.h"
#include "matrix4.h"

#include <gtest/gtest.h>

#include <functional>

using namespace testing_support;
using namespace ovra;

namespace {

// Predicts the view after a mouse event with matrices built here and compares it with the canvas's
// modelview matrix and its separately kept inverse. Each MouseCase row holds a sequence of events
// and a function from the view before the last event to the view after it. expect_sequence_effect
// plays the sequence through a delivery function, so the same rows run once by calling the handler
// and once through SDL's queue and the event stream. start_view must run first, since it opens the
// canvas and sets the view the gestures act on.
M4 view() { return M4::from(modelview_matrix()); }
M4 inverse() { return M4::from(inverse_matrix()); }

constexpr double kMatrixTolerance = 2e-5;
// The two differ in size and sign, so swapped axes or a lost minus sign change the result.
constexpr int kRelX = 14, kRelY = -9;

event press(int button) { return button_record(button, 100, 100); }
// A release is recorded as the negative of the button's number.
event release(int button) { return button_record(-button, 100, 100); }
event motion(int rel_x, int rel_y) { return motion_record(100 + rel_x, 100 + rel_y, rel_x, rel_y); }

// Net effects of the gestures, for a motion of (kRelX, kRelY), applied to the view v.
M4 turn(const M4& v) {
  // Products apply from right to left: the view first, then the turn about y, then the one about
  // x, between two translations that keep the object's origin in place. Half a degree per pixel
  // makes 14 and -9 into 7 and -4.5 degrees.
  return origin_translation(v) * Rx(kRelY * 0.5) * Ry(kRelX * 0.5) * origin_translation_back(v) * v;
}
// Only the horizontal movement counts, which is why the vertical middle drag in the table leaves
// the view unchanged.
M4 roll(const M4& v) { return origin_translation(v) * Rz(-kRelX * 0.5) * origin_translation_back(v) * v; }
M4 slide(const M4& v) {
  // v(2, 3) is the z of the object's origin, negative in front of the eye, so a pixel is worth
  // more the farther the object is: at z = -6 it is 6 * DistancePerPixel. Window y grows downward,
  // hence the minus sign on the vertical part below.
  const double pixel = -v(2, 3) * Access::DistancePerPixel();
  return T(kRelX * pixel, -kRelY * pixel, 0) * v;
}
M4 turn_about_eye(const M4& v) {
  // The factors 0.5 and 2 cancel, so a drag over the full 480 rows turns by fovy and one over 640
  // columns by fovx. No translations are needed, because the eye is the origin of view space.
  return Rx(-kRelY * 0.5 / 480 * Access::fovy() * 2) * Ry(-kRelX * 0.5 / 640 * Access::fovx() * 2) * v;
}
M4 unchanged(const M4& v) { return v; }

struct Held {
  bool left, middle, right;
};

struct MouseCase {
  const char* name;
  std::vector<event> events; // the last one is the event whose effect is checked
  Held held;                 // the flags after all the events
  // Takes the view just before the last event. A std::function lets a row name a gesture or
  // combine two of them in a lambda.
  std::function<M4(const M4&)> net_effect;
  friend void PrintTo(const MouseCase& c, std::ostream* os) { *os << c.name; }
};

// In combined gestures the order is part of the expectation: slide(roll(v)) rolls first. The key
// and timer records also carry button 3 and a movement, so the handler must go by the record's
// type; otherwise the right button would count as held.
std::vector<MouseCase> mouse_cases() {
  const event m = motion(kRelX, kRelY);
  return {
      {"NoButton", {m}, {false, false, false}, unchanged},
      {"LeftTurnsAboutTheOrigin", {press(1), m}, {true, false, false}, turn},
      {"MiddleRolls", {press(2), m}, {false, true, false}, roll},
      {"RightSlides", {press(3), m}, {false, false, true}, slide},
      {"LeftMiddleTurnsThenRolls",
       {press(1), press(2), m},
       {true, true, false},
       [](const M4& v) { return roll(turn(v)); }},
      {"MiddleRightRollsThenSlides",
       {press(2), press(3), m},
       {false, true, true},
       [](const M4& v) { return slide(roll(v)); }},
      {"LeftRightTurnsAboutTheEye", {press(1), press(3), m}, {true, false, true}, turn_about_eye},
      {"AllThreeTurnAboutTheEyeOnly", {press(3), press(2), press(1), m}, {true, true, true}, turn_about_eye},
      {"ReleasedButtonNoLongerActs", {press(1), press(3), release(3), m}, {true, false, false}, turn},
      {"AllReleased",
       {press(1), press(2), press(3), release(2), release(1), release(3), m},
       {false, false, false},
       unchanged},
      {"WheelUpComesNearer", {press(4)}, {false, false, false}, [](const M4& v) { return T(0, 0, 1) * v; }},
      {"WheelDownGoesFarther", {press(5)}, {false, false, false}, [](const M4& v) { return T(0, 0, -1) * v; }},
      {"WheelReleasesDoNothing", {release(4), release(5)}, {false, false, false}, unchanged},
      {"ButtonsAboveFiveDoNothing", {press(6), press(9), release(7), m}, {false, false, false}, unchanged},
      {"KeyAndTimerEventsDoNothing",
       {press(1), key_record(108), event{0, 0, 0, 3, 0, ev_key, 5, 5}, event{0, 0, 0, 3, 5, ev_timer, 3, 3}},
       {true, false, false},
       unchanged},
      {"ZeroMotionWithAButtonHeld", {press(1), press(2), motion(0, 0)}, {true, true, false}, unchanged},
      {"VerticalMiddleDragDoesNotRoll", {press(2), motion(0, 25)}, {false, true, false}, unchanged},
  };
}

// The view is shifted off centre and turned about all three axes, because a plain starting view
// could hide a wrong order of multiplication.
void start_view() {
  open_canvas();
  glout.translate_abs(0, 0, -6);
  glout.rotate_abs_OC(25, -35, 10);
  glout.translate_abs(0.5f, 0.2f, 0);
}

// The view just before the last event of the sequence, which is the one whose effect counts;
// the earlier events are presses, releases, keys and ticks, none of which may move the view.
void expect_sequence_effect(const MouseCase& c, const std::function<void(const event&)>& deliver) {
  const M4 start = view();
  // Stops before the last event; i + 1 < size also holds up for a single event. The sequence must
  // not be empty, since back() is called on it below.
  for (std::size_t i = 0; i + 1 < c.events.size(); ++i) {
    deliver(c.events[i]);
    EXPECT_LT(max_abs_difference(view(), start), kMatrixTolerance) << "event " << i << " alone moved the view";
  }
  const M4 before = view();
  deliver(c.events.back());
  const M4 expected = c.net_effect(before);
  EXPECT_LT(max_abs_difference(view(), expected), kMatrixTolerance) << "expected " << expected << "\ngot " << view();
  // The canvas keeps its inverse as a matrix of its own, so a gesture that updated only the view
  // would pass the check above and fail here.
  EXPECT_LT(max_abs_difference(inverse(), rigid_inverse(expected)), kMatrixTolerance);
  EXPECT_EQ(Access::LeftButtonHeldDown(), c.held.left);
  EXPECT_EQ(Access::MiddleButtonHeldDown(), c.held.middle);
  EXPECT_EQ(Access::RightButtonHeldDown(), c.held.right);
}

class MouseBinding : public testing::TestWithParam<MouseCase> {};

} // namespace

TEST_P(MouseBinding, CalledDirectly) {
  start_view();
  expect_sequence_effect(GetParam(), [](const event& e) { glout.mouseEventHandler(e); });
}

// The same sequences as real SDL events, read from SDL's queue through the event stream.
TEST_P(MouseBinding, ThroughTheEventStream) {
  start_view();
  // Events left from opening the window would otherwise be read in place of the ones pushed below.
  drain_sdl_queue();
  expect_sequence_effect(GetParam(), [](const event& e) {
    SDL_Event sdl{};
    if (e.type == ev_key) {
      // Nothing is pushed for such a record, so the read has to be skipped as well.
      if (e.keycode == 0)
        return; // a key without a symbol is never delivered
      sdl = key_event(e.keycode > 0 ? SDL_KEYDOWN : SDL_KEYUP, static_cast<SDLKey>(std::abs(e.keycode)));
    } else if (e.type == ev_timer) {
      sdl.type = SDL_USEREVENT;
      sdl.user.code = e.time;
    } else if (e.button != 0) {
      // SDL tells press from release by the event type and keeps the button number positive, so
      // the sign is split off here and the stream has to restore it.
      sdl = button_event(e.button > 0 ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP, static_cast<Uint8>(std::abs(e.button)),
                         static_cast<Uint16>(e.pos_x), static_cast<Uint16>(e.pos_y));
    } else {
      sdl = motion_event(static_cast<Uint16>(e.pos_x), static_cast<Uint16>(e.pos_y), static_cast<Sint16>(e.rel_x),
                         static_cast<Sint16>(e.rel_y));
    }
    // One push is followed by one read, which keeps the record handled in step with the row's
    // event.
    push_sdl_event(sdl);
    event got;
    glout >> got;
    glout.mouseEventHandler(got);
  });
}

INSTANTIATE_TEST_SUITE_P(Table, MouseBinding, testing::ValuesIn(mouse_cases()),
                         [](const testing::TestParamInfo<MouseCase>& row) { return row.param.name; });

TEST(MouseGestures, LeftRightTurnsAboutTheEyeThenRightReleaseTurnsTheObject) {
  start_view();
  glout.mouseEventHandler(press(1));
  glout.mouseEventHandler(press(3));
  const Matrix eye = inverse_matrix();
  glout.mouseEventHandler(motion(30, -20));
  // Elements 12 to 14 are the translation of a column-major matrix; in the inverse they are the
  // eye's position in the scene.
  for (int i = 12; i < 15; ++i)
    EXPECT_NEAR(inverse_matrix()[i], eye[i], 1e-5) << "the eye stays where it is in the scene";
  glout.mouseEventHandler(release(3));
  // The reference is taken after the release, so it already includes the turn about the eye.
  const Matrix origin = modelview_matrix();
  glout.mouseEventHandler(motion(30, -20));
  for (int i = 12; i < 15; ++i)
    EXPECT_NEAR(modelview_matrix()[i], origin[i], 1e-5) << "the object turns about its own origin";
  // Without this, a handler that ignored the motion would pass the loop above.
  EXPECT_GT(std::abs(modelview_matrix()[0] - origin[0]), 1e-3) << "and does turn";
}
