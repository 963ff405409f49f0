// Cameras of the simulated backend through the write queue into real movies,
// and the frame-rate guard against a camera that drifts, in virtual time.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <chrono>
#include <thread>

#include "MovieReadBack.h"
#include "PatientWriterInput.h"
#include "Platform/dispatch/VirtualTimeExecutor.h"
#include "Platform/media/Clocks.h"
#include "Platform/sim/SimPlatform.h"
#include "ScreenRecorder/core/capture/AssetWriterFrameSink.h"
#include "ScreenRecorder/core/capture/CameraFormatChoice.h"
#include "ScreenRecorder/core/capture/ExtraCameraTap.h"
#include "ScreenRecorder/core/capture/FrameRateCapWatcher.h"
#include "ScreenRecorder/core/capture/RecordingError.h"
#include "ScreenRecorder/core/capture/Sink.h"
#include "ScreenRecorder/core/capture/WebcamRecordingWriter.h"

using namespace trovix;
using namespace std::chrono_literals;

namespace {

const CaptureFormat kSmall60 = CaptureFormat::video(320, 180, PixelFormat::NV12, {FrameRateRange::between(1, 60)});

class SimCameraTakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vt = VirtualTimeExecutor::install();
    auto catalogue = SimCatalogue::standard();
    catalogue.cameras[0].formats = {kSmall60, CaptureFormat::video(640, 360, PixelFormat::NV12,
                                                                    {FrameRateRange::between(1, 30)})};
    catalogue.cameras[0].activeFormatIndex = 0;
    catalogue.cameras[0].initialFrameRate = initialRate();
    sim = SimPlatform::make(catalogue);
    camera = sim->capture().deviceWithUniqueID(SimIDs::kCameraUID);
    ASSERT_TRUE(camera);
    Log::clearMemory();
  }
  void TearDown() override {
    if (session) session->stopRunning();
    session.reset();
    sim.reset();
    vt->runUntilIdle();
    VirtualTimeExecutor::uninstall();
  }
  virtual double initialRate() { return 60; }

  // The webcam's monitor session, delivering into the recorder's webcam cells.
  void startMonitoring() {
    auto& backend = sim->capture();
    session = backend.makeSession();
    session->addInput(backend.makeDeviceInput(camera, nullptr));
    auto out = backend.makeVideoDataOutput();
    webcamQueue = SerialQueue::create("com.screenrecorder.webcamOutput");
    out->setSampleBufferDelegate(
        [this](CaptureOutput&, const Ref<SampleBuffer>& frame) {
          ++delivered;
          deliverCameraFrame(frame, webcamFrameSize, webcamSink.read().value_or(nullptr), webcamWriteQueue,
                             webcamFrames, webcamDrops, webcamPicture);
        },
        webcamQueue);
    ASSERT_TRUE(session->canAddOutput(*out));
    session->addOutput(out);
    session->startRunning();
  }

  std::shared_ptr<VirtualTimeExecutor> vt;
  std::shared_ptr<SimPlatform> sim;
  std::shared_ptr<CaptureDevice> camera;
  std::shared_ptr<CaptureSession> session;
  std::shared_ptr<SerialQueue> webcamQueue;
  DeliveredFrameSize webcamFrameSize;
  Sink<std::shared_ptr<FrameSink>> webcamSink;
  CameraWriteQueue webcamWriteQueue;
  DropCounter webcamFrames, webcamDrops;
  PictureWatch webcamPicture;
  int delivered = 0;
};

bool finishAndWait(AssetWriter& writer) {
  std::atomic<bool> done{false};
  writer.finishWriting([&] { done = true; });
  for (int i = 0; i < 60000 && !done; ++i) std::this_thread::sleep_for(1ms);
  return done && writer.status() == AssetWriter::Status::Completed;
}

}  // namespace

