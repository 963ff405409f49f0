#include <gtest/gtest.h>

#include "ScreenRecorder/monitoring/InputStallWatch.h"

namespace trovix {
namespace {

using Action = InputStallWatch::Action;

InputReading idle(double stall, uint64_t buffers = 0) { return {true, stall, buffers, false}; }
InputReading recording(double stall, uint64_t buffers = 0) { return {true, stall, buffers, true}; }

struct StallCase {
  double seconds;
  bool stall;
};

class StallBoundary : public ::testing::TestWithParam<StallCase> {};

TEST_P(StallBoundary, OnlyMoreThanFourSecondsIsAStall) {
  InputStallWatch watch;
  const auto d = watch.check(idle(GetParam().seconds));
  EXPECT_EQ(d.action == Action::rebuild, GetParam().stall);
  EXPECT_EQ(watch.attempts(), GetParam().stall ? 1 : 0);
}

// Readings as the absolute clock gives them: 4 s measured between two large
// clock values is not exactly 4.0 in binary.
INSTANTIATE_TEST_SUITE_P(Seconds, StallBoundary,
                         ::testing::Values(StallCase{0, false}, StallCase{3.9, false}, StallCase{4.0, false},
                                           StallCase{(725'000'004.0 - 725'000'000.0), false},
                                           StallCase{(725'000'000.1 + 4.0) - 725'000'000.1, false},
                                           StallCase{4.000001, true}, StallCase{4.1, true}, StallCase{60, true}));

TEST(InputStallWatch, RebuildsThreeTimesThroughGracePeriodsThenStops) {
  InputStallWatch watch;
  // Silent from the start: no buffer ever counted.
  std::vector<int> attempts;
  for (int tick = 0; tick < 12; ++tick) {
    // Each rebuild restarts the clock: the next reading is short (grace), then long again.
    const double stall = tick % 3 == 0 ? 4.1 : 2.0;
    const auto d = watch.check(idle(stall));
    if (d.action == Action::rebuild) attempts.push_back(d.attempt);
    EXPECT_NE(d.action, Action::warnRecording);
  }
  EXPECT_EQ(attempts, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(watch.attempts(), 3);
}

TEST(InputStallWatch, DeliveryAfterARebuildStartsAgainFromAttemptOne) {
  InputStallWatch watch;
  ASSERT_EQ(watch.check(idle(4.1, 100)).attempt, 1);
  ASSERT_EQ(watch.check(idle(4.1, 100)).attempt, 2);
  // A buffer arrived after the second rebuild began.
  watch.check(idle(0.01, 101));
  EXPECT_EQ(watch.attempts(), 0);
  EXPECT_EQ(watch.check(idle(4.1, 101)).attempt, 1);
}

TEST(InputStallWatch, GracePeriodKeepsTheCount) {
  InputStallWatch watch;
  ASSERT_EQ(watch.check(idle(4.1, 50)).attempt, 1);
  watch.check(idle(1.0, 50));  // short only because the rebuild restarted the clock
  EXPECT_EQ(watch.attempts(), 1);
  EXPECT_EQ(watch.check(idle(4.1, 50)).attempt, 2);
}

TEST(InputStallWatch, NoSessionKeepsAttemptsAtZeroAndLeavesTheWarning) {
  InputStallWatch watch;
  ASSERT_EQ(watch.check(recording(5)).action, Action::warnRecording);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(watch.check({false, 100, 0, false}).action, Action::none);
    EXPECT_EQ(watch.attempts(), 0);
  }
  EXPECT_TRUE(watch.warnedWhileRecording());
  EXPECT_EQ(watch.check(idle(4.1)).attempt, 1);
}

TEST(InputStallWatch, DuringATakeOneSentencePerStallAndNoRebuild) {
  InputStallWatch watch;
  int warnings = 0;
  for (double stall : {4.1, 6.0, 8.0, 10.0}) {
    const auto d = watch.check(recording(stall));
    EXPECT_NE(d.action, Action::rebuild);
    warnings += d.action == Action::warnRecording;
  }
  EXPECT_EQ(warnings, 1);
  EXPECT_EQ(watch.attempts(), 0);
  // Healthy in between: the next stall is told again (even in a later take).
  watch.check(recording(0.5, 10));
  EXPECT_FALSE(watch.warnedWhileRecording());
  EXPECT_EQ(watch.check(recording(4.5, 10)).action, Action::warnRecording);
}

TEST(InputStallWatch, GivesUpOnlyWhenTheLastRebuildLeftNoSession) {
  EXPECT_TRUE(InputStallWatch::givesUp(false, 3));
  EXPECT_FALSE(InputStallWatch::givesUp(true, 3));
  EXPECT_FALSE(InputStallWatch::givesUp(false, 2));
}

}  // namespace
}  // namespace trovix
