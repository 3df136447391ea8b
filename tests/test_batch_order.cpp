// The order of a batch drawn by several renderers, without processes: renderers simulated by a
// schedule of which of them answers when. Whatever the schedule, every file is shown once, in
// order, no renderer holds more than it may, and the loop never waits when nothing is asked.
#include "batch_order.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using namespace ovra_view;

namespace {

// Renderers that answer when a schedule says: on each wait, `answering(turn, renderer)` says
// whether that renderer answers its first file now. A renderer listed in `dies_at` ends at
// that turn, losing what it holds.
class Simulated : public BatchRenderers {
public:
  Simulated(std::size_t renderers, std::function<bool(int, std::size_t)> answering)
      : answering_(std::move(answering)), alive_(renderers, true), held_(renderers) {}

  std::vector<std::size_t> shown, failed;
  std::vector<std::pair<int, std::size_t>> dies_at; // turn, renderer
  std::size_t most_held = 0;
  int turns = 0;
  bool waited_on_nothing = false;

  bool alive(std::size_t k) const override { return alive_[k]; }
  bool ask(std::size_t k, std::size_t file) override {
    held_[k].push_back(file);
    most_held = std::max(most_held, held_[k].size());
    return true;
  }
  void fail(std::size_t file) override { failed.push_back(file); }
  void show(std::size_t file) override { shown.push_back(file); }
  bool wait(BatchOrder& order) override {
    if (!order.waiting()) {
      waited_on_nothing = true; // a real wait would never return
      return false;
    }
    ++turns;
    for (const auto& [turn, k] : dies_at)
      if (turn == turns && alive_[k]) {
        alive_[k] = false;
        for (const std::size_t file : order.lost(k)) {
          failed.push_back(file);
          order.settled(file);
        }
        held_[k].clear();
      }
    for (std::size_t k = 0; k < held_.size(); ++k)
      if (alive_[k] && !held_[k].empty() && answering_(turns, k)) {
        EXPECT_TRUE(order.answered(k, held_[k].front()));
        held_[k].erase(held_[k].begin());
      }
    return turns < 100000;
  }

private:
  std::function<bool(int, std::size_t)> answering_;
  std::vector<bool> alive_;
  std::vector<std::vector<std::size_t>> held_;
};

struct Schedule {
  std::string name;
  std::size_t files, renderers;
  std::function<bool(int, std::size_t)> answering;
};

// Every file shown exactly once and in order.
void expect_all_in_order(const std::vector<std::size_t>& shown, std::size_t files) {
  ASSERT_EQ(shown.size(), files);
  for (std::size_t i = 0; i < files; ++i)
    EXPECT_EQ(shown[i], i);
}

// Whether a renderer answers at a turn, by a fixed pseudo-random sequence: a third of the time.
std::function<bool(int, std::size_t)> at_random(unsigned seed) {
  return [seed](int turn, std::size_t k) {
    std::uint32_t x =
        seed * 2654435761u ^ static_cast<std::uint32_t>(turn) * 40503u ^ static_cast<std::uint32_t>(k) * 69069u;
    x ^= x >> 13;
    x *= 0x5bd1e995u;
    x ^= x >> 15;
    return x % 3 == 0;
  };
}

class BatchOrderSchedules : public testing::TestWithParam<Schedule> {};

TEST_P(BatchOrderSchedules, EveryFileShownOnceInOrderAndNoWaitOnNothing) {
  const Schedule& s = GetParam();
  BatchOrder order(s.files, s.renderers, 2, 4 * s.renderers);
  Simulated renderers(s.renderers, s.answering);
  EXPECT_TRUE(run_batch(order, renderers));
  EXPECT_FALSE(renderers.waited_on_nothing) << "after " << renderers.shown.size() << " shown";
  expect_all_in_order(renderers.shown, s.files);
  EXPECT_LE(renderers.most_held, 2u);
  EXPECT_TRUE(renderers.failed.empty());
}

void PrintTo(const Schedule& s, std::ostream* out) { *out << s.name; }

INSTANTIATE_TEST_SUITE_P(
    Batches, BatchOrderSchedules,
    testing::Values(Schedule{"AllAnswerEveryTurn", 100, 8, [](int, std::size_t) { return true; }},
                    Schedule{"OneRenderer", 20, 1, [](int, std::size_t) { return true; }},
                    // The first renderer is slow on its first file while the others fill the room ahead.
                    Schedule{"FirstSlow", 100, 8, [](int turn, std::size_t k) { return k != 0 || turn > 20; }},
                    Schedule{"TwoSlowOnesAtTheirOwnPace", 60, 3,
                             [](int turn, std::size_t k) { return k == 2 || turn % 7 == 0; }},
                    Schedule{"InTurns", 50, 4, [](int turn, std::size_t k) { return turn % 4 == static_cast<int>(k); }},
                    Schedule{"FewerFilesThanRenderers", 3, 8, [](int, std::size_t) { return true; }},
                    Schedule{"NoFiles", 0, 4, [](int, std::size_t) { return true; }},
                    // Renderers answering at random turns, as a loaded machine makes them.
                    Schedule{"AtRandomTwo", 200, 2, at_random(1)}, Schedule{"AtRandomThree", 200, 3, at_random(2)},
                    Schedule{"AtRandomEight", 400, 8, at_random(3)}),
    [](const testing::TestParamInfo<Schedule>& param) { return param.param.name; });

// A renderer that ends loses what it holds: those files fail, in their place, and the rest are
// drawn by the others; with none left, every file not asked fails too.
TEST(BatchOrderLosses, WhatAnEndedRendererHeldFailsInItsPlace) {
  BatchOrder order(40, 3, 2, 12);
  Simulated renderers(3, [](int turn, std::size_t k) { return k != 1 || turn > 3; });
  renderers.dies_at = {{2, 1}};
  EXPECT_TRUE(run_batch(order, renderers));
  EXPECT_FALSE(renderers.waited_on_nothing);
  expect_all_in_order(renderers.shown, 40);
  EXPECT_EQ(renderers.failed.size(), 2u) << "the two files the renderer held";
}

TEST(BatchOrderLosses, WithNoRendererLeftEveryFileFails) {
  BatchOrder order(30, 2, 2, 8);
  Simulated renderers(2, [](int, std::size_t) { return false; });
  renderers.dies_at = {{1, 0}, {1, 1}};
  EXPECT_TRUE(run_batch(order, renderers));
  EXPECT_FALSE(renderers.waited_on_nothing);
  expect_all_in_order(renderers.shown, 30);
  EXPECT_EQ(renderers.failed.size(), 30u);
}

// An answer for a file the renderer was not asked first is refused, and changes nothing.
TEST(BatchOrderLosses, AnAnswerOutOfTurnIsRefused) {
  BatchOrder order(4, 1, 2, 4);
  order.asked(0);
  order.asked(0);
  EXPECT_FALSE(order.answered(0, 1));
  EXPECT_FALSE(order.next_to_show());
  EXPECT_TRUE(order.answered(0, 0));
  EXPECT_EQ(order.next_to_show(), std::optional<std::size_t>(0));
}

} // namespace
