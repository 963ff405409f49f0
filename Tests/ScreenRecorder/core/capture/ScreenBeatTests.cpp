#include <gtest/gtest.h>

#include <cmath>

#include "ManualClock.h"
#include "RecordingFrameSink.h"
#include "ScreenRecorder/core/capture/DropCounter.h"
#include "ScreenRecorder/core/capture/DropTimeline.h"
#include "ScreenRecorder/core/capture/LastFrameTime.h"
#include "ScreenRecorder/core/capture/ScreenBeat.h"
#include "ScreenRecorder/core/capture/ScreenFrameFilter.h"

using namespace trovix;
using captest::FrameMaker;
using captest::RecordingFrameSink;

namespace {

constexpr int64_t kStartNanos = 3'000'000'000'000;
const MediaTime kStart = MediaTime::fromNanos(kStartNanos);

MediaTime after(double seconds) { return kStart + MediaTime::fromSeconds(seconds, 1'000'000'000); }

// One take of the pacer with the cells the recorder wires into it.
class ScreenBeatTest : public ::testing::Test {
 protected:
  void begin(int32_t rate) {
    rate_ = rate;
    drops.take();
    timeline.begin(kStart);
    beat->begin(
        kStart, rate, sink, nullptr, [this](const MediaTime& t) { lastFrameTime.set(t); },
        [this](const MediaTime& t) {
          drops.add();
          timeline.record(t);
          lostTimes.push_back(t);
        },
        [this] { return std::string(status); });
    Log::clearMemory();
  }
  // Time of a position on the grid (slots counted from the start plus phase).
  MediaTime gridTime(double slots, double phase = 0) const { return after(phase + slots / rate_); }
  void clockAtSlot(double at, double phase = 0) {
    clock->setNanos(kStartNanos + int64_t(std::llround((phase + at / rate_) * 1e9)));
  }
  void frameAtSlot(double at, double phase = 0) { beat->frame(frames.make(gridTime(at, phase))); }
  // Slots of the written samples, read back from their times.
  std::vector<int64_t> writtenSlots(double phase = 0) const {
    std::vector<int64_t> out;
    for (auto& s : sink->written()) out.push_back(std::llround(((s->presentationTime - kStart).seconds() - phase) * rate_));
    return out;
  }
  std::vector<int> writtenFrames() const { return frames.idsOf(sink->written()); }

  captest::ScopedManualClock clock{kStartNanos};
  std::shared_ptr<ScreenBeat> beat = ScreenBeat::create();
  std::shared_ptr<RecordingFrameSink> sink = std::make_shared<RecordingFrameSink>();
  FrameMaker frames;
  DropCounter drops;
  DropTimeline timeline;
  LastFrameTime lastFrameTime;
  std::vector<MediaTime> lostTimes;
  const char* status = "writer status 1";
  int32_t rate_ = 30;
};

}  // namespace

TEST_F(ScreenBeatTest, FirstFrameFixesThePhaseAndTakesItsSlot) {
  begin(30);
  clock->setNanos(kStartNanos + 1'300'000'000);
  beat->frame(frames.make(after(1.2345)));
  auto c = beat->counters();
  ASSERT_TRUE(c.phase);
  EXPECT_DOUBLE_EQ(*c.phase, 1.0 / 600);
  EXPECT_EQ(c.lastSlot, 37);
  auto w = sink->written();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0]->presentationTime, kStart + MediaTime(1, 600) + MediaTime(37, 30));
  EXPECT_NEAR((w[0]->presentationTime - kStart).seconds(), 1.235, 1e-9);
  EXPECT_EQ(w[0]->duration, MediaTime(1, 30));
  EXPECT_FALSE(w[0]->decodeTime.isValid());
  auto end = lastFrameTime.take();
  ASSERT_TRUE(end);
  EXPECT_NEAR((*end - kStart).seconds(), 1.2683333333, 1e-9);
}

TEST_F(ScreenBeatTest, NextFrameTakesTheNextSlotWithinSixtyFiveHundredths) {
  struct Case {
    double laterMs;  // after the first frame at 1.2345 s
    std::vector<int64_t> expected;
    std::vector<int> frames;
    long leftOut;
  };
  const Case cases[] = {
      {10, {37}, {0}, 1},               // position 37.285: its slot is taken
      {40, {37, 38}, {0, 1}, 0},        // 38.185
      {50, {37, 38}, {0, 1}, 0},        // 38.485
      {60, {37, 38, 39}, {0, 0, 1}, 0}, // 38.785: one copy of the first frame at 38
  };
  for (const auto& c : cases) {
    sink = std::make_shared<RecordingFrameSink>();
    begin(30);
    clock->setNanos(kStartNanos + 1'300'000'000);
    beat->frame(frames.make(after(1.2345)));
    beat->frame(frames.make(after(1.2345 + c.laterMs / 1000)));
    frames = FrameMaker();
    EXPECT_EQ(writtenSlots(1.0 / 600), c.expected) << c.laterMs;
    EXPECT_EQ(beat->counters().leftOut, c.leftOut) << c.laterMs;
    auto totals = beat->finish(after(1.3));
    EXPECT_EQ(totals.leftOut, c.leftOut);
  }
}

TEST_F(ScreenBeatTest, WindowAroundTheNextFreeSlotIsSixtyFiveHundredthsWide) {
  struct Case {
    double position;  // of the second frame; the first took slot 10
    std::optional<int64_t> slot;
    long copies;
    long skipped;
  };
  const Case cases[] = {
      {10.34, std::nullopt, 0, 0}, {10.36, 11, 0, 0}, {11.0, 11, 0, 0}, {11.64, 11, 0, 0},
      {11.66, 12, 1, 0},           {14.4, 14, 3, 0},  {15.4, 15, 4, 0}, {15.6, 16, 0, 5},
  };
  for (const auto& c : cases) {
    sink = std::make_shared<RecordingFrameSink>();
    begin(30);
    clockAtSlot(20);
    frameAtSlot(10);
    frameAtSlot(c.position);
    auto got = writtenSlots();
    auto k = beat->counters();
    if (c.slot) {
      EXPECT_EQ(got.back(), *c.slot) << c.position;
      EXPECT_EQ(k.leftOut, 0) << c.position;
    } else {
      EXPECT_EQ(got, std::vector<int64_t>{10}) << c.position;
      EXPECT_EQ(k.leftOut, 1) << c.position;
    }
    EXPECT_EQ(k.repeated, c.copies) << c.position;
    EXPECT_EQ(k.skipped, c.skipped) << c.position;
    beat->cancel();
  }
}

TEST_F(ScreenBeatTest, GapsOfOneToFourSlotsAreCopiedAtThirtyAndBelowOnly) {
  struct Case {
    int32_t rate;
    int gap;  // empty slots between two frames
    long copies;
    long skipped;
  };
  const Case cases[] = {{30, 1, 1, 0}, {30, 4, 4, 0}, {30, 5, 0, 5}, {30, 9, 0, 9}, {24, 2, 2, 0},
                        {24, 6, 0, 6}, {60, 1, 0, 0}, {60, 3, 0, 0}, {60, 8, 0, 0}};
  for (const auto& c : cases) {
    sink = std::make_shared<RecordingFrameSink>();
    begin(c.rate);
    clockAtSlot(40);
    frameAtSlot(5);
    frameAtSlot(5 + c.gap + 1);
    auto k = beat->counters();
    EXPECT_EQ(k.repeated, c.copies) << c.rate << " fps, gap " << c.gap;
    EXPECT_EQ(k.skipped, c.skipped) << c.rate << " fps, gap " << c.gap;
    EXPECT_EQ(long(sink->written().size()), 2 + c.copies);
    EXPECT_EQ(writtenSlots().back(), 5 + c.gap + 1);
    beat->cancel();
  }
}

TEST_F(ScreenBeatTest, ALostFrameStartsAQuietWindowOfHalfASecond) {
  begin(30);
  clockAtSlot(5.2);
  frameAtSlot(5);  // written
  sink->ready = false;
  clockAtSlot(6.2);
  frameAtSlot(6);  // pending
  clockAtSlot(7.2);
  frameAtSlot(7);  // displaces the frame for slot 6: lost at slot 7
  EXPECT_EQ(drops.count(), 1);
  ASSERT_EQ(lostTimes.size(), 1u);
  EXPECT_EQ(lostTimes[0], gridTime(6));
  auto times = timeline.take();
  ASSERT_EQ(times.size(), 1u);
  EXPECT_NEAR(times[0], 6.0 / 30, 1e-9);

  sink->ready = true;
  clockAtSlot(10.5);
  beat->tick();      // writes the pending frame; the one-slot gap stays empty
  frameAtSlot(9);    // still quiet (10 − 7 < 15): the gap at 8 is skipped
  clockAtSlot(22.5);  // quiet window over (22 − 7 ≥ 15)
  frameAtSlot(11);   // gap at 10 is filled
  EXPECT_EQ(writtenSlots(), (std::vector<int64_t>{5, 7, 9, 10, 11}));
  EXPECT_EQ(writtenFrames(), (std::vector<int>{0, 2, 3, 3, 4}));
  auto k = beat->counters();
  EXPECT_EQ(k.skipped, 2);
  EXPECT_EQ(k.repeated, 1);
  EXPECT_EQ(k.lostThisSecond, 1);
  EXPECT_EQ(k.notReadyArrivals, 2);
}

TEST_F(ScreenBeatTest, StillPictureAtThirtyIsCarriedByCopiesThreeSlotsBehind) {
  begin(30);
  clockAtSlot(0.1);
  frameAtSlot(0);
  for (int k = 1; k <= 90; ++k) {
    clockAtSlot(k + 0.1);
    beat->tick();
  }
  auto lines = Log::memoryMessages("screen-beat");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0],
            "second 1: 1 arrived, 1 written, 27 repeats, 0 skipped, 0 lost, 0 refused; writer not ready at 0 arrivals "
            "and 0 of 30 ticks; 3 slots behind; pending none; writer status 1");
  for (int s : {1, 2})
    EXPECT_EQ(lines[size_t(s)], "second " + std::to_string(s + 1) +
                                    ": 0 arrived, 0 written, 30 repeats, 0 skipped, 0 lost, 0 refused; writer not ready "
                                    "at 0 arrivals and 0 of 30 ticks; 3 slots behind; pending none; writer status 1");
  auto got = writtenSlots();
  ASSERT_EQ(got.size(), 88u);
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], int64_t(i));
  auto entries = Log::memoryEntries();
  for (auto& e : entries) {
    if (e.category == "screen-beat") {
      EXPECT_EQ(e.level, Log::Level::Default);
    }
  }
}

