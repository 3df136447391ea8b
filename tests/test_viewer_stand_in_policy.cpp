// When the window simplifies a stand-in again: the frames of each stand-in built are judged on
// their median, the first of them left out; one well over the frame time it is sized for is
// simplified again, by at most half, a few times at most; a budget given on the command line
// is kept.
#include "scene/stand_in.h"
#include "window/stand_in_policy.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using namespace ovra_view;

// A stand-in built, and the times its frames take.
struct Build {
  std::size_t count;
  std::vector<double> frames;
  bool judged;                          // its frames are judged at all
  std::optional<std::size_t> refine_at; // the frame after which it is simplified again, if it is
};

struct Case {
  const char* name;
  std::size_t given_budget; // --lod=N, or 0
  std::vector<Build> builds;
};

constexpr double fast = 0.01, slow = 0.1;

const std::vector<Case> cases = {
    {"a budget given is kept, however slow", 50000, {{30000, {slow, slow, slow, slow, slow, slow}, false, {}}}},
    {"fast frames end the judging", 0, {{100000, {fast, fast, fast, fast, fast, fast, slow, slow}, true, {}}}},
    {"slow frames simplify it after the sixth", 0, {{100000, {slow, slow, slow, slow, slow, slow}, true, 5}}},
    {"the first frame is not judged", 0, {{100000, {10, fast, fast, fast, fast, fast, slow}, true, {}}}},
    {"one slow frame of five is not judged slow", 0, {{100000, {fast, 0.5, fast, fast, fast, fast}, true, {}}}},
    {"within a tenth over the frame time is fast enough",
     0,
     {{100000, {0.027, 0.027, 0.027, 0.027, 0.027, 0.027}, true, {}}}},
    {"just over it is not", 0, {{100000, {0.028, 0.028, 0.028, 0.028, 0.028, 0.028}, true, 5}}},
    {"three times at most",
     0,
     {{100000, {slow, slow, slow, slow, slow, slow}, true, 5},
      {50000, {0.06, 0.06, 0.06, 0.06, 0.06, 0.06}, true, 5},
      {25000, {0.04, 0.04, 0.04, 0.04, 0.04, 0.04}, true, 5},
      {20000, {slow, slow, slow, slow, slow, slow}, false, {}}}},
    {"no stand-in held, nothing judged", 0, {{0, {slow, slow, slow, slow, slow, slow}, false, {}}}},
};

TEST(ViewerStandInPolicy, JudgesEachStandInOnItsOwnFrames) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandInPolicy policy(c.given_budget);
    const std::size_t first = policy.first_budget(1000000, 0.5);
    if (c.given_budget > 0) {
      EXPECT_EQ(first, c.given_budget);
    }
    for (const Build& build : c.builds) {
      SCOPED_TRACE(build.count);
      EXPECT_EQ(policy.judge_stand_in(build.count), build.judged);
      std::optional<std::size_t> refined_at;
      for (std::size_t i = 0; i < build.frames.size(); ++i) {
        const std::optional<Refinement> refinement = policy.after_frame(build.frames[i]);
        if (!refinement)
          continue;
        EXPECT_FALSE(refined_at) << "simplified twice from one stand-in's frames";
        refined_at = i;
        EXPECT_LT(refinement->budget, build.count);
        EXPECT_GE(refinement->budget, build.count / 2) << "more than halved at once";
        EXPECT_GE(refinement->budget, least_stand_in_budget);
      }
      EXPECT_EQ(refined_at, build.refine_at);
      EXPECT_FALSE(policy.judging()) << "still judging after all its frames";
    }
  }
}

// A mesh shown afresh is judged afresh: the stand-ins of the mesh before used up none of its
// refinements.
TEST(ViewerStandInPolicy, AnotherMeshStartsItsRefinementsAfresh) {
  // Stand-ins that draw in a fixed 20 ms plus 0.8 us per triangle, well over 25 ms each.
  const std::vector<std::pair<std::size_t, double>> stand_ins = {{100000, 0.1}, {50000, 0.06}, {25000, 0.04}};
  StandInPolicy policy;
  for (int mesh = 0; mesh < 2; ++mesh) {
    SCOPED_TRACE(mesh);
    policy.first_budget(1000000, 0.5);
    for (const auto& [count, seconds] : stand_ins) {
      ASSERT_TRUE(policy.judge_stand_in(count)) << count;
      std::optional<Refinement> refinement;
      for (int frame = 0; frame < 6; ++frame)
        refinement = policy.after_frame(seconds);
      EXPECT_TRUE(refinement) << count;
    }
    EXPECT_FALSE(policy.judge_stand_in(20000)) << "simplified more than three times";
  }
}

} // namespace
