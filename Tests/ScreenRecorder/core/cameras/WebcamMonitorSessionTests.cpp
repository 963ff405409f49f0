#include <gtest/gtest.h>

#include "CameraTestSupport.h"
#include "ScreenRecorder/core/monitoring/CameraFormatHold.h"

namespace trovix::testing {
namespace {

const QString kDenied =
    "Camera access was denied. Enable it by adding your account to the \u201cvideo\u201d group, then log in again.";

class WebcamMonitorSessionTest : public CameraRecorderTest {};

TEST_F(WebcamMonitorSessionTest, ChoosingAWebcamHoldsTheBest169FormatUnderTheCap) {
  auto& r = makeCameraRecorder();
  r.setSelectedCameraDeviceID(QString("CamB"));
  settle();
  ASSERT_TRUE(cameras().webcamSession);
  EXPECT_TRUE(cameras().webcamSession->isRunning());
  EXPECT_EQ(cameras().webcamDevice->uniqueID(), "CamB");
  EXPECT_EQ(r.webcamPreviewSession(), cameras().webcamSession);
  EXPECT_TRUE(r.webcamPreviewVisible());
  ASSERT_TRUE(cameras().webcamCapWatcher);
  ASSERT_EQ(cameras().webcamSession->outputs().size(), 1u);
  EXPECT_EQ(cameras().webcamSession->outputs()[0], std::static_pointer_cast<CaptureOutput>(cameras().webcamDataOutput));
  auto fed = r.take().webcamDataOutput.read();
  ASSERT_TRUE(fed);
  EXPECT_EQ(*fed, cameras().webcamDataOutput);

  auto cam = device("CamB");
  EXPECT_EQ(cam->activeFormat().width, 3840);
  EXPECT_EQ(cam->activeFormat().height, 2160);
  EXPECT_EQ(cam->activeVideoMinFrameDuration(), MediaTime(1, 30));

  // The camera's frames reach the capture callback: the delivered size is known.
  advance(0.5);
  auto size = r.webcamFrameSize().size();
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 3840);
  EXPECT_EQ(*windowLog_, QStringList({"out webcam", "show webcam"}));
}

TEST_F(WebcamMonitorSessionTest, ResolutionSettingAndCapChooseTheHeldFormat) {
  struct Case {
    const char* name;
    std::optional<int> maxRate;  // "webcamMaxFrameRate"; nullopt: absent
    bool hd;                     // "1080p"
    int height;
    MediaTime frameDuration;
    bool watcher;
  };
  const Case cases[] = {
      {"default cap 30, 4K", std::nullopt, false, 2160, MediaTime(1, 30), true},
      {"1080p capped to 30", std::nullopt, true, 1080, MediaTime(1, 30), true},
      // A format that never runs faster than the cap keeps the camera's own rate.
      {"1080p cap 60", 60, true, 1080, MediaTime(1, 30), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& r = makeCameraRecorder();
    if (c.maxRate) defaults().set("webcamMaxFrameRate", *c.maxRate);
    if (c.hd) r.setCameraResolution(CameraResolution::hd, "CamA");
    r.setSelectedCameraDeviceID(QString("CamA"));
    settle();
    auto cam = device("CamA");
    EXPECT_EQ(cam->activeFormat().height, c.height);
    EXPECT_EQ(cam->activeVideoMinFrameDuration(), c.frameDuration);
    EXPECT_EQ(bool(cameras().webcamCapWatcher), c.watcher);
    EXPECT_TRUE(cameras().webcamSession->isRunning());
    recorder_.reset();
    settle();
    defaults().remove("webcamMaxFrameRate");
    defaults().remove("cameraResolutions");
  }
}

TEST_F(WebcamMonitorSessionTest, NoCapAndNoQualifyingFormatStartsPlainlyWithoutWatcher) {
  auto catalogue = threeCameraCatalogue();
  // Only a 4:3 format: nothing qualifies.
  catalogue.cameras[0].formats = {CaptureFormat::video(640, 480, PixelFormat::NV12, {FrameRateRange::between(1, 30)})};
  catalogue.cameras[0].activeFormatIndex = 0;
  auto& r = makeCameraRecorder(catalogue);
  defaults().set("webcamMaxFrameRate", 0);
  r.setSelectedCameraDeviceID(QString("CamA"));
  settle();
  ASSERT_TRUE(cameras().webcamSession);
  EXPECT_TRUE(cameras().webcamSession->isRunning());
  EXPECT_FALSE(cameras().webcamCapWatcher);
}

TEST_F(WebcamMonitorSessionTest, ACameraThatDriftsByItselfIsPutBack) {
  auto& r = makeCameraRecorder();
  r.setCameraResolution(CameraResolution::hd, "CamA");  // 1080p60, held at 30
  r.setSelectedCameraDeviceID(QString("CamA"));
  settle();
  auto cam = device("CamA");
  ASSERT_EQ(cam->activeFormat().height, 1080);
  ASSERT_EQ(cam->activeVideoMinFrameDuration(), MediaTime(1, 30));
  const int64_t now = nowNanos();
  sim_->driftCameraRate("CamA", now + 100'000'000, 60);
  sim_->driftCameraFormat("CamA", now + 3'000'000'000, 2);
  advance(2.0);
  EXPECT_EQ(cam->activeVideoMinFrameDuration(), MediaTime(1, 30));
  const auto afterRate = cameras().webcamCapWatcher->reasserts().count();
  EXPECT_GE(afterRate, 1);
  advance(2.5);
  EXPECT_EQ(cam->activeFormat().height, 1080);
  EXPECT_EQ(cam->activeVideoMinFrameDuration(), MediaTime(1, 30));
  EXPECT_GT(cameras().webcamCapWatcher->reasserts().count(), afterRate);
}

TEST_F(WebcamMonitorSessionTest, ALockFailureStillStartsTheSessionWithoutMessage) {
  auto& r = makeCameraRecorder();
  sim_->setCameraRefusesLock("CamA", true);
  r.setSelectedCameraDeviceID(QString("CamA"));
  settle();
  ASSERT_TRUE(cameras().webcamSession);
  EXPECT_TRUE(cameras().webcamSession->isRunning());
  EXPECT_TRUE(cameras().webcamCapWatcher);  // it keeps trying
  EXPECT_EQ(r.lastError(), std::nullopt);
  EXPECT_EQ(device("CamA")->activeFormat().height, 1080);  // untouched
  // Once the camera can be locked again, the watcher puts the format in place.
  sim_->setCameraRefusesLock("CamA", false);
  advance(1.5);
  EXPECT_EQ(device("CamA")->activeFormat().height, 2160);
}

TEST_F(WebcamMonitorSessionTest, NoWebcamOrUnknownCameraStopsAndForgetsTheSession) {
  auto& r = makeCameraRecorder();
  r.setSelectedCameraDeviceID(QString("CamA"));
  settle();
  auto old = cameras().webcamSession;
  r.setLastError(QString("earlier"));
  for (auto choice : {std::optional<QString>("Gone"), std::optional<QString>()}) {
    r.setSelectedCameraDeviceID(choice);
    settle();
    EXPECT_FALSE(old->isRunning());
    EXPECT_FALSE(cameras().webcamSession);
    EXPECT_FALSE(cameras().webcamDataOutput);
    EXPECT_FALSE(cameras().webcamDevice);
    EXPECT_FALSE(cameras().webcamCapWatcher);
    EXPECT_FALSE(r.webcamPreviewSession());
    EXPECT_FALSE(r.webcamPreviewVisible());
    EXPECT_FALSE(r.take().webcamDataOutput.read().value_or(nullptr));
    EXPECT_EQ(r.lastError(), QString("earlier"));
  }
}

TEST_F(WebcamMonitorSessionTest, SameChoiceAgainDoesNothing) {
  auto& r = makeCameraRecorder();
  r.setSelectedCameraDeviceID(QString("CamA"));
  settle();
  auto session = cameras().webcamSession;
  const int before = log_->count("configureWebcamPreview");
  r.setSelectedCameraDeviceID(QString("CamA"));
  settle();
  EXPECT_EQ(log_->count("configureWebcamPreview"), before);
  EXPECT_EQ(cameras().webcamSession, session);
}

TEST_F(WebcamMonitorSessionTest, RefusedPermissionLeavesNoSessionAndTheMessage) {
  auto& r = makeCameraRecorder();
  sim_->setAuthorization(MediaType::Video, AuthorizationStatus::Denied);
  for (int i = 0; i < 2; ++i) {
    r.setSelectedCameraDeviceID(QString(i == 0 ? "CamA" : "CamB"));
    settle();
    EXPECT_FALSE(cameras().webcamSession);
    EXPECT_FALSE(r.webcamPreviewVisible());
    EXPECT_EQ(r.lastError(), kDenied);
  }
}

TEST_F(WebcamMonitorSessionTest, RefusedInputOrOutputNamesTheWebcam) {
  struct Case {
    bool refuseInputs;
    QString message;
  };
  const Case cases[] = {
      {true, "Couldn't set up the webcam Camera A: it couldn't be added to a capture session."},
      {false, "Couldn't set up the webcam Camera A's video output."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message.toStdString());
    auto& r = makeCameraRecorder();
    if (c.refuseInputs) {
      sim_->setSessionsRefuseInputs(true);
    } else {
      sim_->setSessionsRefuseOutputs(true);
    }
    r.setSelectedCameraDeviceID(QString("CamA"));
    settle();
    EXPECT_EQ(r.lastError(), c.message);
    EXPECT_FALSE(cameras().webcamSession);
    EXPECT_FALSE(r.webcamPreviewSession());
    EXPECT_FALSE(r.webcamPreviewVisible());
    recorder_.reset();
    settle();
  }
}

TEST_F(WebcamMonitorSessionTest, OverlappingChoicesLeaveOnlyTheLatestSessionRunning) {
  auto& r = makeCameraRecorder();
  r.setSelectedCameraDeviceID(QString("CamA"));
  settle();
  auto first = cameras().webcamSession;
  // Three changes before any run gets going: each run waits for the one before.
  r.setSelectedCameraDeviceID(QString("CamB"));
  r.setSelectedCameraDeviceID(QString("CamC"));
  r.setSelectedCameraDeviceID(QString("CamB"));
  settle();
  ASSERT_TRUE(cameras().webcamSession);
  EXPECT_EQ(cameras().webcamDevice->uniqueID(), "CamB");
  EXPECT_TRUE(cameras().webcamSession->isRunning());
  EXPECT_FALSE(first->isRunning());
  EXPECT_EQ(r.webcamPreviewSession(), cameras().webcamSession);
  EXPECT_EQ(log_->count("configureWebcamPreview"), 4);
  // Every session that was built in between has been stopped again.
  EXPECT_EQ(windowLog_->count("show webcam"), 4);
  EXPECT_EQ(windowLog_->count("out webcam"), 4);
}

TEST_F(WebcamMonitorSessionTest, ResolutionChangeReholdsWithoutRestartingTheSession) {
  auto& r = makeCameraRecorder();
  r.setCameraResolution(CameraResolution::hd, "CamA");
  r.setSelectedCameraDeviceID(QString("CamA"));
  settle();
  auto session = cameras().webcamSession;
  EXPECT_EQ(device("CamA")->activeFormat().height, 1080);
  CameraMonitorSessions::reholdCameraFormats(r, "CamA");  // what setCameraResolution asks the service
  r.setCameraResolution(CameraResolution::uhd, "CamA");
  CameraMonitorSessions::reholdCameraFormats(r, "CamA");
  settle();
  EXPECT_EQ(device("CamA")->activeFormat().height, 2160);
  EXPECT_EQ(cameras().webcamSession, session);
  EXPECT_TRUE(session->isRunning());
}

}  // namespace
}  // namespace trovix::testing