TEST_F(ScreenBeatTest, PerSecondLineCountsWhatTheWriterRefusedAndWhatWaits) {
  begin(24);
  clockAtSlot(1.1);
  frameAtSlot(1);
  sink->ready = false;
  clockAtSlot(2.1);
  frameAtSlot(2);
  sink->ready = true;
  sink->refuse = true;
  status = "writer status 3 (disk full)";
  clockAtSlot(3.1);
  frameAtSlot(3);  // displaces the frame for slot 2, then the writer refuses it
  EXPECT_EQ(drops.count(), 2);
  sink->ready = false;
  for (int k = 4; k <= 27; ++k) {
    clockAtSlot(k + 0.1);
    beat->tick();
  }
  auto errors = Log::memoryMessages("screen-beat");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], "frame for slot 3 refused; writer status 3 (disk full)");
  EXPECT_EQ(errors[1],
            "second 1: 3 arrived, 1 written, 0 repeats, 1 skipped, 1 lost, 1 refused; writer not ready at 1 arrivals "
            "and 24 of 24 ticks; 26 slots behind; pending none; writer status 3 (disk full)");
  auto entries = Log::memoryEntries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].level, Log::Level::Error);
  EXPECT_EQ(entries[1].level, Log::Level::Default);
}

TEST_F(ScreenBeatTest, SixtyFramesPerSecondWritesTheStillPictureOnlyAtTheStop) {
  begin(60);
  clockAtSlot(0.1);
  frameAtSlot(0);
  for (int k = 1; k <= 119; ++k) {
    clockAtSlot(k + 0.1);
    beat->tick();
  }
  EXPECT_EQ(writtenSlots(), std::vector<int64_t>{0});
  auto totals = beat->finish(after(2.0));
  EXPECT_EQ(totals, (ScreenBeat::Totals{1, 0, 0}));
  EXPECT_EQ(writtenSlots(), (std::vector<int64_t>{0, 119}));
  EXPECT_EQ(writtenFrames(), (std::vector<int>{0, 0}));
}

