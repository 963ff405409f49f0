#include <gtest/gtest.h>

#include <cmath>

#include "FakeCamera.h"
#include "ManualClock.h"
#include "RecordingFrameSink.h"
#include "ScreenRecorder/core/capture/CameraWriteQueue.h"
#include "ScreenRecorder/core/capture/ExtraCameraTap.h"

using namespace trovix;
using captest::FrameMaker;
using captest::RecordingFrameSink;

namespace {

constexpr int64_t kStartNanos = 4'000'000'000'000;
const MediaTime kStart = MediaTime::fromNanos(kStartNanos);

class CameraWriteQueueTest : public ::testing::Test {
 protected:
  void begin(int32_t rate) {
    rate_ = rate;
    queue.begin(kStart, rate);
  }
  MediaTime beatTime(double beats) const {
    return kStart + MediaTime::fromSeconds(beats / rate_, 1'000'000'000);
  }
  // A frame captured at `beats` that arrives `lateMs` later.
  CameraWriteQueue::Result submitAt(double beats, double lateMs = 1) {
    const MediaTime pts = beatTime(beats);
    clock->setNanos(pts.nanos() + int64_t(lateMs * 1e6));
    return queue.submit(frames.make(pts), *sink);
  }
  std::vector<int64_t> writtenSlots(double phaseBeats = 0) const {
    std::vector<int64_t> out;
    for (auto& s : sink->written()) {
      EXPECT_EQ(s->duration, MediaTime(1, rate_));
      out.push_back(std::llround((s->presentationTime - kStart).seconds() * rate_ - phaseBeats));
    }
    return out;
  }
  std::vector<int> writtenFrames() const { return frames.idsOf(sink->written()); }

  captest::ScopedManualClock clock{kStartNanos};
  CameraWriteQueue queue;
  std::shared_ptr<RecordingFrameSink> sink = std::make_shared<RecordingFrameSink>();
  FrameMaker frames;
  int32_t rate_ = 30;
};

}  // namespace

TEST_F(CameraWriteQueueTest, JitteredCameraAtTheGridRateGetsConsecutiveSlots) {
  begin(30);
  const double jitter[] = {0, 0.5, -0.5, 0.3, -0.45, 0.5, 0.1, -0.5, 0.49, -0.2};
  for (int k = 0; k < 300; ++k) submitAt(k + jitter[k % 10]);
  auto got = writtenSlots();
  ASSERT_EQ(got.size(), 300u);
  for (int k = 0; k < 300; ++k) ASSERT_EQ(got[size_t(k)], k);
  auto c = queue.counters();
  EXPECT_EQ(c.leftOut, 0);
  EXPECT_EQ(c.repeated, 0);
  EXPECT_EQ(c.dropped, 0);
}

TEST_F(CameraWriteQueueTest, SixtyFramesOnAThirtyBeatLeaveEverySecondOneOut) {
  begin(30);
  long written = 0;
  for (int k = 0; k < 60; ++k) written += submitAt(k * 0.5).written;
  // Frames 0, 1, 3, 5, …, 59 take slots 0 … 30; frames 2, 4, …, 58 lie at d = −1.
  EXPECT_EQ(written, 31);
  EXPECT_EQ(queue.counters().leftOut, 29);
  auto got = writtenSlots();
  ASSERT_EQ(got.size(), 31u);
  for (int s = 0; s <= 30; ++s) ASSERT_EQ(got[size_t(s)], s);
  // Frames 0, 1, 3, 5, …: the second lies at d = −0.5 and takes slot 1.
  auto ids = writtenFrames();
  EXPECT_EQ(ids[0], 0);
  EXPECT_EQ(ids[1], 1);
  EXPECT_EQ(ids[2], 3);
}

TEST_F(CameraWriteQueueTest, SkippedFramesAreRepeatedOnePerAppendWhileTheInputIsReady) {
  begin(30);
  submitAt(0);
  submitAt(1);
  submitAt(4);  // two frames missing: d ≈ 2
  EXPECT_EQ(writtenSlots(), (std::vector<int64_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(writtenFrames(), (std::vector<int>{0, 1, 1, 1, 2}));
  EXPECT_EQ(queue.counters().repeated, 2);

  // With the input ready for one sample at a time the gap fills over passes.
  sink = std::make_shared<RecordingFrameSink>();
  frames = FrameMaker();
  begin(30);
  submitAt(0);
  submitAt(1);
  sink->readyBudget = 1;
  auto r = submitAt(4);
  EXPECT_EQ(r.written, 0);
  EXPECT_EQ(writtenSlots(), (std::vector<int64_t>{0, 1, 2}));
  EXPECT_EQ(queue.counters().waiting, 1u);
  sink->ready = true;
  r = submitAt(5);
  EXPECT_EQ(r.written, 2);
  EXPECT_EQ(writtenSlots(), (std::vector<int64_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(queue.counters().waited, 1);  // the frame for slot 5 found one waiting
}

TEST_F(CameraWriteQueueTest, AFullQueueLosesItsOldestFrameAndCalmsTheNextGap) {
  begin(30);
  submitAt(0);
  sink->ready = false;
  for (int k = 1; k <= 8; ++k) submitAt(k);
  EXPECT_EQ(queue.counters().waiting, 8u);
  auto r = submitAt(9);
  EXPECT_EQ(r, (CameraWriteQueue::Result{0, 1}));
  auto c = queue.counters();
  EXPECT_EQ(c.waiting, 8u);
  EXPECT_EQ(c.dropped, 1);
  EXPECT_EQ(c.mostWaiting, 8);

  sink->ready = true;
  r = submitAt(10);  // the queue is full again: slot 2 goes too, then 3 … 10 are written
  EXPECT_EQ(r, (CameraWriteQueue::Result{8, 1}));
  EXPECT_EQ(queue.counters().dropped, 2);
  EXPECT_EQ(queue.counters().skipped, 2);  // the lost frames' slots stay empty
  EXPECT_EQ(queue.counters().repeated, 0);
  EXPECT_EQ(writtenSlots(), (std::vector<int64_t>{0, 3, 4, 5, 6, 7, 8, 9, 10}));

  // Within calmSlots (15) of the loss at slot 10 gaps are skipped; after it, filled.
  submitAt(13);
  EXPECT_EQ(queue.counters().skipped, 4);
  submitAt(25);  // 25 − 10 ≥ 15: slots 14 … 24 are filled
  EXPECT_EQ(queue.counters().repeated, 11);
  EXPECT_EQ(queue.counters().skipped, 4);
}

TEST_F(CameraWriteQueueTest, FirstFrameFixesThePhaseOfTheGrid) {
  begin(30);
  EXPECT_EQ(submitAt(-0.1).written, 0);  // before the start: left out
  submitAt(2.4);
  auto c = queue.counters();
  ASSERT_TRUE(c.phase);
  EXPECT_DOUBLE_EQ(*c.phase, 8.0 / 600);  // 0.4 beat = 13.33 ms, a multiple of 1/600 s
  EXPECT_EQ(c.leftOut, 1);
  auto w = sink->written();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0]->presentationTime, kStart + MediaTime(8, 600) + MediaTime(2, 30));
  EXPECT_FALSE(w[0]->decodeTime.isValid());
  auto timeless = frames.make(kStart);
  timeless->presentationTime = MediaTime::invalid();
  queue.submit(timeless, *sink);
  EXPECT_EQ(queue.counters().leftOut, 2);
  EXPECT_EQ(queue.counters().frames, 3);
}

TEST_F(CameraWriteQueueTest, BeginSetsRateAndCalmWindow) {
  struct Case {
    int32_t given, rate;
    int64_t calm;
  };
  for (auto c : {Case{0, 1, 1}, Case{-5, 1, 1}, Case{3, 3, 1}, Case{4, 4, 2}, Case{25, 25, 12}, Case{30, 30, 15}}) {
    queue.begin(kStart, c.given);
    EXPECT_EQ(queue.counters().rate, c.rate) << c.given;
    EXPECT_EQ(queue.counters().calmSlots, c.calm) << c.given;
  }
}

TEST_F(CameraWriteQueueTest, FlushWritesWhatWaitsOrDropsItAfterHalfASecond) {
  begin(30);
  sink->ready = false;
  for (int k = 0; k < 5; ++k) submitAt(k);
  sink->ready = true;
  auto r = queue.flush(*sink);
  EXPECT_EQ(r, (CameraWriteQueue::Result{5, 0}));

  begin(30);
  sink->ready = false;
  for (int k = 0; k < 5; ++k) submitAt(k);
  const double before = clock->absoluteSeconds();
  r = queue.flush(*sink);
  EXPECT_EQ(r, (CameraWriteQueue::Result{0, 5}));
  EXPECT_NEAR(clock->absoluteSeconds() - before, 0.5, 0.0021);
  EXPECT_EQ(queue.counters().dropped, 5);
  EXPECT_EQ(queue.counters().waiting, 0u);
}

TEST_F(CameraWriteQueueTest, DiscardForgetsWaitingFramesAndKeepsCounters) {
  begin(30);
  sink->ready = false;
  for (int k = 0; k < 3; ++k) submitAt(k);
  queue.discard();
  sink->ready = true;
  EXPECT_EQ(queue.flush(*sink), (CameraWriteQueue::Result{0, 0}));
  EXPECT_EQ(queue.counters().frames, 3);
  EXPECT_TRUE(sink->written().empty());
}

TEST_F(CameraWriteQueueTest, SummaryLine) {
  EXPECT_EQ(queue.summary(), "no frames");
  begin(30);
  for (int k = 0; k < 10; ++k) submitAt(k, 5);
  EXPECT_EQ(queue.summary(),
            "0 lost \u00B7 0 waited, up to 1 at once \u00B7 0 arrived bunched \u00B7 arriving 0ms after capture, 0ms at "
            "worst \u00B7 on a 30 fps beat: 0 repeated, 0 left out, 0 skipped while the writer was behind");

  begin(25);
  sink->ready = false;
  submitAt(0, 45);
  submitAt(1, 45);
  submitAt(1.2, 3000);  // left out; arrives 3 s late
  // Two frames at the same instant: the second arrived bunched.
  clock->setNanos(clock->hostNanos());
  queue.submit(frames.make(beatTime(2)), *sink);
  const auto line = queue.summary();
  EXPECT_EQ(line,
            "0 lost \u00B7 3 waited, up to 3 at once \u00B7 1 arrived bunched \u00B7 arriving 40ms after capture, "
            "1000ms at worst \u00B7 on a 25 fps beat: 0 repeated, 1 left out, 0 skipped while the writer was behind");
}

TEST(CameraBeat, FollowsTheCappedOrActiveFrameDuration) {
  auto range = [](double lo, double hi) { return FrameRateRange::between(lo, hi); };
  auto cam = [&](std::vector<FrameRateRange> ranges, MediaTime active) {
    auto c = std::make_shared<captest::FakeCamera>("Cam", std::vector<CaptureFormat>{
                                                             CaptureFormat::video(1920, 1080, PixelFormat::NV12, ranges)});
    c->drift(c->formats().front(), active);
    return c;
  };
  struct Case {
    const char* what;
    std::shared_ptr<CaptureDevice> device;
    std::optional<double> cap;
    int32_t beat;
  };
  const Case cases[] = {
      {"no camera", nullptr, 30.0, 30},
      {"29.97 fps", cam({range(1, 30)}, MediaTime(1001, 30000)), std::nullopt, 30},
      {"300 fps", cam({range(1, 300)}, MediaTime(1, 300)), std::nullopt, 240},
      {"no duration", cam({range(1, 30)}, MediaTime::invalid()), std::nullopt, 30},
      {"zero duration", cam({range(1, 30)}, MediaTime(0, 30)), std::nullopt, 30},
      {"capped to its 30 fps range", cam({range(1, 30), range(1, 60)}, MediaTime(1, 60)), 30.0, 30},
      {"capped inside one wide range", cam({range(1, 60)}, MediaTime(1, 60)), 24.0, 24},
      {"cap above the format: active duration", cam({range(1, 30)}, MediaTime(1, 15)), 60.0, 15},
  };
  for (const auto& c : cases) EXPECT_EQ(CameraWriteQueue::beat(c.device.get(), c.cap), c.beat) << c.what;
}

TEST(ExtraCameraTap, CountsWrittenFramesOnlyWhileATakeHoldsItsInput) {
  captest::ScopedManualClock clock{kStartNanos};
  ExtraCameraTap tap(nullptr);
  auto sink = std::make_shared<RecordingFrameSink>();
  FrameMaker frames;
  auto at = [&](int k) { return kStart + MediaTime(k, 30); };
  tap.deliver(frames.make(at(0)));  // preview only
  EXPECT_EQ(tap.frameSize.size(), (FrameSize{16, 16}));
  EXPECT_EQ(tap.writeQueue.counters().frames, 0);

  tap.writeQueue.begin(kStart, 30);
  tap.picture.begin(kStart);
  tap.setInput(sink);
  for (int k = 1; k <= 5; ++k) tap.deliver(frames.make(at(k)));
  auto noPixels = frames.make(at(6));
  noPixels->pixelBuffer.reset();
  tap.deliver(noPixels);
  tap.setInput(nullptr);
  tap.deliver(frames.make(at(7)));
  EXPECT_EQ(tap.frames.count(), 5);
  EXPECT_EQ(tap.drops.count(), 0);
  EXPECT_EQ(sink->written().size(), 5u);
  EXPECT_FALSE(tap.picture.stall(at(6)));  // the watch saw the frames
}