TEST_F(SimCameraTakeTest, SixtyFrameCameraOnAThirtyBeatWritesThirtyFramesASecond) {
  startMonitoring();
  vt->advanceBy(500ms);  // previews: the delivered size is known before the take
  ASSERT_EQ(webcamFrameSize.size(), (FrameSize{320, 180}));

  QTemporaryDir dir;
  const QString path = dir.filePath("take_webcam.mov");
  auto made = makeWebcamRecordingWriter(*camera, path, webcamFrameSize.size());
  ASSERT_TRUE(made.writer && made.input);
  const auto& settings = *made.input->videoSettings();
  EXPECT_EQ(settings.width, 320);
  EXPECT_EQ(settings.height, 180);
  EXPECT_EQ(settings.averageBitRate, int64_t(320 * 180 * 4.5));
  EXPECT_EQ(settings.codec, VideoCodec::H264);
  EXPECT_EQ(settings.scaling, VideoOutputSettings::Scaling::ResizeAspect);
  EXPECT_EQ(settings.colorPrimaries, ColorStandard::BT709);
  EXPECT_TRUE(made.input->expectsMediaDataInRealTime);

  const MediaTime start = Clocks::hostTime() + MediaTime(3, 10);
  ASSERT_TRUE(made.writer->startWriting());
  made.writer->startSession(start);
  const int32_t beat = CameraWriteQueue::beat(camera.get(), 30.0);
  EXPECT_EQ(beat, 30);
  webcamWriteQueue.begin(start, beat);
  webcamPicture.begin(start);
  auto patient = std::make_shared<captest::PatientWriterInput>(made.input);
  webcamSink.put(patient);
  const int deliveredBefore = delivered;

  const MediaTime stop = start + MediaTime(3, 1);
  vt->advanceTo(stop.nanos());
  webcamSink.clear();
  webcamQueue->drain();
  const auto flushed = webcamWriteQueue.flush(*patient);
  if (flushed.written > 0) webcamFrames.add(flushed.written);
  if (flushed.dropped > 0) webcamDrops.add(flushed.dropped);
  made.input->markAsFinished();
  ASSERT_TRUE(finishAndWait(*made.writer));

  const auto c = webcamWriteQueue.counters();
  const int taken = delivered - deliveredBefore;
  // 60 a second for 3.3 s: 18 come before the common start and are left out,
  // and of the 180 after it every second one is left out.
  EXPECT_NEAR(taken, 198, 2);
  EXPECT_EQ(c.frames, taken);
  EXPECT_NEAR(double(c.leftOut), 18 + (taken - 18) / 2.0, 1.5);
  EXPECT_EQ(webcamDrops.count(), 0);
  EXPECT_EQ(c.repeated, 0);

  const auto rb = captest::readVideoStream(path);
  ASSERT_TRUE(rb.ok);
  EXPECT_EQ(rb.avgFrameRate, "30/1");
  EXPECT_EQ(rb.width, 320);
  ASSERT_EQ(rb.pts.size(), size_t(webcamFrames.count()));
  EXPECT_NEAR(double(rb.pts.size()), 90.0, 1.5);  // 3 s at 30 a second
  const int64_t slotTicks = rb.timeBaseDen / 30;
  for (size_t i = 1; i < rb.pts.size(); ++i) ASSERT_EQ(rb.pts[i] - rb.pts[i - 1], slotTicks) << i;
  const int64_t phaseTicks = std::llround(*c.phase * rb.timeBaseDen);
  EXPECT_EQ((rb.pts.front() - phaseTicks) % slotTicks, 0);

  // A moving picture: nothing frozen, nothing stopped.
  auto report = webcamPicture.take(stop);
  EXPECT_TRUE(report.frozen.empty());
  EXPECT_FALSE(report.stoppedAt);
  EXPECT_NE(webcamWriteQueue.summary(), "no frames");
}

