#include <gtest/gtest.h>

#include "../capture/RecordingFrameSink.h"
#include "CameraTestSupport.h"
#include "Platform/dispatch/QueueTasks.h"

namespace trovix::testing {
namespace {

ExtraCameraConfig cameraRow(std::optional<QString> device) {
  return ExtraCameraConfig{QUuid::createUuid(), std::move(device)};
}

class ExtraCameraReconcileTest : public CameraRecorderTest {
 protected:
  std::vector<std::string> rigDevices() {
    std::vector<std::string> ids;
    for (const auto& rig : cameras().extraCameraRigs) ids.push_back(rig->device->uniqueID());
    return ids;
  }
  std::vector<std::shared_ptr<ExtraCameraTap>> publishedTaps() {
    auto taps = recorder_->extraCameraTaps().read();
    if (!taps || !*taps) return {};
    return **taps;
  }
};

TEST_F(ExtraCameraReconcileTest, TwoRowsBuildTwoRunningRigsInRowOrder) {
  auto& r = makeCameraRecorder();
  auto b = cameraRow(QString("CamB"));
  auto c = cameraRow(QString("CamC"));
  r.setExtraCameras({b, c});
  settle();
  ASSERT_EQ(rigDevices(), (std::vector<std::string>{"CamB", "CamC"}));
  const auto& rigs = cameras().extraCameraRigs;
  EXPECT_EQ(rigs[0]->configID, b.id);
  EXPECT_EQ(rigs[1]->configID, c.id);
  EXPECT_EQ(rigs[0]->queue->label(), "com.screenrecorder.extraCamera.CamB");
  EXPECT_EQ(rigs[1]->queue->label(), "com.screenrecorder.extraCamera.CamC");
  for (const auto& rig : rigs) {
    EXPECT_TRUE(rig->session->isRunning());
    EXPECT_TRUE(rig->capWatcher);
    EXPECT_TRUE(rig->window->isVisible());
    EXPECT_EQ(rig->device->activeFormat().height, 2160);  // held like the main webcam
  }
  auto taps = publishedTaps();
  ASSERT_EQ(taps.size(), 2u);
  EXPECT_EQ(taps[0], rigs[0]->tap);
  EXPECT_EQ(taps[1], rigs[1]->tap);
  EXPECT_EQ(r.take().extraCameraOutputQueues, (std::vector<std::shared_ptr<SerialQueue>>{rigs[0]->queue, rigs[1]->queue}));
  EXPECT_EQ(*windowLog_, QStringList({"make CamB after 0", "front CamB", "make CamC after 1", "front CamC"}));

  // Frames reach each tap through the shared capture callback.
  advance(0.5);
  for (const auto& rig : rigs) EXPECT_TRUE(rig->tap->frameSize.size());
  EXPECT_EQ(r.lastError(), std::nullopt);
}

TEST_F(ExtraCameraReconcileTest, CamerasInUseElsewhereOrMissingAreSkippedWithoutMessage) {
  auto& r = makeCameraRecorder();
  r.setSelectedCameraDeviceID(QString("CamA"));
  settle();
  auto onWebcam = cameraRow(QString("CamA"));
  auto first = cameraRow(QString("CamB"));
  auto second = cameraRow(QString("CamB"));
  auto none = cameraRow(std::nullopt);
  auto absent = cameraRow(QString("Unplugged"));
  r.setExtraCameras({onWebcam, first, second, none, absent});
  settle();
  ASSERT_EQ(rigDevices(), (std::vector<std::string>{"CamB"}));
  EXPECT_EQ(cameras().extraCameraRigs[0]->configID, first.id);
  EXPECT_EQ(r.lastError(), std::nullopt);

  // A surviving rig keeps its camera even when a row before it asks for it.
  auto earlier = cameraRow(QString("CamB"));
  auto rig = cameras().extraCameraRigs[0];
  r.setExtraCameras({earlier, first});
  settle();
  ASSERT_EQ(cameras().extraCameraRigs.size(), 1u);
  EXPECT_EQ(cameras().extraCameraRigs[0], rig);
}

TEST_F(ExtraCameraReconcileTest, UnpluggedOrClearedCamerasAreTornDown) {
  auto& r = makeCameraRecorder();
  auto b = cameraRow(QString("CamB"));
  auto c = cameraRow(QString("CamC"));
  r.setExtraCameras({b, c});
  settle();
  auto rigB = cameras().extraCameraRigs[0];
  auto rigC = cameras().extraCameraRigs[1];
  auto sink = std::make_shared<captest::RecordingFrameSink>();
  rigB->tap->setInput(sink);
  r.setHiddenExtraCameraPreviews({b.id, c.id});
  windowLog_->clear();

  sim_->disconnect("CamB");
  r.refreshCameraDevices();
  CameraMonitorSessions::scheduleExtraCameraReconcile(r);
  settle();
  ASSERT_EQ(rigDevices(), (std::vector<std::string>{"CamC"}));
  EXPECT_FALSE(rigB->session->isRunning());
  EXPECT_FALSE(rigB->capWatcher);
  EXPECT_EQ(rigB->tap->input(), nullptr);
  EXPECT_FALSE(rigB->window->isVisible());
  EXPECT_EQ(publishedTaps(), (std::vector<std::shared_ptr<ExtraCameraTap>>{rigC->tap}));
  EXPECT_EQ(r.take().extraCameraOutputQueues, (std::vector<std::shared_ptr<SerialQueue>>{rigC->queue}));
  EXPECT_EQ(r.hiddenExtraCameraPreviews(), UuidSet({c.id}));
  EXPECT_EQ(*windowLog_, QStringList({"out CamB"}));

  // Clearing the last row's camera: no rigs, no taps.
  c.deviceID.reset();
  r.setExtraCameras({b, c});
  settle();
  EXPECT_TRUE(cameras().extraCameraRigs.empty());
  EXPECT_FALSE(rigC->session->isRunning());
  EXPECT_TRUE(publishedTaps().empty());
  EXPECT_FALSE(r.extraCameraTaps().read().has_value());
  EXPECT_TRUE(r.hiddenExtraCameraPreviews().isEmpty());
}

TEST_F(ExtraCameraReconcileTest, MovingRowsOnlyReordersAndAChangedCameraGetsANewRig) {
  auto& r = makeCameraRecorder();
  auto a = cameraRow(QString("CamA"));
  auto b = cameraRow(QString("CamB"));
  r.setExtraCameras({a, b});
  settle();
  auto rigA = cameras().extraCameraRigs[0];
  auto rigB = cameras().extraCameraRigs[1];
  const auto tapsBefore = publishedTaps();
  windowLog_->clear();
  r.setExtraCameras({b, a});
  settle();
  EXPECT_EQ(cameras().extraCameraRigs, (std::vector<std::shared_ptr<ExtraCameraRig>>{rigB, rigA}));
  EXPECT_EQ(publishedTaps(), tapsBefore);  // the callback finds taps by output
  EXPECT_TRUE(windowLog_->isEmpty());

  // Row a now names CamC: its old rig goes, a new one serves the same row.
  a.deviceID = QString("CamC");
  r.setExtraCameras({b, a});
  settle();
  ASSERT_EQ(rigDevices(), (std::vector<std::string>{"CamB", "CamC"}));
  EXPECT_EQ(cameras().extraCameraRigs[1]->configID, a.id);
  EXPECT_NE(cameras().extraCameraRigs[1]->tap, rigA->tap);
  EXPECT_FALSE(rigA->session->isRunning());
  EXPECT_EQ(cameras().extraCameraRigs[1]->queue->label(), "com.screenrecorder.extraCamera.CamC");
}

TEST_F(ExtraCameraReconcileTest, RefusedPermissionKeepsSurvivorsAndBuildsNothing) {
  auto& r = makeCameraRecorder();
  auto b = cameraRow(QString("CamB"));
  r.setExtraCameras({b});
  settle();
  auto rig = cameras().extraCameraRigs.at(0);
  sim_->setAuthorization(MediaType::Video, AuthorizationStatus::Denied);
  r.setExtraCameras({b, cameraRow(QString("CamC"))});
  settle();
  EXPECT_EQ(cameras().extraCameraRigs, (std::vector<std::shared_ptr<ExtraCameraRig>>{rig}));
  EXPECT_TRUE(rig->session->isRunning());
  EXPECT_EQ(r.lastError(), QString("Camera access was denied. Enable it by adding your account to the "
                                   "\u201cvideo\u201d group, then log in again."));
}

TEST_F(ExtraCameraReconcileTest, ACameraThatCannotBeOpenedIsNamedAndTheOthersStillRun) {
  auto& r = makeCameraRecorder();
  sim_->setSessionsRefuseOutputs(true);
  r.setExtraCameras({cameraRow(QString("CamB")), cameraRow(QString("CamC"))});
  settle();
  EXPECT_TRUE(cameras().extraCameraRigs.empty());
  EXPECT_EQ(r.lastError(), QString("Couldn't open Camera C: Couldn't set up Camera C's video output."));
  sim_->setSessionsRefuseOutputs(false);
  sim_->setSessionsRefuseInputs(true);
  r.setExtraCameras({cameraRow(QString("CamB"))});
  settle();
  EXPECT_EQ(r.lastError(),
            QString("Couldn't open Camera B: Couldn't set up Camera B: it couldn't be added to a capture session."));
  EXPECT_TRUE(cameras().extraCameraRigs.empty());
}

TEST_F(ExtraCameraReconcileTest, NothingChangesWhileATakeRunsOrHoldsTheCameras) {
  auto& r = makeCameraRecorder();
  auto b = cameraRow(QString("CamB"));
  for (auto starting : {true, false}) {
    if (starting) {
      cameras().camerasInUse = true;
    } else {
      r.setIsRecording(true);
    }
    r.setExtraCameras({b});
    settle();
    EXPECT_TRUE(cameras().extraCameraRigs.empty());
    cameras().camerasInUse = false;
    r.setIsRecording(false);
    r.setExtraCameras({});
    settle();
  }
  // A request after the take acts.
  r.setExtraCameras({b});
  settle();
  EXPECT_EQ(rigDevices(), (std::vector<std::string>{"CamB"}));
}

// The chain itself: runs never overlap and each request gives one run, in order.
TEST(MainThreadChainTest, RunsOneAfterAnotherInRequestOrder) {
  auto vt = VirtualTimeExecutor::install();
  {
    auto queue = SerialQueue::create("test.chain");
    MainThreadChain chain;
    QStringList log;
    for (int i = 1; i <= 3; ++i) {
      chain.enqueue([&log, &queue, i]() -> QCoro::Task<> {
        log << QString("start %1").arg(i);
        auto drained = drainQueue(*queue);
        co_await drained;
        log << QString("end %1").arg(i);
      });
    }
    EXPECT_TRUE(log.isEmpty());  // never on the caller's stack
    EXPECT_EQ(chain.pending(), 3u);
    bool idle = false;
    auto waitIdle = [&]() -> QCoro::Task<> {
      auto c = chain.idle();
      co_await c;
      idle = true;
    };
    waitIdle();
    vt->runUntilIdle();
    EXPECT_EQ(log, QStringList({"start 1", "end 1", "start 2", "end 2", "start 3", "end 3"}));
    EXPECT_TRUE(idle);
    EXPECT_EQ(chain.pending(), 0u);
  }
  VirtualTimeExecutor::uninstall();
}

}  // namespace
}  // namespace trovix::testing

