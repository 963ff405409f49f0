#include <gtest/gtest.h>

#include "ScreenRecorder/monitoring/RelayStallWatch.h"

namespace trovix {
namespace {

using Action = RelayStallWatch::Action;

RelayIOCounters at(int64_t source, int64_t output, bool mismatch = false) { return {source, output, mismatch}; }

TEST(RelayStallWatch, FirstTickOnlySamplesWhateverTheCounters) {
  RelayStallWatch watch;
  const auto d = watch.check(at(0, 0, true), false);
  EXPECT_EQ(d.action, Action::none);
  EXPECT_FALSE(d.stalled);
  EXPECT_TRUE(watch.hasSample());
  EXPECT_EQ(watch.stalledChecks(), 0);
}

TEST(RelayStallWatch, StuckCountersAreActedOnAtTheSecondBadTick) {
  RelayStallWatch watch;
  watch.check(at(10, 10), false);  // sample
  auto first = watch.check(at(10, 10), false);
  EXPECT_EQ(first.action, Action::none);
  EXPECT_EQ(watch.stalledChecks(), 1);
  auto second = watch.check(at(10, 10), false);
  EXPECT_TRUE(second.stalled);
  EXPECT_EQ(second.action, Action::restart);
  EXPECT_EQ(second.attempt, 1);
  EXPECT_FALSE(second.sourceAdvanced);
  EXPECT_FALSE(second.outputAdvanced);
  EXPECT_EQ(watch.stalledChecks(), 0);
}

struct BadCase {
  const char* name;
  RelayIOCounters next;
  bool sourceAdvanced, outputAdvanced, mismatch;
};

class RelayBadTicks : public ::testing::TestWithParam<BadCase> {};

TEST_P(RelayBadTicks, AnyUnhealthyComparisonCounts) {
  const auto& c = GetParam();
  RelayStallWatch watch;
  watch.check(at(0, 0), false);
  watch.check(at(c.next.source, c.next.output, c.next.rateMismatch), false);
  const auto d = watch.check(at(c.next.source * 2, c.next.output * 2, c.next.rateMismatch), false);
  EXPECT_TRUE(d.stalled) << c.name;
  EXPECT_EQ(d.sourceAdvanced, c.sourceAdvanced) << c.name;
  EXPECT_EQ(d.outputAdvanced, c.outputAdvanced) << c.name;
  EXPECT_EQ(d.mismatch, c.mismatch) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, RelayBadTicks,
                         ::testing::Values(BadCase{"source stuck", at(0, 100), false, true, false},
                                           BadCase{"output stuck", at(100, 0), true, false, false},
                                           BadCase{"rates differ", at(100, 100, true), true, true, true}));

TEST(RelayStallWatch, RestartsThreeTimesEachAfterAFreshSample) {
  RelayStallWatch watch;
  std::vector<int> attempts;
  for (int round = 0; round < 5; ++round) {
    watch.check(at(1, 1), false);  // sample (fresh after each restart)
    watch.check(at(1, 1), false);
    const auto d = watch.check(at(1, 1), false);
    if (d.action == Action::restart) {
      attempts.push_back(d.attempt);
      watch.restarted();
      EXPECT_FALSE(watch.hasSample());
    }
  }
  EXPECT_EQ(attempts, (std::vector<int>{1, 2, 3}));
}

TEST(RelayStallWatch, DuringATakeOneSentenceAndNoRestart) {
  RelayStallWatch watch;
  watch.check(at(5, 5, true), true);
  int warnings = 0;
  for (int i = 0; i < 6; ++i) {
    const auto d = watch.check(at(5 + i, 5 + i, true), true);
    EXPECT_NE(d.action, Action::restart);
    warnings += d.action == Action::warnRecording;
  }
  EXPECT_EQ(warnings, 1);
  EXPECT_TRUE(watch.warnedWhileRecording());
  // Healthy again clears the warning.
  watch.check(at(100, 100), true);
  EXPECT_FALSE(watch.warnedWhileRecording());
}

TEST(RelayStallWatch, NoRelayForgetsTheSampleTheCountAndTheAttempts) {
  RelayStallWatch watch;
  watch.check(at(1, 1), false);
  watch.check(at(1, 1), false);
  ASSERT_EQ(watch.check(at(1, 1), false).attempt, 1);
  watch.check(at(1, 1), false);
  ASSERT_EQ(watch.stalledChecks(), 1);
  watch.check(std::nullopt, false);
  EXPECT_EQ(watch.attempts(), 0);
  EXPECT_EQ(watch.stalledChecks(), 0);
  EXPECT_FALSE(watch.hasSample());
}

TEST(RelayStallWatch, HealthyTickResetsAttempts) {
  RelayStallWatch watch;
  watch.check(at(1, 1), false);
  watch.check(at(1, 1), false);
  ASSERT_EQ(watch.check(at(1, 1), false).attempt, 1);
  watch.restarted();
  watch.check(at(2, 2), false);
  watch.check(at(3, 3), false);
  EXPECT_EQ(watch.attempts(), 0);
  EXPECT_TRUE(RelayStallWatch::givesUp(false, 3));
  EXPECT_FALSE(RelayStallWatch::givesUp(true, 3));
}

}  // namespace
}  // namespace trovix
