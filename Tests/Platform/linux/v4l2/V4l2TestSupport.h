#pragma once
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/dispatch/VirtualTimeExecutor.h"
#include "Platform/linux/v4l2/FakeV4l2Devices.h"
#include "Platform/linux/v4l2/V4l2CaptureBackend.h"
#include "Platform/sim/SimPattern.h"

namespace trovix::v4l2test {

// What a video output delivered.
struct Frames {
  std::mutex mutex;
  std::vector<uint32_t> counters;  // pattern counters (UINT32_MAX when unreadable)
  std::vector<int64_t> pts;
  std::vector<int64_t> durations;
  std::vector<uint32_t> formats;
  int32_t width = 0, height = 0;
  size_t count() {
    std::lock_guard l(mutex);
    return pts.size();
  }
};

inline void collectInto(VideoDataOutput& output, std::shared_ptr<Frames> frames) {
  output.setSampleBufferDelegate(
      [frames](CaptureOutput&, const Ref<SampleBuffer>& b) {
        std::lock_guard l(frames->mutex);
        auto& px = *b->pixelBuffer;
        frames->counters.push_back(SimPattern::readCounter(px).value_or(UINT32_MAX));
        frames->pts.push_back(b->presentationTime.convertScale(1'000'000'000).value);
        frames->durations.push_back(b->duration.convertScale(1'000'000'000).value);
        frames->formats.push_back(px.pixelFormat());
        frames->width = px.width();
        frames->height = px.height();
      },
      SerialQueue::create("test.v4l2.frames"));
}

// A fake /dev with cameras, a backend over it, virtual time.
class V4l2Test : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    vt_ = VirtualTimeExecutor::install();
    fake_ = FakeV4l2Devices::make(dir_.filePath("dev").toStdString());
    fake_->setLockstep(true);
  }
  void TearDown() override {
    sessions_.clear();
    backend_.reset();
    if (vt_) vt_->runUntilIdle();
    fake_.reset();
    VirtualTimeExecutor::uninstall();
  }

  V4l2CaptureBackend& makeBackend(bool watchHotPlug = false) {
    backend_ = V4l2CaptureBackend::make(fake_, fake_->devDir(), hub_, {watchHotPlug});
    return *backend_;
  }

  // Runs virtual work until `done`, giving the backend's own threads (capture,
  // hot-plug watcher) up to 20 s of real time to post theirs.
  bool waitFor(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      vt_->runUntilIdle();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  void advance(double seconds) {
    vt_->advanceBy(std::chrono::nanoseconds(int64_t(seconds * 1e9)));
    vt_->runUntilIdle();
  }

  // A running session of `camera` into a new output collecting frames.
  std::shared_ptr<CaptureSession> run(const std::shared_ptr<CaptureDevice>& camera, std::shared_ptr<Frames> frames,
                                      std::optional<uint32_t> pixelFormat = std::nullopt) {
    auto session = backend_->makeSession();
    PlatformError error;
    auto input = backend_->makeDeviceInput(camera, &error);
    EXPECT_TRUE(input) << error.description;
    if (!input) return session;
    session->addInput(input);
    auto output = backend_->makeVideoDataOutput();
    output->setPixelFormat(pixelFormat);
    collectInto(*output, frames);
    session->addOutput(output);
    session->startRunning();
    sessions_.push_back(session);
    return session;
  }

  // Locks, sets a format (and optionally a rate), unlocks.
  static bool configure(CaptureDevice& camera, int32_t width, int32_t height, uint32_t code,
                        std::optional<double> rate = std::nullopt) {
    if (!camera.lockForConfiguration(nullptr)) return false;
    bool ok = false;
    for (const auto& f : camera.formats())
      if (f.width == width && f.height == height && f.pixelFormat == code) ok = camera.setActiveFormat(f);
    if (ok && rate) {
      auto d = FrameRateRange::between(*rate, *rate).minFrameDuration;
      ok = camera.setActiveVideoMinFrameDuration(d) && camera.setActiveVideoMaxFrameDuration(d);
    }
    camera.unlockForConfiguration();
    return ok;
  }

  QTemporaryDir dir_;
  std::shared_ptr<VirtualTimeExecutor> vt_;
  std::shared_ptr<FakeV4l2Devices> fake_;
  std::shared_ptr<DeviceNotifications> hub_ = std::make_shared<DeviceNotifications>();
  std::shared_ptr<V4l2CaptureBackend> backend_;
  std::vector<std::shared_ptr<CaptureSession>> sessions_;
};

constexpr uint32_t kMJPG = fourCC("MJPG");
constexpr uint32_t kYUYV = fourCC("YUYV");

}  // namespace trovix::v4l2test