namespace trovix::testing {
namespace {

// Windows that, when ordered out, write down how far the tear-down of their
// rig (still listed at that moment) has come.
class TearDownWindows : public CameraWindows {
 public:
  struct Window : CameraWindow {
    Window(TearDownWindows& owner, CameraMonitorState& cameras) : owner(owner), cameras(cameras) {}
    void orderOut() override {
      CameraWindow::orderOut();
      for (const auto& rig : cameras.extraCameraRigs) {
        if (rig->window.get() != this) continue;
        owner.seen.push_back({rig->device->uniqueID(), rig->capWatcher == nullptr, !rig->session->isRunning(),
                              rig->tap->input() == nullptr});
      }
    }
    TearDownWindows& owner;
    CameraMonitorState& cameras;
  };
  struct Seen {
    std::string device;
    bool watcherGone, sessionStopped, slotEmpty;
  };
  explicit TearDownWindows(CameraMonitorState& cameras) : cameras_(cameras) {}
  std::shared_ptr<CameraWindow> makeExtraCameraWindow(ScreenRecorderManager&, const QString&, int) override {
    return std::make_shared<Window>(*this, cameras_);
  }
  std::vector<Seen> seen;

 private:
  CameraMonitorState& cameras_;
};

TEST_F(ExtraCameraReconcileTest, TearDownStopsWatcherSessionAndSlotBeforeTheWindowGoes) {
  auto& r = makeCameraRecorder();
  auto windows = std::make_shared<TearDownWindows>(cameras());
  cameras().windows = windows;
  auto b = cameraRow(QString("CamB"));
  auto c = cameraRow(QString("CamC"));
  r.setExtraCameras({b, c});
  settle();
  for (const auto& rig : cameras().extraCameraRigs) rig->tap->setInput(std::make_shared<captest::RecordingFrameSink>());
  r.setExtraCameras({});
  settle();
  ASSERT_EQ(windows->seen.size(), 2u);
  EXPECT_EQ(windows->seen[0].device, "CamB");  // in the rigs' order
  EXPECT_EQ(windows->seen[1].device, "CamC");
  for (const auto& s : windows->seen) {
    EXPECT_TRUE(s.watcherGone);
    EXPECT_TRUE(s.sessionStopped);
    EXPECT_TRUE(s.slotEmpty);
  }
  EXPECT_TRUE(cameras().extraCameraRigs.empty());
}

}  // namespace
}  // namespace trovix::testing

namespace trovix::testing {
namespace {

TEST_F(ExtraCameraReconcileTest, AHiddenPreviewStaysHiddenWhenItsRowGetsANewRig) {
  auto& r = makeCameraRecorder();
  auto b = cameraRow(QString("CamB"));
  auto c = cameraRow(QString("CamC"));
  r.setExtraCameras({b, c});
  settle();
  r.setHiddenExtraCameraPreviews({b.id});
  windowLog_->clear();
  b.deviceID = QString("CamA");
  r.setExtraCameras({b, c});
  settle();
  ASSERT_EQ(rigDevices(), (std::vector<std::string>{"CamA", "CamC"}));
  EXPECT_FALSE(cameras().extraCameraRigs[0]->window->isVisible());
  EXPECT_TRUE(cameras().extraCameraRigs[1]->window->isVisible());
  EXPECT_EQ(r.hiddenExtraCameraPreviews(), UuidSet({b.id}));
  EXPECT_EQ(*windowLog_, QStringList({"out CamB", "make CamA after 1"}));
}

}  // namespace
}  // namespace trovix::testing
