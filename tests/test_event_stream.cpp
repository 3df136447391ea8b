// The event stream: SDL events pushed into SDL's own queue and the records that come out of
// `glout >> ev`, the sticky end of input, and the periodic timer.
#include "canvas_test.h"
#include "event_format.h"
#include "statistics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

// After gtest: it brings in Xlib, whose macros clash with names in gtest.
#include <SDL_syswm.h>

using namespace testing_support;
using namespace ovra;

namespace {

struct StreamCase {
  const char* name;
  std::vector<SDL_Event> pushed;
  std::vector<event> expected;
  friend void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }
};

SDL_Event plain_event(Uint8 type) {
  SDL_Event e{};
  e.type = type;
  return e;
}

SDL_Event user_event(int code) {
  SDL_Event e{};
  e.type = SDL_USEREVENT;
  e.user.code = code;
  return e;
}

SDL_Event active_event() {
  SDL_Event e{};
  e.type = SDL_ACTIVEEVENT;
  e.active.gain = 1;
  e.active.state = SDL_APPMOUSEFOCUS;
  return e;
}

SDL_Event resize_event() {
  SDL_Event e{};
  e.type = SDL_VIDEORESIZE;
  e.resize.w = 320;
  e.resize.h = 200;
  return e;
}

// SDL copies the message a system event points to, so it must point to a real one.
SDL_SysWMmsg system_message;
SDL_Event system_event() {
  SDL_VERSION(&system_message.version);
  SDL_Event e{};
  e.type = SDL_SYSWMEVENT;
  e.syswm.msg = &system_message;
  return e;
}

class EventStream : public testing::TestWithParam<StreamCase> {
protected:
  void SetUp() override { open_canvas(); }
};

std::vector<StreamCase> stream_cases() {
  return {
      {"KeyPressAndReleaseOfL",
       {key_event(SDL_KEYDOWN, SDLK_l), key_event(SDL_KEYUP, SDLK_l)},
       {key_record(108), key_record(-108)}},
      {"KeyWithSymbolZeroIsSkipped",
       {key_event(SDL_KEYDOWN, SDLK_UNKNOWN), key_event(SDL_KEYUP, SDLK_UNKNOWN), key_event(SDL_KEYDOWN, SDLK_w)},
       {key_record(119)}},
      {"ButtonSignComesFromState",
       {button_event(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 10, 20),
        button_event(SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT, 639, 479)},
       {button_record(1, 10, 20), button_record(-3, 639, 479)}},
      {"WheelNotchIsPressAndReleaseOfButtonFour",
       {button_event(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_WHEELUP, 5, 6),
        button_event(SDL_MOUSEBUTTONUP, SDL_BUTTON_WHEELUP, 5, 6),
        button_event(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_WHEELDOWN, 7, 8)},
       {button_record(4, 5, 6), button_record(-4, 5, 6), button_record(5, 7, 8)}},
      {"ButtonsAboveFivePassThrough",
       {button_event(SDL_MOUSEBUTTONDOWN, 7, 1, 2), button_event(SDL_MOUSEBUTTONUP, 255, 1, 2)},
       {button_record(7, 1, 2), button_record(-255, 1, 2)}},
      {"MotionLeftAndUpIsNegativeWithButtonZero",
       {motion_event(100, 200, -12, -7), motion_event(101, 190, 1, 10)},
       {motion_record(100, 200, -12, -7), motion_record(101, 190, 1, 10)}},
      {"PositionsWidenWithoutSignMotionWithSign",
       {motion_event(65535, 40000, -32768, 32767)},
       {motion_record(65535, 40000, -32768, 32767)}},
      {"UserEventBecomesTimerWithItsCode",
       {user_event(12345), user_event(-1)},
       {event{0, 0, 0, 0, 12345, ev_timer, 0, 0}, event{0, 0, 0, 0, -1, ev_timer, 0, 0}}},
      {"IgnoredTypesAreConsumedWithoutDelivery",
       {active_event(), resize_event(), plain_event(SDL_VIDEOEXPOSE), system_event(), plain_event(SDL_NOEVENT),
        plain_event(SDL_USEREVENT + 1), plain_event(SDL_NUMEVENTS - 1), key_event(SDL_KEYDOWN, SDLK_a)},
       {key_record(97)}},
  };
}

} // namespace

