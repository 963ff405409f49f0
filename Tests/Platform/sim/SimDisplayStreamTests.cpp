#include <cmath>
#include <set>

#include "Platform/sim/SimPattern.h"
#include "SimTestSupport.h"

namespace trovix::simtest {
namespace {

struct Frame {
  int64_t pts;
  int64_t arrivedAt;
  std::optional<ScreenFrameStatus> status;
  bool hasPixels;
  std::optional<uint32_t> counter;
  bool white;
};

class SimDisplayStream : public SimVirtualTest {
 protected:
  std::shared_ptr<Stream> startStream(int32_t rate, int32_t w = 320, int32_t h = 180,
                                      uint32_t pixelFormat = PixelFormat::BGRA) {
    auto c = content();
    EXPECT_FALSE(c.displays.empty());
    StreamConfiguration cfg;
    cfg.width = w;
    cfg.height = h;
    cfg.minimumFrameInterval = MediaTime(1, rate);
    cfg.pixelFormat = pixelFormat;
    auto stream = sim->screen().makeStream(ContentFilter::displayExcluding(c.displays[0], {}, {}), cfg);
    queue = SerialQueue::create("test.videoOutput");
    EXPECT_TRUE(stream->addOutput(
        [this](const Ref<SampleBuffer>& b) {
          Frame f{b->presentationTime.nanos(), Clocks::hostNanos(), b->frameStatus, bool(b->pixelBuffer),
                  std::nullopt, false};
          if (b->pixelBuffer) {
            f.counter = SimPattern::readCounter(*b->pixelBuffer);
            f.white = SimPattern::isWhite(*b->pixelBuffer);
            EXPECT_EQ(b->pixelBuffer->width(), b->format.video.width);
          }
          frames.push_back(f);
        },
        queue, nullptr));
    streamStart = vt->now();
    stream->startCapture([this](std::optional<PlatformError> e) { startError = e; startCompleted = true; });
    vt->runUntilIdle();
    EXPECT_TRUE(startCompleted);
    return stream;
  }
  // Frame k of a stream started at `streamStart`: one interval after the start.
  int64_t gridTime(int64_t k, int32_t rate) const {
    return streamStart + int64_t(std::llround((double(k) + 1) * 1e9 / rate));
  }

