#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "CameraTestSupport.h"
#include "Platform/writer/AssetWriter.h"
#include "ScreenRecorder/core/capture/AssetWriterFrameSink.h"
#include "ScreenRecorder/core/take/RecordingCameras.h"
#include "ScreenRecorder/core/take/SessionControl.h"
#include "ScreenRecorder/core/take/TakeCameras.h"
#include "support/ChildProcess.h"

namespace trovix::testing {
namespace {

// One stream of a movie as ffprobe reads it.
struct ProbedStream {
  QString type, codec;
  int width = 0, height = 0, channels = 0, sampleRate = 0;
};

std::vector<ProbedStream> probeStreams(const QString& path) {
  const auto out = toolOutput(
      "ffprobe",
      {"-v", "error", "-show_entries", "stream=codec_type,codec_name,width,height,channels,sample_rate", "-of", "json", path});
  if (!out) return {};
  std::vector<ProbedStream> streams;
  for (const auto& v : QJsonDocument::fromJson(*out).object()["streams"].toArray()) {
    const auto s = v.toObject();
    streams.push_back({s["codec_type"].toString(), s["codec_name"].toString(), s["width"].toInt(),
                       s["height"].toInt(), s["channels"].toInt(), s["sample_rate"].toString().toInt()});
  }
  return streams;
}

class CameraTakeStartTest : public CameraRecorderTest {
 protected:
  // Main webcam CamA, extra rows CamB and CamC, all at 1080p; the microphone;
  // no screen.
  ScreenRecorderManager& makeCameraTakeRecorder() {
    auto& r = makeCameraRecorder();
    r.setScreenEnabled(false);
    for (const char* id : {"CamA", "CamB", "CamC"}) r.setCameraResolution(CameraResolution::hd, id);
    r.setSelectedMicDeviceID(QString(SimIDs::kMicrophoneUID));
    r.setSelectedCameraDeviceID(QString("CamA"));
    rowB_ = ExtraCameraConfig{QUuid::createUuid(), QString("CamB")};
    rowC_ = ExtraCameraConfig{QUuid::createUuid(), QString("CamC")};
    r.setExtraCameras({rowB_, rowC_});
    settle();
    advance(0.3);  // frames delivered: sizes known
    folder_ = home_.filePath("takes");
    QDir().mkpath(folder_);
    return r;
  }

  // The part of a stop this test needs: detach, write what waits, finish
  // every writer.
  void finishTake() {
    auto& r = *recorder_;
    auto& take = r.take();
    bool detached = false;
    [](ScreenRecorderManager& rr, bool& done) -> QCoro::Task<> {
      co_await SessionControl::detachSinks(rr);
      done = true;
    }(r, detached);
    ASSERT_TRUE(vt_->runUntil([&] { return detached; }));
    std::vector<std::shared_ptr<AssetWriter>> writers = {take.micTrack->writer};
    if (take.webcamInput) {
      AssetWriterFrameSink webcam(take.webcamInput);
      r.webcamWriteQueue().flush(webcam);
      writers.push_back(take.webcamWriter);
    }
    for (const auto& e : take.extraCameraRecordings) e.tap->writeQueue.flush(*e.frames);
    for (const auto& e : take.extraCameraRecordings) writers.push_back(e.writer);
    for (const auto& w : writers) {
      std::atomic<bool> done{false};
      w->finishWriting([&] { done = true; });
      ASSERT_TRUE(waitForReal([&] { return done.load(); }));
      EXPECT_EQ(w->status(), AssetWriter::Status::Completed) << w->outputURL().toStdString();
    }
  }

  ExtraCameraConfig rowB_, rowC_;
  QString folder_;
};

TEST_F(CameraTakeStartTest, WebcamAndTwoExtraCamerasWriteThreeNumberedMoviesWithTheMicrophone) {
  auto& r = makeCameraTakeRecorder();
  EXPECT_TRUE(recordingCameras(r).empty());  // outside a take
  const QString video = folder_ + "/take_video.mov";
  r.startRecording(video);
  settle();
  ASSERT_TRUE(r.isRecording()) << r.lastError().value_or("").toStdString();
  EXPECT_EQ(r.statusMessage(), QString::fromUtf8("Recording mic + 3 webcams…"));
  EXPECT_TRUE(r.activeWebcamTrack());
  auto& take = r.take();
  ASSERT_TRUE(take.webcamWriter);
  ASSERT_EQ(take.extraCameraRecordings.size(), 2u);
  EXPECT_EQ(take.extraCameraRecordings[0].label, "webcam 2 (Camera B)");
  EXPECT_EQ(take.extraCameraRecordings[1].label, "webcam 3 (Camera C)");
  // The microphone lands in every camera movie, main webcam first.
  EXPECT_EQ(take.micTrack->webcamReferenceInputs.size(), 3u);

  auto cams = recordingCameras(r);
  ASSERT_EQ(cams.size(), 3u);
  EXPECT_EQ(cams[0].label, "webcam (Camera A)");
  EXPECT_EQ(cams[0].deviceID, "CamA");
  EXPECT_EQ(cams[0].frames, &r.webcamFrames());
  EXPECT_EQ(cams[1].label, "webcam 2 (Camera B)");
  EXPECT_EQ(cams[1].frames, &take.extraCameraRecordings[0].tap->frames);
  EXPECT_EQ(cams[2].label, "webcam 3 (Camera C)");
  EXPECT_EQ(cams[2].name, "Camera C");

  // Every camera's frames reach its writer; the encoders run on real threads,
  // so a loaded machine may take longer than the virtual second to take them.
  const auto everyCameraWrote = [&] {
    for (const auto& c : cams)
      if (c.frames->count() <= 5) return false;
    return true;
  };
  advance(1.0);
  EXPECT_TRUE(waitForReal(everyCameraWrote));
  for (const auto& c : cams) EXPECT_GT(c.frames->count(), 5) << c.label.toStdString();

  // A take whose main webcam is not recorded lists only the extra cameras.
  r.setActiveWebcamTrack(false);
  ASSERT_EQ(recordingCameras(r).size(), 2u);
  EXPECT_EQ(recordingCameras(r)[0].label, "webcam 2 (Camera B)");
  r.setActiveWebcamTrack(true);

  finishTake();
  for (const char* name : {"take_webcam.mov", "take_webcam-2.mov", "take_webcam-3.mov"}) {
    SCOPED_TRACE(name);
    const auto streams = probeStreams(folder_ + "/" + name);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].type, "video");
    EXPECT_EQ(streams[0].codec, "h264");
    EXPECT_EQ(streams[0].width, 1920);
    EXPECT_EQ(streams[0].height, 1080);
    EXPECT_EQ(streams[1].type, "audio");
    EXPECT_EQ(streams[1].codec, "aac");
    EXPECT_EQ(streams[1].channels, 1);
    EXPECT_EQ(streams[1].sampleRate, 48000);
  }
  r.setIsRecording(false);
}

