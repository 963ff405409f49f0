#pragma once
#include <QStringList>
#include <memory>
#include <string>

#include "../take/TakeTestSupport.h"
#include "ScreenRecorder/core/monitoring/CameraMonitorSessions.h"

namespace trovix::testing {

// The audio monitoring with the real camera sessions and rigs, still writing
// down what the recorder asked.
class CameraMonitoring : public AudioMonitoring {
 public:
  using AudioMonitoring::AudioMonitoring;
  QCoro::Task<> configureWebcamPreview(ScreenRecorderManager& r) override {
    co_await RecordingMonitoring::configureWebcamPreview(r);
    co_await CameraMonitorSessions::configureWebcamPreview(r);
  }
  void scheduleExtraCameraReconcile(ScreenRecorderManager& r) override {
    RecordingMonitoring::scheduleExtraCameraReconcile(r);
    CameraMonitorSessions::scheduleExtraCameraReconcile(r);
  }
};

// A window that writes down what was done to it.
class LoggedWindow : public CameraWindow {
 public:
  LoggedWindow(std::shared_ptr<QStringList> log, QString name) : log_(std::move(log)), name_(std::move(name)) {}
  void orderFront() override {
    CameraWindow::orderFront();
    *log_ << "front " + name_;
  }
  void orderOut() override {
    CameraWindow::orderOut();
    *log_ << "out " + name_;
  }

 private:
  std::shared_ptr<QStringList> log_;
  QString name_;
};

class LoggedWindows : public CameraWindows {
 public:
  explicit LoggedWindows(std::shared_ptr<QStringList> log) : log_(std::move(log)) {}
  void showFloatingPreviewWindow(ScreenRecorderManager& r, const std::shared_ptr<CaptureSession>& s) override {
    *log_ << "show webcam";
    CameraWindows::showFloatingPreviewWindow(r, s);
  }
  void orderOutFloatingPreviewWindow(ScreenRecorderManager&) override { *log_ << "out webcam"; }
  std::shared_ptr<CameraWindow> makeExtraCameraWindow(ScreenRecorderManager&, const QString& id, int before) override {
    *log_ << "make " + id + " after " + QString::number(before);
    return std::make_shared<LoggedWindow>(log_, id);
  }

 private:
  std::shared_ptr<QStringList> log_;
};

inline SimCameraSpec simCamera(const std::string& uid, const std::string& name) {
  SimCameraSpec c = SimCatalogue::standardCamera();
  c.uniqueID = uid;
  c.name = name;
  return c;
}

// The standard catalogue with three cameras (4K30, 1080p60, 720p30 each).
inline SimCatalogue threeCameraCatalogue() {
  auto c = SimCatalogue::standard();
  c.cameras = {simCamera("CamA", "Camera A"), simCamera("CamB", "Camera B"), simCamera("CamC", "Camera C")};
  return c;
}

// A recorder with the real audio and camera monitor sessions on three
// simulated cameras, camera access granted, in virtual time.
class CameraRecorderTest : public AudioRecorderTest {
 protected:
  void SetUp() override {
    AudioRecorderTest::SetUp();
    monitoring_ = std::make_shared<CameraMonitoring>(log_);
  }

  ScreenRecorderManager& makeCameraRecorder(SimCatalogue catalogue = threeCameraCatalogue()) {
    auto& sim = useCatalogue(catalogue);
    sim.setAuthorization(MediaType::Audio, AuthorizationStatus::Authorized);
    sim.setAuthorization(MediaType::Video, AuthorizationStatus::Authorized);
    auto& r = makeRecorder();
    r.take().cameras.windows = std::make_shared<LoggedWindows>(windowLog_);
    settle();
    return r;
  }

  CameraMonitorState& cameras() { return recorder_->take().cameras; }
  std::shared_ptr<CaptureDevice> device(const std::string& uid) { return sim_->capture().deviceWithUniqueID(uid); }
  int64_t nowNanos() const { return vt_->now(); }
  void advance(double seconds) {
    vt_->advanceBy(std::chrono::nanoseconds(int64_t(seconds * 1e9)));
    settle();
  }

  std::shared_ptr<QStringList> windowLog_ = std::make_shared<QStringList>();
};

}  // namespace trovix::testing