  std::shared_ptr<SerialQueue> queue;
  std::vector<Frame> frames;
  std::optional<PlatformError> startError;
  bool startCompleted = false;
  int64_t streamStart = 0;
};

TEST_F(SimDisplayStream, FramesArriveOnTheFrameGridOfTheHostClockWithDistinctCounters) {
  for (int32_t rate : {24, 30, 60}) {
    SCOPED_TRACE(rate);
    frames.clear();
    auto stream = startStream(rate);
    ASSERT_FALSE(startError);
    vt->advanceBy(1s);
    ASSERT_EQ(frames.size(), size_t(rate));
    for (size_t k = 0; k < frames.size(); ++k) {
      EXPECT_EQ(frames[k].pts, gridTime(int64_t(k), rate)) << k;
      EXPECT_EQ(frames[k].arrivedAt, frames[k].pts) << "delivered at its instant";
      EXPECT_EQ(frames[k].status, ScreenFrameStatus::Complete);
      ASSERT_TRUE(frames[k].counter) << k;
      EXPECT_EQ(*frames[k].counter, k);
    }
    bool stopped = false;
    stream->stopCapture([&](auto e) { stopped = !e; });
    vt->advanceBy(200ms);
    EXPECT_TRUE(stopped);
    EXPECT_EQ(frames.size(), size_t(rate)) << "nothing after the stop";
  }
}

TEST_F(SimDisplayStream, MarkedInstantsGiveExactlyOneWhiteFrame) {
  // One on the grid (frame 9's own instant), one between grid points (the
  // frame after it shows the flash).
  int64_t onGrid = t0 + int64_t(std::llround(10 * 1e9 / 30));
  int64_t between = t0 + 500'000'000 + 10'000'000;  // 0.51 s: frame 15 is at 0.5333 s
  sim->markWhiteFrame(SimIDs::kDisplayID, onGrid);
  sim->markWhiteFrame(SimIDs::kDisplayID, between);
  auto stream = startStream(30);
  vt->advanceBy(1s);
  ASSERT_EQ(frames.size(), 30u);
  std::vector<int64_t> whites;
  for (const auto& f : frames)
    if (f.white) whites.push_back(f.pts);
  ASSERT_EQ(whites.size(), 2u);
  EXPECT_EQ(whites[0], onGrid);
  EXPECT_EQ(whites[1], gridTime(15, 30));
  EXPECT_FALSE(frames[9].counter) << "a white frame carries no readable counter";
}

TEST_F(SimDisplayStream, StillScreenSendsIdleFramesWithoutPixels) {
  sim->setStill(SimIDs::kDisplayID, at(300ms), at(600ms));
  auto stream = startStream(30);
  vt->advanceBy(1s);
  ASSERT_EQ(frames.size(), 30u);
  uint32_t lastCounter = 0;
  int idle = 0;
  for (const auto& f : frames) {
    bool still = f.pts >= at(300ms) && f.pts < at(600ms);
    EXPECT_EQ(f.status, still ? ScreenFrameStatus::Idle : ScreenFrameStatus::Complete);
    EXPECT_EQ(f.hasPixels, !still);
    if (still) ++idle;
    if (f.counter) {
      EXPECT_TRUE(lastCounter == 0 || *f.counter == lastCounter + 1) << "complete frames count on";
      lastCounter = *f.counter;
    }
  }
  EXPECT_EQ(idle, 9);
}

TEST_F(SimDisplayStream, LateStartAndStallShiftAndGapTheFrames) {
  sim->setLateStart(SimPlatform::displayKey(SimIDs::kDisplayID), 250'000'000);
  sim->stall(SimPlatform::displayKey(SimIDs::kDisplayID), at(500ms), 200'000'000);
  auto stream = startStream(30);
  vt->advanceBy(1s);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.front().pts, streamStart + 250'000'000 + int64_t(std::llround(1e9 / 30)));
  int64_t biggestGap = 0;
  for (size_t i = 1; i < frames.size(); ++i) {
    EXPECT_FALSE(frames[i].pts >= at(500ms) && frames[i].pts < at(700ms)) << "frame inside the stall";
    biggestGap = std::max(biggestGap, frames[i].pts - frames[i - 1].pts);
  }
  EXPECT_GE(biggestGap, 200'000'000);
  EXPECT_LT(biggestGap, 200'000'000 + 2 * 33'333'334);
}

TEST_F(SimDisplayStream, PixelFormatsAndSizesFollowTheConfiguration) {
  for (uint32_t fmt : {PixelFormat::BGRA, PixelFormat::NV12, PixelFormat::NV12Full}) {
    frames.clear();
    auto stream = startStream(30, 642, 362, fmt);
    vt->advanceBy(100ms);
    ASSERT_EQ(frames.size(), 3u);
    for (size_t k = 0; k < frames.size(); ++k) EXPECT_EQ(frames[k].counter, std::optional<uint32_t>(uint32_t(k)));
    stream->stopCapture([](auto) {});
    vt->runUntilIdle();
  }
}

TEST_F(SimDisplayStream, DisplayRemovalStopsTheStreamWithAnErrorAndNotifies) {
  int screenChanges = 0;
  sim->capture().notifications().observe(DeviceNotification::Kind::ScreenParametersChanged,
                                         [&](const DeviceNotification&) { ++screenChanges; });
  auto stream = startStream(30);
  std::optional<PlatformError> stoppedWith;
  stream->setStoppedWithErrorHandler([&](const PlatformError& e) { stoppedWith = e; });
  vt->advanceBy(200ms);
  size_t before = frames.size();
  sim->removeDisplay(SimIDs::kDisplayID);
  vt->advanceBy(200ms);
  EXPECT_TRUE(stoppedWith.has_value());
  EXPECT_EQ(screenChanges, 1);
  EXPECT_EQ(frames.size(), before);
  EXPECT_TRUE(content().displays.empty());
  EXPECT_TRUE(sim->screen().screens().empty());
}

TEST_F(SimDisplayStream, ContentListsOnScreenWindowsWithTheirOwnersAndCanFail) {
  auto c = content();
  ASSERT_EQ(c.displays.size(), 1u);
  EXPECT_EQ(c.displays[0].displayID, SimIDs::kDisplayID);
  EXPECT_EQ(c.displays[0].width, 1512);
  EXPECT_EQ(c.displays[0].height, 982);
  ASSERT_EQ(c.windows.size(), 2u) << "the off-screen window is left out";
  ASSERT_TRUE(c.windows[0].owningApplication);
  EXPECT_EQ(c.windows[0].owningApplication->processID, int32_t(getpid()));
  EXPECT_EQ(c.windows[0].title, "TROVIX Recorder");

  sim->failContentQueries(PlatformError{"test", 1, "Screen recording is not allowed."});
  std::optional<ScreenCaptureService::ContentResult> r;
  sim->screen().currentContent({false, true}, [&](auto result) { r = std::move(result); });
  EXPECT_FALSE(r) << "completions never run on the caller's stack";
  vt->runUntilIdle();
  ASSERT_TRUE(r && std::holds_alternative<PlatformError>(*r));
  EXPECT_EQ(std::get<PlatformError>(*r).description, "Screen recording is not allowed.");
}

TEST_F(SimDisplayStream, ScreensCarryScaleNameAndBottomUpFrame) {
  SimDisplaySpec second;
  second.displayID = 7;
  second.widthPoints = 1920;
  second.heightPoints = 1080;
  second.originX = 1512;
  second.originY = 0;
  second.scale = 1;
  second.name = "External";
  second.hasScreen = false;
  sim->addDisplay(second);
  auto screens = sim->screen().screens();
  ASSERT_EQ(screens.size(), 1u) << "a display no screen describes has no screen";
  EXPECT_EQ(screens[0].screenNumber, std::optional<uint32_t>(SimIDs::kDisplayID));
  EXPECT_EQ(screens[0].backingScaleFactor, 2.0);
  EXPECT_EQ(screens[0].localizedName, "Built-in Display");
  EXPECT_EQ(screens[0].frame, (Rect{0, 0, 1512, 982}));
  EXPECT_EQ(content().displays.size(), 2u);
}

TEST_F(SimDisplayStream, WindowStreamsCaptureTheWindowsPattern) {
  auto c = content();
  StreamConfiguration cfg;
  cfg.width = 200;
  cfg.height = 300;
  cfg.minimumFrameInterval = MediaTime(1, 30);
  auto stream = sim->screen().makeStream(ContentFilter::desktopIndependentWindow(c.windows[1]), cfg);
  auto q = SerialQueue::create("test.window");
  std::vector<Ref<SampleBuffer>> got;
  ASSERT_TRUE(stream->addOutput([&](const Ref<SampleBuffer>& b) { got.push_back(b); }, q, nullptr));
  PlatformError err;
  EXPECT_FALSE(stream->addOutput([](const Ref<SampleBuffer>&) {}, q, &err)) << "one output per stream";
  stream->startCapture([](auto) {});
  vt->advanceBy(100ms);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0]->pixelBuffer->width(), 200);
  EXPECT_EQ(got[0]->pixelBuffer->height(), 300);
}

}  // namespace
}  // namespace trovix::simtest

namespace trovix::simtest {
namespace {

class SimDisplayJitter : public SimDisplayStream {};

TEST_F(SimDisplayJitter, JitteredFramesAreStampedBeforeTheirDeliveryRepeatably) {
  std::vector<int64_t> firstRun;
  for (int run = 0; run < 2; ++run) {
    frames.clear();
    sim->setJitter(SimPlatform::displayKey(SimIDs::kDisplayID), 5'000'000);
    auto stream = startStream(30);
    vt->advanceBy(1s);
    stream->stopCapture([](auto) {});
    vt->runUntilIdle();
    ASSERT_EQ(frames.size(), 30u);
    std::vector<int64_t> offsets;
    for (const auto& f : frames) {
      int64_t early = f.arrivedAt - f.pts;
      EXPECT_GE(early, 0);
      EXPECT_LE(early, 5'000'000);
      offsets.push_back(early);
    }
    EXPECT_GT(std::set<int64_t>(offsets.begin(), offsets.end()).size(), 20u) << "the offsets vary";
    if (run == 0) firstRun = offsets;
    else EXPECT_EQ(offsets, firstRun) << "and repeat from run to run";
  }
}

}  // namespace
}  // namespace trovix::simtest
