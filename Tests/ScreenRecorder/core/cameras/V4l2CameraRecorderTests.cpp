// The recorder's camera code, unchanged, over the V4L2 backend and its fake
// driver: format choice, the frame-rate guard, a take's camera movie, and a
// camera unplugged during a take.
#include <gtest/gtest.h>

#include <QDir>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "../capture/MovieReadBack.h"
#include "CameraTestSupport.h"
#include "Platform/linux/CompositeCaptureBackend.h"
#include "Platform/linux/LinuxPlatform.h"
#include "Platform/linux/v4l2/FakeV4l2Devices.h"
#include "Platform/linux/v4l2/V4l2CaptureBackend.h"
#include "Platform/sim/SimPattern.h"
#include "Platform/writer/AssetWriter.h"
#include "support/ChildProcess.h"
#include "ScreenRecorder/core/capture/AssetWriterFrameSink.h"
#include "ScreenRecorder/core/take/SessionControl.h"

namespace trovix::testing {
namespace {

constexpr const char* k4K = "4K USB Camera@usb-0000:00:14.0-2";
constexpr const char* kHD = "HD Camera@usb-0000:00:14.0-5";

// The camera monitoring of the tests, with a resolution change re-holding the
// running cameras as the real service does.
class RecholdingMonitoring : public CameraMonitoring {
 public:
  using CameraMonitoring::CameraMonitoring;
  void reholdCameraFormats(ScreenRecorderManager& r, const QString& deviceID) override {
    CameraMonitoring::reholdCameraFormats(r, deviceID);
    CameraMonitorSessions::reholdCameraFormats(r, deviceID);
  }
};

class V4l2CameraRecorderTest : public CameraRecorderTest {
 protected:
  void SetUp() override {
    CameraRecorderTest::SetUp();
    monitoring_ = std::make_shared<RecholdingMonitoring>(log_);
  }
  void TearDown() override {
    if (recorder_) recorder_->setSelectedCameraDeviceID(std::nullopt);
    if (vt_) vt_->runUntilIdle();
    CameraRecorderTest::TearDown();
    v4l2_.reset();
    fake_.reset();
  }

  // The simulated microphone and speakers, cameras from V4L2 over the fake.
  ScreenRecorderManager& makeV4l2Recorder() {
    fake_ = FakeV4l2Devices::make(home_.filePath("dev").toStdString());
    fake_->setLockstep(true);
    uhdPath_ = fake_->plug(FakeCameraModel::uvc4K(), 11);
    hdPath_ = fake_->plug(FakeCameraModel::hd720(), 12);
    auto catalogue = SimCatalogue::standard();
    catalogue.cameras.clear();
    auto& sim = useCatalogue(catalogue);
    sim.setAuthorization(MediaType::Audio, AuthorizationStatus::Authorized);
    v4l2_ = V4l2CaptureBackend::make(fake_, fake_->devDir(), hub_, {false});
    auto backends = std::make_shared<PlatformBackends>(*sim.backends());
    backends->capture = std::make_shared<CompositeCaptureBackend>(sim.backends()->capture, v4l2_, hub_);
    Platform::install(backends);
    auto& r = makeRecorder();
    r.take().cameras.windows = std::make_shared<LoggedWindows>(windowLog_);
    settle();
    return r;
  }

  // The recorder on the Linux platform as it is made on a user's machine, its
  // cameras from the fake driver's folder (watched for cameras coming and
  // going), with one camera plugged in or none; screen and audio simulated.
  ScreenRecorderManager& makeLinuxRecorder(bool withCamera) {
    monitoring_ = std::make_shared<WithDeviceEvents<RecholdingMonitoring>>(log_);
    fake_ = FakeV4l2Devices::make(home_.filePath("dev").toStdString());
    fake_->setLockstep(true);
    if (withCamera) hdPath_ = fake_->plug(FakeCameraModel::hd720(), 12);
    useCatalogue(SimCatalogue::empty());  // what the platform was, for the end
    std::string report;
    Platform::install(LinuxPlatform::make(&report, {.screen = false, .audio = false, .cameras = true,
                                                    .cameraLayer = fake_, .cameraFolder = fake_->devDir()}));
    EXPECT_NE(report.find("cameras: V4L2 (" + std::string(withCamera ? "1" : "0") + " in "), std::string::npos)
        << report;
    auto& r = makeRecorder();
    r.take().cameras.windows = std::make_shared<LoggedWindows>(windowLog_);
    settle();
    return r;
  }

