#include <gtest/gtest.h>

#include "ScreenRecorder/core/capture/MovieReadBack.h"
#include "ScreenRecorder/core/cameras/CameraTestSupport.h"
#include "ScreenRecorder/core/monitoring/CameraPreviewWindows.h"
#include "ScreenRecorder/core/stop/StopTestSupport.h"
#include "ScreenRecorder/core/take/RecordingCameras.h"

namespace trovix::testing {
namespace {

// A take of the screen and three 1080p30 cameras (the main webcam and two
// extra cameras) with the cameras' real preview windows (offscreen), each 360
// points wide; in virtual time, the writers given the time they need.
class PreviewsDuringTakeTest : public StopTest {
 protected:
  void SetUp() override {
    StopTest::SetUp();
    monitoring_ = std::make_shared<CameraMonitoring>(log_);
    catalogue_.cameras = {simCamera("CamA", "Camera A"), simCamera("CamB", "Camera B"), simCamera("CamC", "Camera C")};
  }
  void prepareRecorder(ScreenRecorderManager& r) override {
    r.take().cameras.windows = windows_;
    for (const char* id : {"CamA", "CamB", "CamC"}) r.setCameraResolution(CameraResolution::hd, id);
    r.setSelectedCameraDeviceID(QString("CamA"));
    r.setExtraCameras({ExtraCameraConfig{QUuid::createUuid(), QString("CamB")},
                       ExtraCameraConfig{QUuid::createUuid(), QString("CamC")}});
  }

  // The three previews, each set to 360 × 203 points without an animation.
  std::vector<CameraPreviewView*> previews(ScreenRecorderManager& r) {
    std::vector<CameraPreviewWindow*> windows;
    if (auto* w = windows_->floatingPreviewWindow()) windows.push_back(w);
    for (const auto& row : r.extraCameras()) {
      if (auto* w = CameraPreviewWindows::extraCameraWindow(r, row.id)) windows.push_back(w);
    }
    std::vector<CameraPreviewView*> views;
    double y = 100;
    for (auto* w : windows) {
      w->setFrame(Rect{100, y, 360, 203}, false);
      y += 220;
      views.push_back(&w->view());
    }
    return views;
  }

  // The frames each camera's output discarded because its capture callback
  // was still busy with the previous frame.
  std::vector<uint64_t> lateDiscards(ScreenRecorderManager& r) {
    std::vector<uint64_t> counts;
    auto add = [&counts](const std::shared_ptr<VideoDataOutput>& output) {
      const auto* sim = dynamic_cast<const SimVideoDataOutput*>(output.get());
      counts.push_back(sim ? sim->lateDiscards() : ~uint64_t(0));
    };
    add(r.take().cameras.webcamDataOutput);
    for (const auto& rig : r.take().cameras.extraCameraRigs) add(rig->tap->output());
    return counts;
  }

  std::shared_ptr<CameraPreviewWindows> windows_ = std::make_shared<CameraPreviewWindows>();
};

// The previews take each new frame and paint it at every screen refresh
// while the take records; the take loses, repeats or leaves out no frame of
// any camera nor of the screen, and every camera movie holds one frame per
// 1/30 s without a gap.
TEST_F(PreviewsDuringTakeTest, ThreeDrawingPreviewsCostTheTakeNoFrame) {
  auto& r = makeTakeRecorder();
  const auto views = previews(r);
  ASSERT_EQ(views.size(), 3u);
  for (auto* v : views) {
    ASSERT_TRUE(v->isDrawing());
    ASSERT_EQ(v->width(), 360);
  }
  record(0.5);  // the cameras deliver
  const auto discardsBefore = lateDiscards(r);
  ASSERT_EQ(discardsBefore.size(), 3u);

  struct CameraCounts {
    std::string label;
    int64_t frames, drops;
    CameraWriteQueue::Counters queue;
  };
  std::vector<CameraCounts> cameras;
  int64_t screenDrops = -1;
  std::vector<uint64_t> discardsAtStop;
  steps_.at("checks", [&] {
    screenDrops = r.videoDrops().count();
    for (const auto& c : recordingCameras(r)) {
      cameras.push_back({c.label.toStdString(), c.frames->count(), c.drops->count(), c.writeQueue->counters()});
    }
    discardsAtStop = lateDiscards(r);
  });

  start(video());
  ASSERT_TRUE(r.isRecording()) << r.lastError().value_or("").toStdString();
  std::vector<uint64_t> shownAtStart;
  for (auto* v : views) shownAtStart.push_back(v->framesShown());
  const int seconds = 2;
  for (int refresh = 0; refresh < seconds * 60; ++refresh) {
    record(1.0 / 60);
    for (auto* v : views) {
      if (v->pullFrame()) v->repaint();
    }
  }
  for (size_t i = 0; i < views.size(); ++i) {
    EXPECT_GE(views[i]->framesShown() - shownAtStart[i], uint64_t(seconds * 30 - 1)) << "preview " << i;
  }
  stop();

  EXPECT_EQ(r.statusMessage(), "Saved") << r.lastError().value_or("").toStdString();
  EXPECT_EQ(screenDrops, 0);
  ASSERT_EQ(cameras.size(), 3u);
  for (const auto& c : cameras) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.drops, 0);
    EXPECT_EQ(c.queue.dropped, 0);
    EXPECT_EQ(c.queue.repeated, 0);
    EXPECT_EQ(c.queue.leftOut, 0);
    EXPECT_EQ(c.queue.skipped, 0);
    EXPECT_GE(c.frames, seconds * 30 - 1);
  }
  ASSERT_EQ(discardsAtStop.size(), 3u);
  EXPECT_EQ(discardsAtStop, discardsBefore) << "a camera lost frames before its capture callback";

  for (const QString name : {"take_webcam.mov", "take_webcam-2.mov", "take_webcam-3.mov"}) {
    SCOPED_TRACE(name.toStdString());
    const auto movie = captest::readVideoStream(folder_ + "/" + name);
    ASSERT_TRUE(movie.ok);
    ASSERT_EQ(movie.timeBaseNum, 1);
    const int64_t frame = movie.timeBaseDen / 30;
    EXPECT_GE(int64_t(movie.pts.size()), seconds * 30 - 1);
    int gaps = 0;
    for (size_t i = 1; i < movie.pts.size(); ++i) gaps += movie.pts[i] - movie.pts[i - 1] != frame;
    EXPECT_EQ(gaps, 0);
  }
}

}  // namespace
}  // namespace trovix::testing
