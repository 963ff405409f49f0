#include <gtest/gtest.h>

#include "HealthTestSupport.h"

namespace trovix::testing {
namespace {

TEST(HealthSentences, PictureAndFrameLossTexts) {
  using K = PictureWatch::Stall::Kind;
  EXPECT_EQ(HealthWatchdog::pictureSentence("webcam (A)", {K::frozen, 12.5}),
            "Webcam (A) has frozen since 0:13. If it's a camera, it may have switched off or lost its signal. The "
            "recording is still running.");
  EXPECT_EQ(HealthWatchdog::pictureSentence("webcam 2 (B)", {K::stopped, 63}),
            "Webcam 2 (B) stopped sending a picture at 1:03. The recording is still running.");
  EXPECT_EQ(HealthWatchdog::pictureSentence("webcam (A)", {K::nothingYet, 0}),
            "Webcam (A) hasn't sent a picture since the recording began. Check it's switched on and in a mode that "
            "sends video. The recording is still running.");
  EXPECT_EQ(HealthWatchdog::frameLossSentence({"the screen", "webcam (A)", "webcam 2 (B)"}, ""),
            "Your computer can't keep up with everything in this recording, so frames are being lost from the screen, "
            "webcam (A) and webcam 2 (B). The recording is still running.");
  EXPECT_EQ(
      HealthWatchdog::frameLossSentence({"the screen"}, "To keep every frame, set the screen to 30 fps."),
      "Your computer can't keep up with everything in this recording, so frames are being lost from the screen. The "
      "recording is still running. To keep every frame, set the screen to 30 fps.");
  EXPECT_EQ(HealthWatchdog::appended(std::nullopt, "B."), "B.");
  EXPECT_EQ(HealthWatchdog::appended(QString("A."), "B."), "A. B.");
}

class PictureCheckTest : public HealthTakeTest {};

TEST_F(PictureCheckTest, StoppedCameraIsToldOnceAndAppended) {
  auto& r = makeTakeRecorder(false);
  r.setExtraAudioInputs({});
  r.setSelectedCameraDeviceID(QString("CamA"));
  settle();
  advance(0.3);
  start(video());
  ASSERT_TRUE(r.isRecording());
  r.setLastError(QString("Earlier."));
  record(1.0);
  sim().stall("CamA", vt_->now(), seconds(1000));
  record(5.0);
  ASSERT_TRUE(r.lastError());
  EXPECT_TRUE(r.lastError()->startsWith("Earlier. Webcam (Camera A) stopped sending a picture at 0:01."))
      << r.lastError()->toStdString();
  record(4.0);
  EXPECT_EQ(r.lastError()->count("stopped sending a picture"), 1);
  EXPECT_EQ(countLines("camera picture stalled mid-take on webcam (Camera A): stopped(at: "), 1);
  stop();
}

TEST_F(PictureCheckTest, FrameLossIsToldOnceWithTheScreenAsSource) {
  auto& r = makeTakeRecorder(true);
  r.setExtraAudioInputs({});
  settle();
  start(video());
  ASSERT_TRUE(r.isRecording());
  stopWatchdogTimer();
  r.setLastError(std::nullopt);
  for (int tick = 0; tick < 3; ++tick) {
    r.videoDrops().add(3);
    HealthWatchdog::checkFrameLoss(r);
  }
  EXPECT_FALSE(r.lastError());  // 9 frames: not yet
  r.videoDrops().add(1);
  HealthWatchdog::checkFrameLoss(r);
  ASSERT_TRUE(r.lastError());
  EXPECT_TRUE(r.lastError()->startsWith(
      "Your computer can't keep up with everything in this recording, so frames are being lost from the screen. The "
      "recording is still running."));
  EXPECT_EQ(countLines("frames being lost mid-take: 10 in 10s from the screen"), 1);
  r.videoDrops().add(50);
  HealthWatchdog::checkFrameLoss(r);
  EXPECT_EQ(r.lastError()->count("can't keep up"), 1);
  stop();
}

}  // namespace
}  // namespace trovix::testing