  // Runs virtual work until `done`, giving real threads (capture, writers)
  // up to 60 s of real time.
  bool waitFor(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      vt_->runUntil(done, std::chrono::milliseconds(20));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  }

  // Lets `seconds` of a take happen in 10 ms steps of virtual time, each once
  // the camera writer takes frames again (virtual time outruns the encoder).
  void record(double seconds) {
    const int64_t end = vt_->now() + int64_t(seconds * 1e9);
    while (vt_->now() < end) {
      if (auto input = recorder_->take().webcamInput) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!input->isReadyForMoreMediaData() && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      vt_->advanceTo(std::min(end, vt_->now() + 10'000'000));
    }
    settle();
  }

  void finishTake() {
    auto& r = *recorder_;
    auto& take = r.take();
    bool detached = false;
    [](ScreenRecorderManager& rr, bool& done) -> QCoro::Task<> {
      co_await SessionControl::detachSinks(rr);
      done = true;
    }(r, detached);
    ASSERT_TRUE(vt_->runUntil([&] { return detached; }));
    ASSERT_TRUE(take.webcamInput);
    AssetWriterFrameSink webcam(take.webcamInput);
    r.webcamWriteQueue().flush(webcam);
    for (const auto& w : {take.micTrack->writer, take.webcamWriter}) {
      std::atomic<bool> done{false};
      w->finishWriting([&] { done = true; });
      ASSERT_TRUE(waitFor([&] { return done.load(); }));
      EXPECT_EQ(w->status(), AssetWriter::Status::Completed) << w->outputURL().toStdString();
    }
    r.setIsRecording(false);
  }

  // The pattern counter of every frame of a movie's picture, in order.
  static std::vector<int64_t> movieCounters(const QString& path) {
    std::vector<int64_t> counters;
    const auto out = toolOutput("ffmpeg", {"-v", "error", "-i", path, "-fps_mode", "passthrough", "-vf", "scale=640:360",
                                           "-f", "rawvideo", "-pix_fmt", "gray", "-"});
    if (!out) return counters;
    const QByteArray& all = *out;
    const qsizetype frame = 640 * 360;
    for (qsizetype at = 0; at + frame <= all.size(); at += frame) {
      auto c = SimPattern::readCounter(reinterpret_cast<const uint8_t*>(all.constData() + at), 640, 360, 640,
                                       PixelFormat::NV12);
      counters.push_back(c ? int64_t(*c) : -1);
    }
    return counters;
  }