TEST_F(ScreenBeatTest, FinishFlushesUpToTheLastSlotBeforeTheStop) {
  begin(30);
  const double phase = 1.0 / 600;
  clock->setNanos(kStartNanos + 1'300'000'000);
  beat->frame(frames.make(after(1.2345)));
  for (int s = 38; s <= 296; ++s) frameAtSlot(s, phase);
  clock->setNanos(kStartNanos + 10'000'000'000);
  auto totals = beat->finish(after(10.0));  // ceiling(299.95) − 1 = 299
  EXPECT_EQ(totals, (ScreenBeat::Totals{3, 0, 0}));
  auto got = writtenSlots(phase);
  EXPECT_EQ(got.back(), 299);
  EXPECT_EQ(got.size(), size_t(299 - 37 + 1));
  EXPECT_NEAR((*lastFrameTime.take() - kStart).seconds(), phase + 300.0 / 30, 1e-9);
  // Idle afterwards: frames are ignored without a count.
  frameAtSlot(300, phase);
  EXPECT_TRUE(beat->isIdle());
  EXPECT_EQ(beat->counters().leftOut, 0);
}

TEST_F(ScreenBeatTest, FinishWithoutAFrameWritesNothing) {
  begin(30);
  beat->frame(frames.make(kStart - MediaTime(1, 10)));  // before the start
  auto timeless = frames.make(kStart);
  timeless->presentationTime = MediaTime::invalid();
  beat->frame(timeless);
  for (int k = 0; k < 40; ++k) beat->tick();  // no phase: ticks do nothing
  EXPECT_EQ(beat->counters().ticks, 0);
  auto totals = beat->finish(after(5));
  EXPECT_EQ(totals, (ScreenBeat::Totals{0, 2, 0}));
  EXPECT_TRUE(sink->written().empty());
}

TEST_F(ScreenBeatTest, FinishGivesUpAfterOneSecondWithANeverReadyInput) {
  begin(30);
  sink->ready = false;
  clockAtSlot(3.1);
  frameAtSlot(3);
  const double before = clock->absoluteSeconds();
  auto totals = beat->finish(after(1.0));
  EXPECT_NEAR(clock->absoluteSeconds() - before, 1.0, 0.0021);
  EXPECT_GE(clock->sleeps.load(), 499);
  EXPECT_LE(clock->sleeps.load(), 501);
  ASSERT_EQ(lostTimes.size(), 1u);  // the pending frame is reported lost
  EXPECT_EQ(lostTimes[0], gridTime(3));
  EXPECT_EQ(totals, (ScreenBeat::Totals{0, 0, 0}));
  EXPECT_TRUE(sink->written().empty());
}

TEST_F(ScreenBeatTest, CancelAbandonsTheGridWithoutWriting) {
  begin(30);
  sink->ready = false;
  clockAtSlot(1.1);
  frameAtSlot(1);
  beat->cancel();
  sink->ready = true;
  beat->tick();
  frameAtSlot(2);
  EXPECT_TRUE(sink->written().empty());
  EXPECT_TRUE(lostTimes.empty());
  EXPECT_TRUE(beat->isIdle());
}

TEST_F(ScreenBeatTest, OnlyCompleteFramesWithAScreenWriterReachThePacer) {
  begin(30);
  Sink<std::shared_ptr<FrameSink>> videoSink;
  clockAtSlot(0.5);
  auto sendWith = [&](std::optional<ScreenFrameStatus> status, double slot) {
    auto f = frames.make(gridTime(slot));
    f->frameStatus = status;
    deliverScreenFrame(f, videoSink, *beat);
  };
  sendWith(ScreenFrameStatus::Complete, 0);  // no writer in the sink yet
  videoSink.put(sink);
  for (auto s : {ScreenFrameStatus::Idle, ScreenFrameStatus::Blank, ScreenFrameStatus::Suspended,
                 ScreenFrameStatus::Started, ScreenFrameStatus::Stopped})
    sendWith(s, 1);
  sendWith(std::nullopt, 1);
  deliverScreenFrame(Ref<SampleBuffer>(), videoSink, *beat);
  EXPECT_EQ(beat->counters().arrivedThisSecond, 0);
  sendWith(ScreenFrameStatus::Complete, 2);
  EXPECT_EQ(beat->counters().arrivedThisSecond, 1);
  EXPECT_EQ(writtenSlots(), std::vector<int64_t>{2});
}
