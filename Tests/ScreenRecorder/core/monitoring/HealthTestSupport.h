#pragma once
#include <QStringList>
#include <algorithm>
#include <string>

#include "../cameras/CameraTestSupport.h"
#include "../stop/StopTestSupport.h"
#include "Platform/system/Log.h"
#include "ScreenRecorder/core/monitoring/DeviceEvents.h"
#include "ScreenRecorder/core/monitoring/DiagnosticsReport.h"
#include "ScreenRecorder/core/monitoring/HealthWatchdog.h"

namespace trovix::testing {

// The real monitor sessions (audio and cameras), device events, watchdog and
// diagnostics, still writing down the calls the recorder makes.
class HealthMonitoring : public CameraMonitoring {
 public:
  using CameraMonitoring::CameraMonitoring;
  void deviceInventoryChanged(ScreenRecorderManager& r) override {
    CameraMonitoring::deviceInventoryChanged(r);
    DeviceEvents::deviceInventoryChanged(r);
  }
  void handleDeviceDisconnected(ScreenRecorderManager& r, const DeviceNotification& n) override {
    DeviceEvents::handleDeviceDisconnected(r, n);
  }
  void handleCaptureSessionRuntimeError(ScreenRecorderManager& r, const DeviceNotification& n) override {
    DeviceEvents::handleCaptureSessionRuntimeError(r, n);
  }
  void startAudioHealthWatchdog(ScreenRecorderManager& r) override { HealthWatchdog::start(r); }
  QString diagnosticsReport(const ScreenRecorderManager& r) override {
    return DiagnosticsReport::text(DiagnosticsReport::gather(r));
  }
};

// A relay whose counters the test sets; restarts are written down.
class FakeRelayRouting : public RecordingRouting {
 public:
  using RecordingRouting::RecordingRouting;
  QCoro::Task<> startSystemAudioRelayIfNeeded(ScreenRecorderManager& r) override {
    co_await RecordingRouting::startSystemAudioRelayIfNeeded(r);
    relayRunning = startSucceeds;
  }
  void stopSystemAudioRelay(ScreenRecorderManager& r) override {
    RecordingRouting::stopSystemAudioRelay(r);
    relayRunning = false;
  }
  std::optional<RelayIOCounters> relayIOCounters(const ScreenRecorderManager&) const override {
    if (!relayRunning) return std::nullopt;
    return counters;
  }
  std::optional<QString> relayTelemetrySummary(const ScreenRecorderManager&) const override { return live; }
  std::optional<QString> lastRelayTelemetrySummary(const ScreenRecorderManager&) const override { return last; }
  RelayIOCounters counters;
  bool startSucceeds = true;
  std::optional<QString> live, last;
};

inline std::vector<std::string> healthLog() { return Log::memoryMessages("audio-health"); }
inline int countLines(const std::string& needle) {
  const auto lines = healthLog();
  return int(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(needle) != std::string::npos; }));
}

// A take recorder (StopTest) whose monitoring is the whole of it, on a
// catalogue with two cameras as well.
class HealthTakeTest : public StopTest {
 protected:
  void SetUp() override {
    StopTest::SetUp();
    monitoring_ = std::make_shared<HealthMonitoring>(log_);
    Log::clearMemory();
    catalogue_.cameras = {simCamera("CamA", "Camera A"), simCamera("CamB", "Camera B")};
  }
  void prepareRecorder(ScreenRecorderManager& r) override {
    for (const char* id : {"CamA", "CamB"}) r.setCameraResolution(CameraResolution::hd, id);
  }
  // The watchdog's timer, stopped: the test runs the checks itself.
  void stopWatchdogTimer() { recorder_->take().health.audioHealthTimer->cancel(); }
  void advance(double seconds) {
    vt_->advanceBy(std::chrono::nanoseconds(int64_t(seconds * 1e9)));
    settle();
  }
  int64_t seconds(double s) const { return int64_t(s * 1e9); }
};

}  // namespace trovix::testing