TEST_F(SimCameraTakeTest, CameraWriterThatCannotBeMadeIsARecordingError) {
  QTemporaryDir dir;
  auto made = makeWebcamRecordingWriter(*camera, dir.filePath("a.mov"), std::nullopt);
  EXPECT_EQ(made.input->videoSettings()->width, 320);  // the active format's size
  try {
    makeWebcamRecordingWriter(*camera, dir.filePath("b.mov"), FrameSize{int64_t(1) << 40, 720});
    FAIL() << "a size beyond 32 bits was accepted";
  } catch (const RecordingError& e) {
    EXPECT_EQ(e.description(), "Couldn't set up the camera file for Sim Camera at 1099511627776\u00D7720.");
  }
}

class SimCameraDriftTest : public SimCameraTakeTest {
 protected:
  double initialRate() override { return 30; }
};

TEST_F(SimCameraDriftTest, DriftingCameraIsPutBackWithinOneAndAQuarterSeconds) {
  auto control = SerialQueue::create("com.screenrecorder.sessionControl");
  EXPECT_EQ(bestCameraFormat(*camera, 30.0, 1080)->width, 640);  // the larger 16:9 picture
  const std::optional<CaptureFormat> format = camera->activeFormat();  // the one this test holds
  ASSERT_EQ(format, kSmall60);
  ASSERT_TRUE(camera->lockForConfiguration());
  const auto capped = cappedFrameDuration(30, camera->activeFormat());
  ASSERT_EQ(capped, MediaTime(1000, 30000));
  camera->setActiveVideoMinFrameDuration(*capped);
  camera->setActiveVideoMaxFrameDuration(*capped);
  camera->unlockForConfiguration();
  startMonitoring();
  const int64_t t0 = vt->now();
  FrameRateCapWatcher watcher(camera, 30.0, format, control);

  sim->driftCameraRate(SimIDs::kCameraUID, t0 + 300'000'000, 60);  // just after the first check
  vt->advanceTo(t0 + 1'200'000'000);
  EXPECT_EQ(camera->activeVideoMinFrameDuration().seconds(), 1.0 / 60) << "drifted by itself";
  EXPECT_EQ(watcher.reasserts().count(), 0);
  vt->advanceTo(t0 + 300'000'000 + 1'250'000'000);
  EXPECT_EQ(watcher.reasserts().count(), 1);
  EXPECT_EQ(camera->activeVideoMinFrameDuration(), MediaTime(1000, 30000));
  EXPECT_EQ(Log::memoryMessages("camera-rate"),
            std::vector<std::string>{"Sim Camera was at 60.000000 fps; put back to 30.000000 fps"});

  const int before = delivered;
  vt->advanceBy(2s);
  EXPECT_NEAR(delivered - before, 60, 2);  // back at 30 a second
  EXPECT_EQ(watcher.reasserts().count(), 1);
}

TEST(AssetWriterFrameSink, HandsSamplesToTheWritersInput) {
  QTemporaryDir dir;
  const QString path = dir.filePath("one.mov");
  auto writer = AssetWriter::create(path, FileType::QuickTimeMovie);
  VideoOutputSettings s;
  s.width = 64;
  s.height = 36;
  auto input = AssetWriterInput::makeVideo(s);
  writer->add(input);
  AssetWriterFrameSink sink(input);
  auto frame = SampleBuffer::makeVideo(PixelBuffer::make(64, 36, PixelFormat::NV12), MediaTime(0, 30), MediaTime(1, 30));
  EXPECT_FALSE(sink.isReadyForMoreMediaData());  // not writing yet
  EXPECT_FALSE(sink.append(frame));
  ASSERT_TRUE(writer->startWriting());
  writer->startSession(MediaTime(0, 30));
  EXPECT_TRUE(sink.isReadyForMoreMediaData());
  EXPECT_TRUE(sink.append(frame));
  EXPECT_TRUE(sink.append(frame->copyWithNewTiming(MediaTime(1, 30), MediaTime(1, 30))));
  input->markAsFinished();
  ASSERT_TRUE(finishAndWait(*writer));
  EXPECT_EQ(captest::readVideoStream(path).pts.size(), 2u);
  EXPECT_FALSE(AssetWriterFrameSink(nullptr).isReadyForMoreMediaData());
}