TEST_P(EventStream, DeliversTheTranslatedRecords) {
  drain_sdl_queue();
  for (const SDL_Event& e : GetParam().pushed)
    push_sdl_event(e);
  for (const event& expected : GetParam().expected) {
    event got{-1, -1, -1, -1, -1, -1, -1, -1};
    EXPECT_EQ(&(glout >> got), &glout);
    EXPECT_EQ(got, expected) << "expected: " << expected << ", got: " << got;
  }
  EXPECT_TRUE(glout);
  // Every pushed event was consumed. The window system may still add events of its own (an
  // exposure or focus change arriving late on a loaded machine); only the pushed kinds count.
  SDL_Event left;
  while (SDL_PollEvent(&left) == 1)
    for (const SDL_Event& e : GetParam().pushed)
      EXPECT_NE(left.type, e.type) << "a pushed event of type " << int(e.type) << " was left in the queue";
}

INSTANTIATE_TEST_SUITE_P(Table, EventStream, testing::ValuesIn(stream_cases()),
                         [](const testing::TestParamInfo<StreamCase>& row) { return row.param.name; });

TEST(EventStreamEnd, QuitEndsTheStreamForGood) {
  open_canvas();
  drain_sdl_queue();
  push_sdl_event(quit_event());
  event ev{1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_FALSE(glout >> ev);
  EXPECT_EQ(ev, event{}) << "got: " << ev;
  EXPECT_TRUE(Access::quit());
  EXPECT_EQ(static_cast<const void*>(glout), nullptr);

  // Later reads return at once with a zero record and leave SDL's queue alone.
  push_sdl_event(key_event(SDL_KEYDOWN, SDLK_l));
  for (int i = 0; i < 3; ++i) {
    ev = event{1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_FALSE(glout >> ev);
    EXPECT_EQ(ev, event{}) << "got: " << ev;
  }
  SDL_Event still_queued;
  ASSERT_EQ(SDL_PollEvent(&still_queued), 1);
  EXPECT_EQ(still_queued.type, SDL_KEYDOWN);
}

TEST(EventStreamEnd, SkippedKeyLeavesItsFieldsWhenTheSameReadEnds) {
  open_canvas();
  drain_sdl_queue();
  push_sdl_event(key_event(SDL_KEYUP, SDLK_UNKNOWN));
  push_sdl_event(quit_event());
  event ev;
  EXPECT_FALSE(glout >> ev);
  EXPECT_EQ(ev, key_record(0)) << "got: " << ev;
}

TEST(EventStreamEnd, ReadingLoopStopsAtTheCloseAndSkipsItsRecord) {
  open_canvas();
  drain_sdl_queue();
  push_sdl_event(key_event(SDL_KEYDOWN, SDLK_l));
  push_sdl_event(motion_event(1, 1, 1, 1));
  push_sdl_event(quit_event());
  push_sdl_event(key_event(SDL_KEYDOWN, SDLK_w));
  std::vector<int> types;
  event ev;
  while (glout >> ev)
    types.push_back(ev.type);
  EXPECT_EQ(types, (std::vector<int>{ev_key, ev_mouse}));
}

// ---- Timer ---------------------------------------------------------------------------------

namespace {

int queued_user_events() {
  SDL_PumpEvents();
  SDL_Event events[256];
  return SDL_PeepEvents(events, 256, SDL_PEEKEVENT, SDL_EVENTMASK(SDL_USEREVENT));
}

constexpr int kWatchdogCode = -999;

// Pushes a tick of its own, with a code no timer gives, if it is not cancelled by `deadline`,
// so that a read that would wait for a tick that never comes ends with a failure instead.
class Watchdog {
public:
  explicit Watchdog(std::chrono::milliseconds deadline)
      : thread_([this, deadline] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!cancelled_.wait_for(lock, deadline, [this] { return done_; })) {
            SDL_Event e{};
            e.type = SDL_USEREVENT;
            e.user.code = kWatchdogCode;
            SDL_PushEvent(&e);
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    cancelled_.notify_one();
    thread_.join();
  }

private:
  std::mutex mutex_;
  std::condition_variable cancelled_;
  bool done_ = false;
  std::thread thread_;
};

// Reads for `milliseconds` and returns the timer records seen; every record must be a timer
// one. A second without any tick fails the read.
std::vector<event> read_timer_events_for(Uint32 milliseconds) {
  std::vector<event> ticks;
  const Uint32 end = SDL_GetTicks() + milliseconds;
  while (SDL_GetTicks() < end) {
    event ev;
    {
      Watchdog watchdog(std::chrono::milliseconds(1000));
      glout >> ev;
    }
    if (ev.time == kWatchdogCode) {
      ADD_FAILURE() << "no tick came for a second";
      break;
    }
    EXPECT_EQ(ev.type, ev_timer) << "got: " << ev;
    ticks.push_back(ev);
  }
  return ticks;
}

// The median time between consecutive ticks, from the times they carry.
double median_spacing(const std::vector<event>& ticks) {
  std::vector<double> spacing;
  for (std::size_t i = 1; i < ticks.size(); ++i)
    spacing.push_back(ticks[i].time - ticks[i - 1].time);
  return spacing.empty() ? 0 : median(spacing);
}

} // namespace

TEST(Timer, DeliversTicksAtItsPeriodWithRisingTimes) {
  open_canvas();
  drain_sdl_queue();
  const Uint32 started = SDL_GetTicks();
  glout.timer(50);
  const std::vector<event> ticks = read_timer_events_for(1000);
  glout.timer(0);
  ASSERT_GE(ticks.size(), 3u);
  // The median, since a loaded machine may hold a single tick back.
  EXPECT_NEAR(median_spacing(ticks), 50, 10) << "the period of the ticks' own times";
  for (std::size_t i = 0; i < ticks.size(); ++i) {
    EXPECT_GE(ticks[i].time, static_cast<int>(started) + 40) << "tick " << i;
    if (i > 0) {
      EXPECT_GT(ticks[i].time, ticks[i - 1].time) << "tick " << i;
    }
    EXPECT_EQ(ticks[i], (event{0, 0, 0, 0, ticks[i].time, ev_timer, 0, 0}));
  }
}

TEST(Timer, ATimerThatCannotStartIsReportedOnTheStandardOutput) {
  open_canvas();
  // SDL 1.2 starts no timer once its timer subsystem is shut down.
  SDL_QuitSubSystem(SDL_INIT_TIMER);
  testing::internal::CaptureStdout();
  glout.timer(50);
  const std::string said = testing::internal::GetCapturedStdout();
  glout.timer(0);
  SDL_InitSubSystem(SDL_INIT_TIMER);
  if (said.empty())
    GTEST_SKIP() << "this SDL starts its timer subsystem again by itself, so the timer cannot be made to fail";
  EXPECT_EQ(said.rfind("err:\n", 0), 0u) << said;
  EXPECT_GT(said.size(), std::string("err:\n\n\n").size()) << "SDL's reason is there: " << said;
  EXPECT_EQ(said.substr(said.size() - 2), "\n\n") << "an empty line ends the report";
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 3) << said;
}

TEST(Timer, ZeroOrNegativePeriodStopsIt) {
  open_canvas();
  for (int stop : {0, -1}) {
    glout.timer(50);
    read_timer_events_for(200);
    glout.timer(stop);
    SDL_Delay(100); // a tick already on its way may still land
    drain_sdl_queue();
    SDL_Delay(400);
    EXPECT_EQ(queued_user_events(), 0) << "timer(" << stop << ") left a timer running";
  }
}

TEST(Timer, SecondStartReplacesTheFirst) {
  open_canvas();
  drain_sdl_queue();
  glout.timer(50);
  glout.timer(50);
  const std::vector<event> ticks = read_timer_events_for(1000);
  glout.timer(0);
  // One timer ticks every 50 ms; two would interleave their ticks about 25 ms apart.
  ASSERT_GE(ticks.size(), 3u);
  EXPECT_NEAR(median_spacing(ticks), 50, 10);
}
