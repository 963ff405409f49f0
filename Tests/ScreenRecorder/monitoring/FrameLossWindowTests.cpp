#include <gtest/gtest.h>

#include "ScreenRecorder/monitoring/FrameLossWindow.h"
#include "ScreenRecorder/monitoring/RepairBudget.h"

namespace trovix {
namespace {

using Totals = std::vector<FrameLossWindow::Total>;

// Lost frames per tick for "the screen" and "webcam (A)", as running totals.
struct Tick {
  int64_t screen;
  int64_t camera;
};

struct LossCase {
  const char* name;
  std::vector<Tick> lostPerTick;      // what each source lost in each tick
  int reportAtTick;                   // -1: never
  std::vector<std::string> sources;
  int64_t lost;
};

class FrameLossRule : public ::testing::TestWithParam<LossCase> {};

TEST_P(FrameLossRule, ReportsOnceAtThreeLossyTicksAndTenFrames) {
  const auto& c = GetParam();
  FrameLossWindow window;
  int64_t screen = 0, camera = 0;
  int reportedAt = -1;
  FrameLossWindow::Report report;
  for (size_t i = 0; i < c.lostPerTick.size(); ++i) {
    screen += c.lostPerTick[i].screen;
    camera += c.lostPerTick[i].camera;
    auto r = window.sample(Totals{{"the screen", screen}, {"webcam (A)", camera}});
    if (r) {
      EXPECT_EQ(reportedAt, -1) << c.name << ": reported twice";
      reportedAt = int(i);
      report = *r;
    }
  }
  EXPECT_EQ(reportedAt, c.reportAtTick) << c.name;
  if (c.reportAtTick >= 0) {
    EXPECT_EQ(report.sources, c.sources) << c.name;
    EXPECT_EQ(report.lost, c.lost) << c.name;
    EXPECT_TRUE(window.reported());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FrameLossRule,
    ::testing::Values(
        LossCase{"3+3+3 is not enough", {{3, 0}, {3, 0}, {3, 0}, {0, 0}, {0, 0}}, -1, {}, 0},
        LossCase{"three ticks with ten frames", {{3, 0}, {3, 0}, {4, 0}}, 2, {"the screen"}, 10},
        LossCase{"two lossy ticks never, however many", {{100, 0}, {0, 0}, {0, 100}, {0, 0}, {0, 0}, {0, 0}}, -1, {}, 0},
        LossCase{"both sources, in the totals' order", {{0, 5}, {5, 0}, {0, 1}}, 2, {"the screen", "webcam (A)"}, 11},
        // The camera's loss in tick 0 leaves the window at tick 5; only the screen is left.
        LossCase{"a tick that leaves the window drops its source",
                 {{0, 9}, {0, 0}, {0, 0}, {0, 0}, {1, 0}, {1, 0}, {8, 0}},
                 6,
                 {"the screen"},
                 10},
        LossCase{"first tick counts everything since the start", {{20, 0}, {1, 0}, {1, 0}}, 2, {"the screen"}, 22}));

TEST(FrameLossWindow, NewSourceAndResetForANewTake) {
  FrameLossWindow window;
  // A camera that joins later counts its whole total in its first tick.
  window.sample(Totals{{"the screen", 0}});
  window.sample(Totals{{"the screen", 0}, {"webcam 2 (B)", 4}});
  window.sample(Totals{{"the screen", 0}, {"webcam 2 (B)", 8}});
  auto r = window.sample(Totals{{"the screen", 0}, {"webcam 2 (B)", 12}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->sources, std::vector<std::string>{"webcam 2 (B)"});
  EXPECT_EQ(r->lost, 12);
  // Once per take.
  EXPECT_FALSE(window.sample(Totals{{"the screen", 100}}));
  window.reset();
  EXPECT_FALSE(window.reported());
  EXPECT_EQ(window.ticksHeld(), 0u);
  window.sample(Totals{{"the screen", 5}});
  window.sample(Totals{{"the screen", 10}});
  EXPECT_TRUE(window.sample(Totals{{"the screen", 15}}));
}

TEST(FrameLossWindow, HoldsAtMostFiveTicks) {
  FrameLossWindow window;
  for (int i = 0; i < 12; ++i) window.sample(Totals{{"the screen", 0}});
  EXPECT_EQ(window.ticksHeld(), 5u);
}

TEST(RepairBudget, ThreeRebuildsThenOneGiveUpUntilHealthy) {
  RepairBudget budget;
  EXPECT_FALSE(budget.takeGiveUp("webcam"));
  EXPECT_EQ(budget.nextAttempt("webcam"), 1);
  EXPECT_EQ(budget.nextAttempt("other"), 1);
  EXPECT_EQ(budget.nextAttempt("webcam"), 2);
  EXPECT_FALSE(budget.takeGiveUp("webcam"));
  EXPECT_EQ(budget.nextAttempt("webcam"), 3);
  EXPECT_EQ(budget.nextAttempt("webcam"), 0);
  EXPECT_TRUE(budget.takeGiveUp("webcam"));
  EXPECT_FALSE(budget.takeGiveUp("webcam"));
  EXPECT_EQ(budget.attempts("other"), 1);
  budget.healthy("webcam");
  EXPECT_EQ(budget.attempts("webcam"), 0);
  EXPECT_EQ(budget.nextAttempt("webcam"), 1);
  EXPECT_EQ(budget.keys(), (std::vector<std::string>{"other", "webcam"}));
}

}  // namespace
}  // namespace trovix
