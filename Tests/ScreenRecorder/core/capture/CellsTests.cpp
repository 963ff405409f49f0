#include <gtest/gtest.h>

#include <memory>

#include "ManualClock.h"
#include "ScreenRecorder/core/capture/ActivityStamp.h"
#include "ScreenRecorder/core/capture/DeliveredFrameSize.h"
#include "ScreenRecorder/core/capture/DropCounter.h"
#include "ScreenRecorder/core/capture/DropTimeline.h"
#include "ScreenRecorder/core/capture/LastFrameTime.h"
#include "ScreenRecorder/core/capture/Sink.h"

using namespace trovix;

namespace {
const MediaTime kStart = MediaTime::fromNanos(5'000'000'000);
MediaTime at(double secondsAfterStart) { return kStart + MediaTime::fromSeconds(secondsAfterStart, 1'000'000'000); }
}  // namespace

TEST(DropTimeline, KeepsTheFirst512LossesInSecondsFromTheStart) {
  DropTimeline t;
  t.record(at(1));  // before any begin: ignored
  t.begin(kStart);
  for (int i = 0; i < 600; ++i) t.record(at(0.01 * i));
  t.record(MediaTime::invalid());
  t.record(MediaTime::positiveInfinity());
  auto times = t.take();
  ASSERT_EQ(times.size(), 512u);
  EXPECT_DOUBLE_EQ(times.front(), 0.0);
  EXPECT_NEAR(times[511], 5.11, 1e-9);
  for (size_t i = 1; i < times.size(); ++i) EXPECT_LT(times[i - 1], times[i]);

  // After take, records are ignored until the next begin.
  t.record(at(2));
  EXPECT_TRUE(t.take().empty());
  t.begin(kStart);
  t.record(at(-0.5));
  t.record(at(2.25));
  EXPECT_EQ(t.take(), (std::vector<double>{-0.5, 2.25}));
}

TEST(LastFrameTime, KeepsOnlyNumericTimesAndTakingEmptiesIt) {
  LastFrameTime last;
  EXPECT_FALSE(last.take());
  last.set(MediaTime(3, 30));
  for (auto bad : {MediaTime::invalid(), MediaTime::positiveInfinity(), MediaTime::indefinite()}) last.set(bad);
  EXPECT_EQ(last.take(), MediaTime(3, 30));
  EXPECT_FALSE(last.take());
}

TEST(DropCounter, TakeReturnsTheCountAndLeavesZero) {
  DropCounter c;
  c.add();
  c.add(4);
  EXPECT_EQ(c.count(), 5);
  EXPECT_EQ(c.take(), 5);
  c.add();  // arrives just after the take: counts towards the next read
  EXPECT_EQ(c.take(), 1);
  EXPECT_EQ(c.count(), 0);
  c.add(INT64_MAX);
  c.add(2);  // saturates instead of wrapping negative
  EXPECT_EQ(c.count(), INT64_MAX);
}

TEST(DeliveredFrameSize, NeedsBothSidesToBeASize) {
  struct Case {
    int64_t w, h;
    std::optional<FrameSize> size;
  };
  const Case cases[] = {{0, 0, std::nullopt}, {1280, 0, std::nullopt}, {0, 720, std::nullopt},
                        {-4, 720, std::nullopt}, {1, 1, FrameSize{1, 1}}, {1280, 720, FrameSize{1280, 720}}};
  DeliveredFrameSize cell;
  EXPECT_FALSE(cell.size());
  for (const auto& c : cases) {
    cell.store(c.w, c.h);
    EXPECT_EQ(cell.size(), c.size) << c.w << "x" << c.h;
  }
  cell.reset();
  EXPECT_FALSE(cell.size());
}

TEST(ActivityStamp, StampsTheAbsoluteClock) {
  captest::ScopedManualClock clock;
  ActivityStamp stamp;
  const double created = stamp.last();
  EXPECT_DOUBLE_EQ(created, clock->absoluteSeconds());
  clock->advance(2.5);
  EXPECT_DOUBLE_EQ(stamp.last(), created);
  stamp.stamp();
  EXPECT_NEAR(stamp.last() - created, 2.5, 1e-9);
}

TEST(Sink, ReadersKeepTheirOwnReference) {
  Sink<std::shared_ptr<int>> sink;
  EXPECT_FALSE(sink.read());
  auto first = std::make_shared<int>(1);
  std::weak_ptr<int> watch = first;
  sink.put(std::move(first));
  auto held = sink.read();
  ASSERT_TRUE(held);
  sink.put(std::make_shared<int>(2));
  EXPECT_EQ(**held, 1);  // the reader still works with what it read
  EXPECT_EQ(**sink.read(), 2);
  held.reset();
  EXPECT_TRUE(watch.expired());  // released once the sink and the reader let go
  sink.clear();
  EXPECT_FALSE(sink.read());
}
