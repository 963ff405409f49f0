#include <cmath>

#include "Platform/sim/SimPattern.h"
#include "SimTestSupport.h"

namespace trovix::simtest {
namespace {

class SimCameraTest : public SimVirtualTest {
 protected:
  SimCatalogue catalogue() override {
    auto c = SimCatalogue::standard();
    // Small frames keep the test quick; the standard formats are checked below.
    c.cameras[0].formats = {
        CaptureFormat::video(384, 216, PixelFormat::NV12, {FrameRateRange::between(1, 30)}),
        CaptureFormat::video(192, 108, PixelFormat::NV12, {FrameRateRange::between(1, 60)}),
        CaptureFormat::video(128, 72, PixelFormat::NV12, {FrameRateRange::between(1, 30)}),
    };
    c.cameras[0].activeFormatIndex = 1;
    return c;
  }
  std::shared_ptr<CaptureDevice> camera() { return sim->capture().deviceWithUniqueID(SimIDs::kCameraUID); }
  // Frames whose presentation time lies in [from, until).
  static size_t framesIn(const std::vector<Delivery>& got, int64_t from, int64_t until) {
    return size_t(std::count_if(got.begin(), got.end(), [&](const Delivery& d) {
      int64_t t = d.buffer->presentationTime.nanos();
      return t >= from && t < until;
    }));
  }
};

TEST(SimCameraCatalogue, StandardCameraOffersRealisticFormats) {
  auto formats = SimCameraSpec::standardFormats();
  ASSERT_EQ(formats.size(), 3u);
  struct Row {
    int32_t w, h;
    double top;
  } rows[] = {{3840, 2160, 30}, {1920, 1080, 60}, {1280, 720, 30}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(formats[i].width, rows[i].w);
    EXPECT_EQ(formats[i].height, rows[i].h);
    EXPECT_EQ(formats[i].pixelFormat, PixelFormat::NV12);
    EXPECT_EQ(formats[i].topFrameRate(), rows[i].top);
    ASSERT_EQ(formats[i].videoSupportedFrameRateRanges.size(), 1u);
    EXPECT_EQ(formats[i].videoSupportedFrameRateRanges[0].minFrameDuration, MediaTime(1, int32_t(rows[i].top)));
    EXPECT_EQ(formats[i].videoSupportedFrameRateRanges[0].maxFrameDuration, MediaTime(1, 1));
  }
}

TEST(FrameRateRangeTest, DurationsAreExactForWholeAndNTSCRates) {
  struct Row {
    double rate;
    MediaTime duration;
  } rows[] = {{30, MediaTime(1, 30)},
              {60, MediaTime(1, 60)},
              {29.97002997002997, MediaTime(1001, 30000)},
              {59.94005994005994, MediaTime(1001, 60000)},
              {23.976023976023978, MediaTime(1001, 24000)},
              {12.5, MediaTime(80'000, 1'000'000)},
              {7.3, MediaTime(136'986, 1'000'000)}};
  for (auto row : rows) {
    EXPECT_EQ(FrameRateRange::between(1, row.rate).minFrameDuration, row.duration) << row.rate;
    EXPECT_EQ(FrameRateRange::between(row.rate, 60).maxFrameDuration, row.duration) << row.rate;
  }
  EXPECT_FALSE(FrameRateRange::between(0, 30).maxFrameDuration.isValid());
}

TEST_F(SimCameraTest, DeliversNV12FramesAtItsRateWithCountersAndAWhiteInstant) {
  sim->markWhiteFrame(SimIDs::kCameraUID, at(500ms));
  auto rig = SessionRig::video(sim->capture(), SimIDs::kCameraUID);
  rig.session->startRunning();
  vt->advanceBy(1s);
  auto& got = *rig.got;
  ASSERT_EQ(got.size(), 30u) << "30 fps out of the box";
  int whites = 0;
  for (size_t k = 0; k < got.size(); ++k) {
    const auto& b = *got[k].buffer;
    ASSERT_TRUE(b.pixelBuffer);
    EXPECT_EQ(b.pixelBuffer->pixelFormat(), PixelFormat::NV12);
    EXPECT_EQ(b.pixelBuffer->planeCount(), 2);
    EXPECT_EQ(b.pixelBuffer->width(), 192);
    EXPECT_EQ(b.presentationTime.nanos(), t0 + std::llround((double(k) + 1) * 1e9 / 30));
    EXPECT_EQ(b.duration, MediaTime(1, 30));
    if (SimPattern::isWhite(*b.pixelBuffer)) {
      ++whites;
      EXPECT_EQ(b.presentationTime.nanos(), at(500ms)) << "frame 14 is captured at 0.5 s";
    } else {
      EXPECT_EQ(SimPattern::readCounter(*b.pixelBuffer), std::optional<uint32_t>(uint32_t(k)));
    }
  }
  EXPECT_EQ(whites, 1);
}

TEST_F(SimCameraTest, ConfigurationNeedsTheLockAndChangesTheDeliveredRate) {
  auto cam = camera();
  EXPECT_FALSE(cam->setActiveVideoMinFrameDuration(MediaTime(1, 60))) << "not locked";
  auto rig = SessionRig::video(sim->capture(), SimIDs::kCameraUID);
  rig.session->startRunning();
  vt->advanceBy(1s);
  ASSERT_TRUE(cam->lockForConfiguration());
  EXPECT_FALSE(cam->setActiveVideoMinFrameDuration(MediaTime(1, 120))) << "outside every range";
  EXPECT_TRUE(cam->setActiveVideoMinFrameDuration(MediaTime(1, 60)));
  EXPECT_TRUE(cam->setActiveVideoMaxFrameDuration(MediaTime(1, 60)));
  cam->unlockForConfiguration();
  vt->advanceBy(1s);
  // One more frame at the old rate, then the new one takes over.
  EXPECT_NEAR(double(framesIn(*rig.got, at(1100ms), at(2s))), 54.0, 1.0);

  sim->setCameraRefusesLock(SimIDs::kCameraUID, true);
  PlatformError err;
  EXPECT_FALSE(cam->lockForConfiguration(&err));
  EXPECT_FALSE(err.description.empty());
}

TEST_F(SimCameraTest, DriftChangesTheRateByItselfAndTheCameraCanBePutBack) {
  sim->driftCameraRate(SimIDs::kCameraUID, at(1s), 60);
  auto rig = SessionRig::video(sim->capture(), SimIDs::kCameraUID);
  rig.session->startRunning();
  auto cam = camera();
  vt->advanceBy(1s);
  EXPECT_EQ(framesIn(*rig.got, t0, at(1s)), 29u);
  vt->advanceBy(1s);
  EXPECT_EQ(cam->activeVideoMinFrameDuration(), MediaTime(1, 60)) << "the camera left its rate by itself";
  EXPECT_EQ(framesIn(*rig.got, at(1100ms), at(2s)), 54u);
  // Putting it back works as for any configuration.
  ASSERT_TRUE(cam->lockForConfiguration());
  ASSERT_TRUE(cam->setActiveVideoMinFrameDuration(MediaTime(1, 30)));
  ASSERT_TRUE(cam->setActiveVideoMaxFrameDuration(MediaTime(1, 30)));
  cam->unlockForConfiguration();
  vt->advanceBy(1s);
  EXPECT_EQ(framesIn(*rig.got, at(2100ms), at(3s)), 27u);
}

TEST_F(SimCameraTest, FormatDriftChangesTheFrameSize) {
  sim->driftCameraFormat(SimIDs::kCameraUID, at(500ms), 2);
  auto rig = SessionRig::video(sim->capture(), SimIDs::kCameraUID);
  rig.session->startRunning();
  vt->advanceBy(1s);
  auto cam = camera();
  EXPECT_EQ(cam->activeFormat().width, 128);
  for (const auto& d : *rig.got) {
    int32_t w = d.buffer->pixelBuffer->width();
    EXPECT_EQ(w, d.buffer->presentationTime.nanos() < at(500ms) ? 192 : 128);
  }
  // Setting a format puts the camera at that format's fastest rate.
  ASSERT_TRUE(cam->lockForConfiguration());
  EXPECT_TRUE(cam->setActiveFormat(cam->formats()[1]));
  cam->unlockForConfiguration();
  EXPECT_EQ(cam->activeVideoMinFrameDuration(), MediaTime(1, 60));
  EXPECT_FALSE(cam->setActiveFormat(cam->formats()[0])) << "not locked";
}

TEST_F(SimCameraTest, RequestedPixelFormatIsDelivered) {
  auto backend = &sim->capture();
  auto session = backend->makeSession();
  session->addInput(backend->makeDeviceInput(camera(), nullptr));
  auto out = backend->makeVideoDataOutput();
  EXPECT_TRUE(out->alwaysDiscardsLateVideoFrames());
  out->setPixelFormat(PixelFormat::BGRA);
  auto q = SerialQueue::create("test.camera");
  std::vector<Ref<SampleBuffer>> got;
  out->setSampleBufferDelegate([&](CaptureOutput&, const Ref<SampleBuffer>& b) { got.push_back(b); }, q);
  session->addOutput(out);
  session->startRunning();
  vt->advanceBy(100ms);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0]->pixelBuffer->pixelFormat(), PixelFormat::BGRA);
  EXPECT_EQ(SimPattern::readCounter(*got[2]->pixelBuffer), std::optional<uint32_t>(2));
  session->stopRunning();
  EXPECT_FALSE(session->isRunning());
}

TEST_F(SimCameraTest, DisconnectedCameraStopsDeliveringAndIsPosted) {
  std::shared_ptr<CaptureDevice> gone;
  sim->capture().notifications().observe(DeviceNotification::Kind::DeviceDisconnected,
                                         [&](const DeviceNotification& n) { gone = n.device; });
  auto rig = SessionRig::video(sim->capture(), SimIDs::kCameraUID);
  rig.session->startRunning();
  vt->advanceBy(200ms);
  size_t n = rig.got->size();
  sim->disconnect(SimIDs::kCameraUID);
  vt->advanceBy(200ms);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->uniqueID(), SimIDs::kCameraUID);
  EXPECT_EQ(rig.got->size(), n);
  EXPECT_TRUE(sim->capture().devices(MediaType::Video).empty());
  EXPECT_FALSE(gone->lockForConfiguration());
}

}  // namespace
}  // namespace trovix::simtest

namespace trovix::simtest {
namespace {

TEST_F(SimCameraTest, BusyDelegateMissesFramesOnlyWhenDiscardingLateOnes) {
  for (bool discard : {true, false}) {
    SCOPED_TRACE(discard);
    auto& backend = sim->capture();
    auto session = backend.makeSession();
    session->addInput(backend.makeDeviceInput(camera(), nullptr));
    auto out = backend.makeVideoDataOutput();
    out->setAlwaysDiscardsLateVideoFrames(discard);
    auto q = SerialQueue::create("test.slow");
    std::vector<uint32_t> counters;
    out->setSampleBufferDelegate(
        [&](CaptureOutput&, const Ref<SampleBuffer>& b) {
          counters.push_back(SimPattern::readCounter(*b->pixelBuffer).value_or(~0u));
          Clocks::sleepFor(100ms);  // a slow delegate: three frame intervals
        },
        q);
    session->addOutput(out);
    session->startRunning();
    vt->advanceBy(1s);
    session->stopRunning();
    vt->runUntilIdle();
    ASSERT_GE(counters.size(), 5u);
    size_t gaps = 0, missed = counters.front();
    for (size_t i = 1; i < counters.size(); ++i) {
      gaps += counters[i] != counters[i - 1] + 1;
      missed += counters[i] - counters[i - 1] - 1;
    }
    const auto* simOut = dynamic_cast<const SimVideoDataOutput*>(out.get());
    ASSERT_NE(simOut, nullptr);
    const uint64_t discards = simOut->lateDiscards();
    if (discard) {
      EXPECT_GT(gaps, 0u);
      EXPECT_LT(counters.size(), 15u);
      // Every missing frame was counted, and those after the last delivered
      // one (at most the three the slow delegate's last 100 ms spans).
      EXPECT_GE(discards, missed);
      EXPECT_LE(discards, missed + 3);
    } else {
      EXPECT_EQ(gaps, 0u) << "queued frames all arrive, late";
      EXPECT_EQ(discards, 0u);
    }
  }
}

}  // namespace
}  // namespace trovix::simtest