  // How far frame `n` of a camera movie, read with the colour description
  // the file carries, lies from the picture the camera was shown (camera
  // `seed`), along a row through the colour bars away from their edges:
  // the worst and the mean channel difference, or nullopt when unreadable.
  static std::optional<std::pair<double, double>> colourDistance(const QString& path, int width, int height,
                                                                 uint32_t seed, int n) {
    const auto out = toolOutput("ffmpeg", {"-v", "error", "-i", path, "-vf", QString("select=gte(n\\,%1)").arg(n),
                                           "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "bgra", "-"});
    if (!out || out->size() != qsizetype(width) * height * 4) return std::nullopt;
    const auto* seen = reinterpret_cast<const uint8_t*>(out->constData());
    const auto counter = SimPattern::readCounter(seen, width, height, width * 4, PixelFormat::BGRA);
    if (!counter) return std::nullopt;
    auto made = PixelBuffer::make(width, height, PixelFormat::BGRA);
    SimPattern::draw(*made, *counter, seed, false);
    const int y = height * 3 / 8;
    const uint8_t* a = seen + size_t(y) * size_t(width) * 4;
    const uint8_t* b = made->baseAddress(0) + size_t(y) * size_t(made->bytesPerRow(0));
    double worst = 0, sum = 0;
    int samples = 0;
    for (int x = 12; x < width - 12; ++x) {
      if (std::memcmp(b + 4 * (x - 12), b + 4 * x, 4) != 0 || std::memcmp(b + 4 * (x + 12), b + 4 * x, 4) != 0)
        continue;
      for (int ch = 0; ch < 3; ++ch) {
        const double d = std::abs(int(a[4 * x + ch]) - int(b[4 * x + ch]));
        worst = std::max(worst, d);
        sum += d;
      }
      ++samples;
    }
    if (samples < width / 2) return std::nullopt;
    return std::make_pair(worst, sum / (3.0 * samples));
  }

  std::shared_ptr<DeviceNotifications> hub_ = std::make_shared<DeviceNotifications>();
  std::shared_ptr<FakeV4l2Devices> fake_;
  std::shared_ptr<V4l2CaptureBackend> v4l2_;
  std::string uhdPath_, hdPath_;
};

TEST_F(V4l2CameraRecorderTest, TheRecorderChoosesEachCamerasFormatAndCapsItsRate) {
  auto& r = makeV4l2Recorder();
  ASSERT_EQ(r.availableCameraDevices().size(), 2u);
  EXPECT_TRUE(r.cameraOffers4K(k4K));
  EXPECT_FALSE(r.cameraOffers4K(kHD));

  // The 4K camera at 1080p: Motion-JPEG 1920x1080, its 60 fps capped to 30.
  r.setCameraResolution(CameraResolution::hd, k4K);
  r.setSelectedCameraDeviceID(QString(k4K));
  settle();
  advance(0.1);
  auto st = fake_->state(uhdPath_);
  EXPECT_TRUE(st.streaming);
  EXPECT_EQ(st.width, 1920u);
  EXPECT_EQ(st.height, 1080u);
  EXPECT_EQ(st.fourcc, uint32_t(fourCC("GPJM")));  // V4L2_PIX_FMT_MJPEG, as its bytes read
  EXPECT_DOUBLE_EQ(st.rate, 30);
  EXPECT_EQ(st.streamStarts, 1) << "configured before the start, not after it";

  // Back at 4K: the running camera moves to Motion-JPEG 3840x2160 at 30.
  r.setCameraResolution(CameraResolution::uhd, k4K);
  settle();
  advance(0.05);
  st = fake_->state(uhdPath_);
  EXPECT_EQ(st.width, 3840u);
  EXPECT_EQ(st.height, 2160u);
  EXPECT_DOUBLE_EQ(st.rate, 30);

  // The 720p camera: YUYV 1280x720 at 30.
  r.setSelectedCameraDeviceID(QString(kHD));
  settle();
  advance(0.1);
  EXPECT_FALSE(fake_->state(uhdPath_).streaming);
  st = fake_->state(hdPath_);
  EXPECT_TRUE(st.streaming);
  EXPECT_EQ(st.width, 1280u);
  EXPECT_EQ(st.height, 720u);
  EXPECT_DOUBLE_EQ(st.rate, 30);
}

TEST_F(V4l2CameraRecorderTest, TheFrameRateGuardPutsBackARateTheCameraLeft) {
  defaults().set(QStringLiteral("webcamMaxFrameRate"), 24.0);
  auto& r = makeV4l2Recorder();
  r.setSelectedCameraDeviceID(QString(kHD));
  settle();
  advance(0.5);
  ASSERT_DOUBLE_EQ(fake_->state(hdPath_).rate, 24);
  ASSERT_TRUE(cameras().webcamCapWatcher);
  fake_->driftRate(hdPath_, nowNanos() + 300'000'000, 15);
  advance(0.6);
  EXPECT_DOUBLE_EQ(fake_->state(hdPath_).rate, 15) << "the camera left the rate";
  advance(1.5);
  EXPECT_DOUBLE_EQ(fake_->state(hdPath_).rate, 24) << "and was put back within a second";
  EXPECT_EQ(cameras().webcamCapWatcher->reasserts().count(), 1);
  EXPECT_EQ(fake_->state(hdPath_).streamStarts, 2);
}

TEST_F(V4l2CameraRecorderTest, ATakesCameraMovieHoldsEveryFrameAtItsInstant) {
  auto& r = makeV4l2Recorder();
  r.setScreenEnabled(false);
  r.setSelectedMicDeviceID(QString(SimIDs::kMicrophoneUID));
  r.setSelectedCameraDeviceID(QString(kHD));
  settle();
  advance(0.3);
  const QString folder = home_.filePath("takes");
  QDir().mkpath(folder);
  r.startRecording(folder + "/take_video.mov");
  settle();
  ASSERT_TRUE(r.isRecording()) << r.lastError().value_or("").toStdString();
  record(2.0);
  finishTake();

  const QString movie = folder + "/take_webcam.mov";
  const auto v = captest::readVideoStream(movie);
  ASSERT_TRUE(v.ok);
  EXPECT_EQ(v.width, 1280);
  EXPECT_EQ(v.height, 720);
  ASSERT_EQ(v.timeBaseDen, 90000);
  ASSERT_GE(v.pts.size(), 55u);
  for (size_t k = 1; k < v.pts.size(); ++k) EXPECT_EQ(v.pts[k] - v.pts[k - 1], 3000) << "frame " << k;
  const auto counters = movieCounters(movie);
  ASSERT_EQ(counters.size(), v.pts.size());
  for (size_t k = 1; k < counters.size(); ++k) EXPECT_EQ(counters[k], counters[k - 1] + 1) << "frame " << k;
  EXPECT_GE(counters.front(), 0);
}

// UVC cameras send BT.601 pictures (Motion-JPEG in full range, YUYV in video
// range); the camera movie holds BT.709 video range and says so.
TEST_F(V4l2CameraRecorderTest, ACameraMovieShowsTheCamerasColoursAndSaysWhichItHolds) {
  struct Case {
    const char* camera;
    CameraResolution resolution;
    int width, height;
    uint32_t seed;
  };
  auto& r = makeV4l2Recorder();
  r.setScreenEnabled(false);
  r.setSelectedMicDeviceID(QString(SimIDs::kMicrophoneUID));
  const QString folder = home_.filePath("takes");
  QDir().mkpath(folder);
  int take = 0;
  for (const auto& c : {Case{kHD, CameraResolution::hd, 1280, 720, 12}, Case{k4K, CameraResolution::hd, 1920, 1080, 11}}) {
    SCOPED_TRACE(c.camera);
    r.setCameraResolution(c.resolution, c.camera);
    r.setSelectedCameraDeviceID(QString(c.camera));
    settle();
    advance(0.3);
    const QString name = QString("colours%1").arg(++take);
    r.startRecording(folder + "/" + name + "_video.mov");
    settle();
    ASSERT_TRUE(r.isRecording()) << r.lastError().value_or("").toStdString();
    record(1.0);
    finishTake();

    const QString movie = folder + "/" + name + "_webcam.mov";
    const auto tags = toolOutput("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                             "stream=color_space,color_range,color_primaries,color_transfer", "-of",
                                             "default=noprint_wrappers=1", movie});
    ASSERT_TRUE(tags);
    EXPECT_EQ(QString::fromUtf8(*tags).split('\n', Qt::SkipEmptyParts),
              (QStringList{"color_range=tv", "color_space=bt709", "color_transfer=bt709", "color_primaries=bt709"}));
    const auto distance = colourDistance(movie, c.width, c.height, c.seed, 15);
    ASSERT_TRUE(distance) << "frame 15 of the movie shows the camera's pattern";
    // Read with the wrong matrix the bars lie 15 to 20 levels off.
    EXPECT_LE(distance->first, 8.0) << "worst channel difference";
    EXPECT_LE(distance->second, 3.0) << "mean channel difference";
  }
}

TEST_F(V4l2CameraRecorderTest, ACameraUnpluggedDuringATakeEndsItsSessionAndItsMovieStaysReadable) {
  auto& r = makeV4l2Recorder();
  std::vector<std::string> errors;
  std::vector<std::string> gone;
  hub_->observe(DeviceNotification::Kind::SessionRuntimeError,
                [&](const DeviceNotification& n) { errors.push_back(n.error ? n.error->description : ""); });
  hub_->observe(DeviceNotification::Kind::DeviceDisconnected,
                [&](const DeviceNotification& n) { gone.push_back(n.device->uniqueID()); });
  r.setScreenEnabled(false);
  r.setSelectedMicDeviceID(QString(SimIDs::kMicrophoneUID));
  r.setSelectedCameraDeviceID(QString(kHD));
  settle();
  advance(0.3);
  const QString folder = home_.filePath("takes");
  QDir().mkpath(folder);
  r.startRecording(folder + "/gone_video.mov");
  settle();
  ASSERT_TRUE(r.isRecording()) << r.lastError().value_or("").toStdString();
  record(1.0);
  fake_->unplug(hdPath_);
  ASSERT_TRUE(waitFor([&] { return !errors.empty(); }));
  EXPECT_EQ(errors[0], "The camera “HD Camera” was disconnected.");
  EXPECT_FALSE(cameras().webcamSession->isRunning());
  v4l2_->rescan();
  settle();
  EXPECT_EQ(gone, std::vector<std::string>{kHD});
  record(0.5);  // the take goes on without the camera
  finishTake();
  const auto v = captest::readVideoStream(folder + "/gone_webcam.mov");
  ASSERT_TRUE(v.ok);
  EXPECT_NEAR(double(v.pts.size()), 30.0, 1.0) << "the second before the unplug";
}

TEST_F(V4l2CameraRecorderTest, WithNoCameraTheListStaysEmptyUntilOneIsPluggedIn) {
  auto& r = makeLinuxRecorder(false);
  std::vector<std::vector<std::string>> lists;  // every list the recorder published
  QObject listening;
  QObject::connect(&r, &ScreenRecorderManager::availableCameraDevicesChanged, &listening, [&] {
    std::vector<std::string> ids;
    for (const auto& d : r.availableCameraDevices()) ids.push_back(d->uniqueID());
    lists.push_back(ids);
  });
  EXPECT_TRUE(r.availableCameraDevices().empty()) << r.availableCameraDevices().front()->localizedName();
  advance(1.0);
  EXPECT_TRUE(r.availableCameraDevices().empty());

  hdPath_ = fake_->plug(FakeCameraModel::hd720(), 12);
  ASSERT_TRUE(waitFor([&] { return !r.availableCameraDevices().empty(); }));
  ASSERT_EQ(r.availableCameraDevices().size(), 1u);
  EXPECT_EQ(r.availableCameraDevices()[0]->uniqueID(), kHD);
  EXPECT_EQ(r.availableCameraDevices()[0]->localizedName(), "HD Camera");
  for (const auto& ids : lists)
    for (const auto& id : ids) EXPECT_EQ(id, kHD) << "only the camera that was plugged in is ever listed";
}

TEST_F(V4l2CameraRecorderTest, AWebcamWhoseStreamFailsOutsideATakeIsStartedAgain) {
  auto& r = makeLinuxRecorder(true);
  r.setSelectedCameraDeviceID(QString(kHD));
  settle();
  advance(0.3);
  ASSERT_TRUE(fake_->state(hdPath_).streaming);
  ASSERT_EQ(fake_->state(hdPath_).streamStarts, 1);

  fake_->failStream(hdPath_, EIO);
  ASSERT_TRUE(waitFor([&] {
    const auto st = fake_->state(hdPath_);
    return st.streamStarts == 2 && st.streaming;
  })) << "the recorder starts the webcam again";
  ASSERT_TRUE(cameras().webcamSession && cameras().webcamSession->isRunning());
  const auto produced = fake_->state(hdPath_).produced;
  advance(0.5);
  EXPECT_GT(fake_->state(hdPath_).produced, produced + 10) << "and it delivers again";
  EXPECT_EQ(r.selectedCameraDeviceID(), QString(kHD));
  EXPECT_FALSE(r.lastError()) << r.lastError()->toStdString();
}

}  // namespace
}  // namespace trovix::testing
