#include <linux/videodev2.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "Platform/linux/v4l2/V4l2Camera.h"
#include "V4l2TestSupport.h"

namespace trovix::v4l2test {
namespace {

const FrameRateRange* rangeAt(const CaptureFormat& f, double rate) {
  for (const auto& r : f.videoSupportedFrameRateRanges)
    if (std::abs(r.maxFrameRate - rate) < 0.01) return &r;
  return nullptr;
}

std::optional<CaptureFormat> formatOf(CaptureDevice& d, int32_t w, int32_t h, uint32_t code) {
  for (const auto& f : d.formats())
    if (f.width == w && f.height == h && f.pixelFormat == code) return f;
  return std::nullopt;
}

TEST_F(V4l2Test, CaptureNodesAreCamerasWithTheirFormatsAndRates) {
  fake_->plug(FakeCameraModel::uvc4K(), 1);  // video0, and its metadata node video1
  fake_->plug(FakeCameraModel::hd720(), 2);  // video2
  auto& b = makeBackend();
  auto cams = b.devices(MediaType::Video);
  ASSERT_EQ(cams.size(), 2u) << "the metadata node is not a camera";
  EXPECT_TRUE(b.devices(MediaType::Audio).empty());
  EXPECT_EQ(cams[0]->localizedName(), "4K USB Camera");
  EXPECT_EQ(cams[0]->uniqueID(), "4K USB Camera@usb-0000:00:14.0-2");
  EXPECT_EQ(cams[1]->uniqueID(), "HD Camera@usb-0000:00:14.0-5");
  EXPECT_EQ(b.deviceWithUniqueID(cams[1]->uniqueID()), cams[1]);
  EXPECT_EQ(b.permissions().authorizationStatus(MediaType::Video), AuthorizationStatus::Authorized);

  // Discrete intervals: one range per rate, fastest first.
  EXPECT_EQ(cams[0]->formats().size(), 9u);
  auto uhd = formatOf(*cams[0], 3840, 2160, kMJPG);
  ASSERT_TRUE(uhd);
  EXPECT_EQ(uhd->videoSupportedFrameRateRanges.size(), 7u);
  EXPECT_DOUBLE_EQ(uhd->topFrameRate(), 30);
  ASSERT_TRUE(rangeAt(*uhd, 30));
  EXPECT_EQ(MediaTime::compare(rangeAt(*uhd, 30)->minFrameDuration, MediaTime(1, 30)), 0);
  auto fhd = formatOf(*cams[0], 1920, 1080, kMJPG);
  ASSERT_TRUE(fhd);
  EXPECT_DOUBLE_EQ(fhd->topFrameRate(), 60);
  auto slow = formatOf(*cams[0], 1920, 1080, kYUYV);
  ASSERT_TRUE(slow);
  EXPECT_DOUBLE_EQ(slow->topFrameRate(), 5);

  // Continuous intervals: one range from the slowest to the fastest rate.
  auto hd = formatOf(*cams[1], 1280, 720, kYUYV);
  ASSERT_TRUE(hd);
  ASSERT_EQ(hd->videoSupportedFrameRateRanges.size(), 1u);
  EXPECT_DOUBLE_EQ(hd->videoSupportedFrameRateRanges[0].minFrameRate, 1);
  EXPECT_DOUBLE_EQ(hd->videoSupportedFrameRateRanges[0].maxFrameRate, 30);

  // A new camera starts on its largest picture that runs at 24 fps or more.
  EXPECT_EQ(cams[0]->activeFormat(), *uhd);
  EXPECT_EQ(MediaTime::compare(cams[0]->activeVideoMinFrameDuration(), MediaTime(1, 30)), 0);
}

TEST_F(V4l2Test, ConfigurationNeedsTheLockAndKeepsToTheFormatsRanges) {
  fake_->plug(FakeCameraModel::uvc4K());
  auto cam = makeBackend().devices(MediaType::Video).at(0);
  auto fhd = *formatOf(*cam, 1920, 1080, kMJPG);
  EXPECT_FALSE(cam->setActiveFormat(fhd)) << "not locked";
  ASSERT_TRUE(cam->lockForConfiguration(nullptr));
  EXPECT_TRUE(cam->setActiveFormat(fhd));
  EXPECT_EQ(cam->activeFormat(), fhd);
  EXPECT_EQ(MediaTime::compare(cam->activeVideoMinFrameDuration(), MediaTime(1, 60)), 0) << "a new format runs at its top rate";
  EXPECT_TRUE(cam->setActiveVideoMinFrameDuration(MediaTime(1, 30)));
  EXPECT_FALSE(cam->setActiveVideoMinFrameDuration(MediaTime(1, 90))) << "faster than any range";
  EXPECT_FALSE(cam->setActiveVideoMinFrameDuration(MediaTime(1, 27))) << "between two discrete rates";
  cam->unlockForConfiguration();
  EXPECT_EQ(MediaTime::compare(cam->activeVideoMinFrameDuration(), MediaTime(1, 30)), 0);
  EXPECT_FALSE(cam->setActiveVideoMinFrameDuration(MediaTime(1, 60)));
}

struct DeliveryCase {
  const char* name;
  int32_t width, height;
  uint32_t code;
  std::optional<uint32_t> requested;
  uint32_t delivered;
};

class V4l2DeliveryTest : public V4l2Test, public ::testing::WithParamInterface<DeliveryCase> {};

TEST_P(V4l2DeliveryTest, FramesCarryThePatternAtTheDriversInstants) {
  const auto& c = GetParam();
  fake_->plug(FakeCameraModel::uvc4K(), 3);
  auto cam = makeBackend().devices(MediaType::Video).at(0);
  ASSERT_TRUE(configure(*cam, c.width, c.height, c.code, 30.0));
  auto frames = std::make_shared<Frames>();
  const int64_t start = vt_->now();
  auto session = run(cam, frames, c.requested);
  ASSERT_TRUE(session->isRunning());
  advance(1.0);
  session->stopRunning();
  const auto st = fake_->state(static_cast<V4l2Camera&>(*cam).path());
  EXPECT_EQ(st.noBuffer, 0u) << "the backend always gave the buffers back in time";

  std::lock_guard l(frames->mutex);
  ASSERT_EQ(frames->pts.size(), 30u);
  EXPECT_EQ(frames->width, c.width);
  EXPECT_EQ(frames->height, c.height);
  for (size_t k = 0; k < frames->pts.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(frames->formats[k], c.delivered);
    EXPECT_EQ(frames->counters[k], uint32_t(k)) << "the moving pattern, frame by frame";
    // Frame k+1 is due (k+1)/30 s after the start; timestamps come in microseconds.
    const int64_t due = start + int64_t(std::llround(double(k + 1) * 1e9 / 30.0));
    EXPECT_NEAR(double(frames->pts[k]), double(due), 1000.0);
    EXPECT_NEAR(double(frames->durations[k]), 1e9 / 30.0, 1000.0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, V4l2DeliveryTest,
    ::testing::Values(DeliveryCase{"MotionJpeg1080ToNV12", 1920, 1080, kMJPG, std::nullopt, PixelFormat::NV12},
                      DeliveryCase{"MotionJpeg720ToBGRA", 1280, 720, kMJPG, PixelFormat::BGRA, PixelFormat::BGRA},
                      DeliveryCase{"Yuyv480ToNV12", 640, 480, kYUYV, std::nullopt, PixelFormat::NV12},
                      DeliveryCase{"Yuyv480ToFullRange", 640, 480, kYUYV, PixelFormat::NV12Full, PixelFormat::NV12Full}),
    [](const auto& info) { return std::string(info.param.name); });

// Motion-JPEG frames are decoded on several threads at once; whichever
// finishes first, they reach the output in the order the camera made them,
// each picture with its own time.
TEST_F(V4l2Test, MotionJpegDecodedOnSeveralThreadsArrivesInOrder) {
  fake_->setLockstep(false);  // the camera runs ahead: frames pile up in the driver's buffers
  auto model = FakeCameraModel::uvc4K();
  model.jpeg422 = true;
  fake_->plug(model, 3);
  auto cam = makeBackend().devices(MediaType::Video).at(0);
  ASSERT_TRUE(configure(*cam, 1280, 720, kMJPG, 30.0));
  auto frames = std::make_shared<Frames>();
  const int64_t start = vt_->now();
  auto session = run(cam, frames);
  ASSERT_TRUE(session->isRunning());
  // Three frames at once every tenth of a second, until eight have come
  // through, however fast this machine decodes them (frames the driver had no
  // buffer for are dropped, so the counters may skip).
  ASSERT_TRUE(waitFor([&] {
    advance(0.1);
    return frames->count() >= 8;
  }));
  session->stopRunning();

  std::lock_guard l(frames->mutex);
  for (size_t k = 0; k < frames->pts.size(); ++k) {
    SCOPED_TRACE(k);
    ASSERT_NE(frames->counters[k], UINT32_MAX);
    if (k > 0) {
      EXPECT_GT(frames->counters[k], frames->counters[k - 1]) << "in the camera's order";
    }
    const int64_t due = start + int64_t(std::llround(double(frames->counters[k] + 1) * 1e9 / 30.0));
    EXPECT_NEAR(double(frames->pts[k]), double(due), 1000.0) << "the picture carries its own time";
  }
}

TEST_F(V4l2Test, AFormatChangeWhileStreamingRestartsOncePerUnlock) {
  const auto path = fake_->plug(FakeCameraModel::uvc4K());
  auto cam = makeBackend().devices(MediaType::Video).at(0);
  ASSERT_TRUE(configure(*cam, 1280, 720, kMJPG, 30.0));
  auto frames = std::make_shared<Frames>();
  auto session = run(cam, frames);
  advance(0.5);
  EXPECT_EQ(fake_->state(path).streamStarts, 1);
  ASSERT_TRUE(configure(*cam, 640, 480, kYUYV, 15.0));
  auto st = fake_->state(path);
  EXPECT_EQ(st.streamStarts, 2) << "format and rate given to the driver in one restart";
  EXPECT_EQ(st.fourcc, uint32_t(V4L2_PIX_FMT_YUYV));
  EXPECT_EQ(st.width, 640u);
  EXPECT_DOUBLE_EQ(st.rate, 15);
  EXPECT_EQ(cam->activeFormat(), *formatOf(*cam, 640, 480, kYUYV));
  advance(1.0);
  std::lock_guard l(frames->mutex);
  EXPECT_EQ(frames->width, 640);
  ASSERT_GE(frames->pts.size(), 30u);
  EXPECT_NEAR(double(frames->pts.back() - frames->pts[frames->pts.size() - 2]), 1e9 / 15, 1000);
  // The counters go on across the restart: no frame of the camera is lost.
  for (size_t k = 1; k < frames->counters.size(); ++k) EXPECT_EQ(frames->counters[k], frames->counters[k - 1] + 1);
}

TEST_F(V4l2Test, ACameraThatChangesItsRateByItselfShowsTheDriversRate) {
  const auto path = fake_->plug(FakeCameraModel::uvc4K());
  auto cam = makeBackend().devices(MediaType::Video).at(0);
  ASSERT_TRUE(configure(*cam, 1280, 720, kMJPG, 30.0));
  auto frames = std::make_shared<Frames>();
  run(cam, frames);
  fake_->driftRate(path, vt_->now() + 500'000'000, 15);
  advance(0.4);
  EXPECT_EQ(MediaTime::compare(cam->activeVideoMinFrameDuration(), MediaTime(1, 30)), 0);
  advance(1.0);
  EXPECT_EQ(MediaTime::compare(cam->activeVideoMinFrameDuration(), MediaTime(1, 15)), 0);
  // Asking for 30 again restarts the stream at 30.
  ASSERT_TRUE(configure(*cam, 1280, 720, kMJPG, 30.0));
  EXPECT_EQ(fake_->state(path).streamStarts, 2);
  EXPECT_DOUBLE_EQ(fake_->state(path).rate, 30);
  EXPECT_EQ(MediaTime::compare(cam->activeVideoMinFrameDuration(), MediaTime(1, 30)), 0);
}

TEST_F(V4l2Test, ADriverThatIgnoresTheRateIsNotRestartedForTheSameRequest) {
  const auto path = fake_->plug(FakeCameraModel::uvc4K());
  fake_->setIgnoresRate(path, 15);
  auto cam = makeBackend().devices(MediaType::Video).at(0);
  ASSERT_TRUE(configure(*cam, 1280, 720, kMJPG, 30.0));
  auto frames = std::make_shared<Frames>();
  run(cam, frames);
  advance(1.0);
  EXPECT_EQ(MediaTime::compare(cam->activeVideoMinFrameDuration(), MediaTime(1, 15)), 0) << "what the driver does";
  ASSERT_TRUE(configure(*cam, 1280, 720, kMJPG, 30.0));
  ASSERT_TRUE(configure(*cam, 1280, 720, kMJPG, 30.0));
  EXPECT_EQ(fake_->state(path).streamStarts, 1);
  std::lock_guard l(frames->mutex);
  ASSERT_GE(frames->pts.size(), 14u);
  EXPECT_NEAR(double(frames->pts[1] - frames->pts[0]), 1e9 / 15, 1000);
}

TEST_F(V4l2Test, NodesWithoutRightsDenyCameraAccessNamingTheNodeAndTheVideoGroup) {
  const auto path = fake_->plug(FakeCameraModel::hd720());
  fake_->setOpenError(path, EACCES);
  auto& b = makeBackend();
  EXPECT_TRUE(b.devices(MediaType::Video).empty());
  EXPECT_EQ(b.permissions().authorizationStatus(MediaType::Video), AuthorizationStatus::Denied);
  ASSERT_EQ(b.inaccessibleNodes().size(), 1u);
  EXPECT_NE(b.inaccessibleNodes()[0].find(path), std::string::npos) << b.inaccessibleNodes()[0];
  EXPECT_NE(b.inaccessibleNodes()[0].find("“video” group"), std::string::npos);
  std::atomic<int> answer{-1};
  b.permissions().requestAccess(MediaType::Video, [&](bool granted) { answer = granted; });
  vt_->runUntilIdle();
  EXPECT_EQ(answer.load(), 0);

  // Rights given (as udev does after plugging): the next scan finds the camera.
  fake_->setOpenError(path, 0);
  b.rescan();
  ASSERT_EQ(b.devices(MediaType::Video).size(), 1u);
  EXPECT_EQ(b.permissions().authorizationStatus(MediaType::Video), AuthorizationStatus::Authorized);

  // Rights taken away after discovery: the input is refused with the same advice.
  fake_->setOpenError(path, EACCES);
  PlatformError error;
  EXPECT_FALSE(b.makeDeviceInput(b.devices(MediaType::Video)[0], &error));
  EXPECT_EQ(error.code, EACCES);
  EXPECT_NE(error.description.find(path), std::string::npos);
  EXPECT_NE(error.description.find("HD Camera"), std::string::npos);
  EXPECT_NE(error.description.find("“video” group"), std::string::npos);
}

TEST_F(V4l2Test, ABusyCameraFailsTheStartWithARuntimeError) {
  const auto path = fake_->plug(FakeCameraModel::hd720());
  auto cam = makeBackend().devices(MediaType::Video).at(0);
  fake_->setBusy(path, true);
  std::vector<std::string> posted, handled;
  auto token = hub_->observe(DeviceNotification::Kind::SessionRuntimeError, [&](const DeviceNotification& n) {
    posted.push_back(n.error ? n.error->description : "");
  });
  auto session = backend_->makeSession();
  session->setRuntimeErrorHandler([&](const PlatformError& e) { handled.push_back(e.description); });
  PlatformError error;
  session->addInput(backend_->makeDeviceInput(cam, &error));
  auto out = backend_->makeVideoDataOutput();
  session->addOutput(out);
  session->startRunning();
  EXPECT_FALSE(session->isRunning());
  vt_->runUntilIdle();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0], "The camera “HD Camera” is in use by another application.");
  EXPECT_EQ(handled, posted);
  EXPECT_EQ(fake_->state(path).openHandles, 0) << "nothing left open";

  // Free again: the same session starts.
  fake_->setBusy(path, false);
  session->startRunning();
  EXPECT_TRUE(session->isRunning());
  session->stopRunning();
  hub_->remove(token);
}

TEST_F(V4l2Test, ACameraUnpluggedMidStreamStopsItsSessionAndLeavesTheList) {
  const auto path = fake_->plug(FakeCameraModel::hd720());
  auto& b = makeBackend();
  auto cam = b.devices(MediaType::Video).at(0);
  ASSERT_TRUE(configure(*cam, 640, 480, kYUYV, 30.0));
  std::vector<std::string> errors;
  std::vector<std::shared_ptr<CaptureDevice>> gone;
  hub_->observe(DeviceNotification::Kind::SessionRuntimeError,
                [&](const DeviceNotification& n) { errors.push_back(n.error ? n.error->description : ""); });
  hub_->observe(DeviceNotification::Kind::DeviceDisconnected, [&](const DeviceNotification& n) { gone.push_back(n.device); });
  auto frames = std::make_shared<Frames>();
  auto session = run(cam, frames);
  advance(0.5);
  fake_->unplug(path);
  ASSERT_TRUE(waitFor([&] { return !errors.empty(); }));
  EXPECT_EQ(errors[0], "The camera “HD Camera” was disconnected.");
  EXPECT_FALSE(session->isRunning());
  EXPECT_EQ(frames->count(), 15u);
  b.rescan();
  vt_->runUntilIdle();
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0], cam);
  EXPECT_FALSE(cam->isConnected());
  EXPECT_TRUE(b.devices(MediaType::Video).empty());
  EXPECT_FALSE(cam->lockForConfiguration(nullptr));
}