TEST_F(CameraTakeStartTest, TheStartWaitsForAReconcileUnderWayAndAFailedStartForgetsTheCameras) {
  auto& r = makeCameraTakeRecorder();
  // A new row while the start is about to read the rigs: the start records it.
  auto rowA = ExtraCameraConfig{QUuid::createUuid(), QString("CamA")};  // the main webcam's: skipped
  r.setSelectedCameraDeviceID(std::nullopt);
  r.setExtraCameras({rowB_, rowC_, rowA});
  const QString video = folder_ + "/wait_video.mov";
  r.startRecording(video);
  settle();
  ASSERT_TRUE(r.isRecording()) << r.lastError().value_or("").toStdString();
  EXPECT_FALSE(r.take().webcamWriter);
  ASSERT_EQ(r.take().extraCameraRecordings.size(), 3u);
  EXPECT_EQ(r.take().extraCameraRecordings[2].label, "webcam 4 (Camera A)");
  for (const auto& e : r.take().extraCameraRecordings) EXPECT_TRUE(e.tap->input());
  finishTake();
  r.setIsRecording(false);

  // A planned camera file already on disk refuses the next take; nothing of
  // its cameras stays behind.
  QFile existing(folder_ + "/again_webcam-3.mov");
  ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
  existing.close();
  r.take().webcamWriter.reset();
  r.take().extraCameraRecordings.clear();
  r.startRecording(folder_ + "/again_video.mov");
  settle();
  EXPECT_FALSE(r.isRecording());
  EXPECT_EQ(r.statusMessage(), "Failed to start");
  EXPECT_TRUE(r.take().extraCameraRecordings.empty());
  EXPECT_FALSE(r.take().webcamWriter);
  for (const auto& rig : cameras().extraCameraRigs) EXPECT_FALSE(rig->tap->input());
}

}  // namespace
}  // namespace trovix::testing

namespace trovix::testing {
namespace {

TEST_F(CameraTakeStartTest, WritersThatCannotStartFailTheTakeAndForgetItsCameras) {
  auto& r = makeCameraTakeRecorder();
  r.startRecording(folder_ + "/missing/folder/take_video.mov");
  settle();
  EXPECT_FALSE(r.isRecording());
  EXPECT_FALSE(r.isBusy());
  EXPECT_EQ(r.statusMessage(), "Failed to start");
  ASSERT_TRUE(r.lastError());
  EXPECT_TRUE(r.lastError()->startsWith("Could not start writing the mic track")) << r.lastError()->toStdString();
  EXPECT_FALSE(r.take().webcamWriter);
  EXPECT_FALSE(r.webcamSink().read().value_or(nullptr));
  for (const auto& rig : cameras().extraCameraRigs) EXPECT_FALSE(rig->tap->input());
  EXPECT_TRUE(r.take().extraCameraRecordings.empty());
  EXPECT_FALSE(r.take().cameras.camerasInUse);
}

}  // namespace
}  // namespace trovix::testing

namespace trovix::testing {
namespace {

TEST_F(CameraTakeStartTest, AStoppedCameraTakeLeavesThreeCompleteMovies) {
  auto& r = makeCameraTakeRecorder();
  r.startRecording(folder_ + "/stop_video.mov");
  settle();
  ASSERT_TRUE(r.isRecording()) << r.lastError().value_or("").toStdString();
  advance(1.0);
  r.stopRecording();
  ASSERT_TRUE(waitForReal([&] { return !r.isRecording() && !r.isBusy(); }));
  settle();
  EXPECT_TRUE(recordingCameras(r).empty());
  for (const auto& rig : cameras().extraCameraRigs) EXPECT_FALSE(rig->tap->input());
  for (const char* name : {"stop_webcam.mov", "stop_webcam-2.mov", "stop_webcam-3.mov"}) {
    SCOPED_TRACE(name);
    const auto streams = probeStreams(folder_ + "/" + name);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].codec, "h264");
    EXPECT_EQ(streams[0].width, 1920);
    EXPECT_EQ(streams[1].codec, "aac");
    EXPECT_EQ(streams[1].channels, 1);
  }
  // The cameras run on for the next take.
  for (const auto& rig : cameras().extraCameraRigs) EXPECT_TRUE(rig->session->isRunning());
  EXPECT_TRUE(cameras().webcamSession->isRunning());
}

}  // namespace
}  // namespace trovix::testing