TEST_F(V4l2Test, CamerasComingAndGoingAreSeenInTheDeviceFolder) {
  auto& b = makeBackend(/*watchHotPlug=*/true);
  std::vector<std::shared_ptr<CaptureDevice>> came, gone;
  hub_->observe(DeviceNotification::Kind::DeviceConnected, [&](const DeviceNotification& n) { came.push_back(n.device); });
  hub_->observe(DeviceNotification::Kind::DeviceDisconnected, [&](const DeviceNotification& n) { gone.push_back(n.device); });
  EXPECT_TRUE(b.devices(MediaType::Video).empty());

  const auto path = fake_->plug(FakeCameraModel::uvc4K("usb-0000:00:14.0-3"));
  ASSERT_TRUE(waitFor([&] { return came.size() == 1; }));
  EXPECT_EQ(came[0]->uniqueID(), "4K USB Camera@usb-0000:00:14.0-3");
  EXPECT_EQ(b.devices(MediaType::Video).size(), 1u);

  fake_->unplug(path);
  ASSERT_TRUE(waitFor([&] { return gone.size() == 1; }));
  EXPECT_EQ(gone[0], came[0]);
  EXPECT_FALSE(came[0]->isConnected());

  // Back on the same port: the same id, a new device object.
  fake_->plug(FakeCameraModel::uvc4K("usb-0000:00:14.0-3"));
  ASSERT_TRUE(waitFor([&] { return came.size() == 2; }));
  EXPECT_EQ(came[1]->uniqueID(), came[0]->uniqueID());
  EXPECT_NE(came[1], came[0]);
  EXPECT_TRUE(came[1]->isConnected());
}

// The backend's last owner may be let go on the watcher's thread, in the
// middle of a rescan: the watcher is then destroyed from its own callback and
// must not wait for its own thread.
TEST(V4l2HotPlugWatcher, MayBeDestroyedFromItsOwnCallback) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  std::unique_ptr<V4l2HotPlugWatcher> watcher;
  std::mutex mutex;
  std::condition_variable changed;
  bool destroyed = false;
  {
    // Held while the watcher is put in place: its callback may come at once.
    std::lock_guard lock(mutex);
    watcher = std::make_unique<V4l2HotPlugWatcher>(dir.path().toStdString(), [&] {
      std::lock_guard lock(mutex);
      watcher.reset();
      destroyed = true;
      changed.notify_all();
    });
    ASSERT_TRUE(watcher->isWatching());
  }
  QFile node(dir.filePath("video0"));
  ASSERT_TRUE(node.open(QIODevice::WriteOnly));
  node.close();
  std::unique_lock lock(mutex);
  EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return destroyed; }));
}

}  // namespace
}  // namespace trovix::v4l2test
