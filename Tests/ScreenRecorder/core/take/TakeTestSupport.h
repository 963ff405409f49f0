#pragma once
#include <QCoreApplication>
#include <memory>

#include "../manager/RecorderTestSupport.h"
#include "Platform/sim/SimCatalogue.h"
#include "ScreenRecorder/core/monitoring/AudioMonitorSessions.h"
#include "ScreenRecorder/core/monitoring/DeviceEvents.h"
#include "ScreenRecorder/core/take/RecorderTake.h"

namespace trovix::testing {

// The call log of RecordingMonitoring, with the real audio monitor sessions.
class AudioMonitoring : public RecordingMonitoring {
 public:
  using RecordingMonitoring::RecordingMonitoring;
  QCoro::Task<> configureMicPreview(ScreenRecorderManager& r) override {
    co_await RecordingMonitoring::configureMicPreview(r);
    co_await AudioMonitorSessions::configureMicPreview(r);
  }
  QCoro::Task<> configureDawPreview(ScreenRecorderManager& r) override {
    co_await RecordingMonitoring::configureDawPreview(r);
    co_await AudioMonitorSessions::configureDawPreview(r);
  }
  QCoro::Task<> configureExtraPreviews(ScreenRecorderManager& r) override {
    co_await RecordingMonitoring::configureExtraPreviews(r);
    co_await AudioMonitorSessions::configureExtraPreviews(r);
  }
  void syncRoutingCache(ScreenRecorderManager& r) override {
    RecordingMonitoring::syncRoutingCache(r);
    AudioMonitorSessions::syncRoutingCache(r);
  }
};

// A monitoring service of the tests that also reacts to device events as the
// application's does: unplugged devices, failed sessions, the inventory.
template <class Monitoring>
class WithDeviceEvents : public Monitoring {
 public:
  using Monitoring::Monitoring;
  void handleDeviceDisconnected(ScreenRecorderManager& r, const DeviceNotification& n) override {
    DeviceEvents::handleDeviceDisconnected(r, n);
  }
  void handleCaptureSessionRuntimeError(ScreenRecorderManager& r, const DeviceNotification& n) override {
    DeviceEvents::handleCaptureSessionRuntimeError(r, n);
  }
  void deviceInventoryChanged(ScreenRecorderManager& r) override {
    Monitoring::deviceInventoryChanged(r);
    DeviceEvents::deviceInventoryChanged(r);
  }
};

// A recorder on the simulated hardware with the real audio monitor sessions,
// microphone access granted, in virtual time.
class AudioRecorderTest : public RecorderTest {
 protected:
  void SetUp() override {
    RecorderTest::SetUp();
    monitoring_ = std::make_shared<AudioMonitoring>(log_);
  }

  ScreenRecorderManager& makeAudioRecorder(const SimCatalogue& catalogue = SimCatalogue::standard()) {
    auto& sim = useCatalogue(catalogue);
    sim.setAuthorization(MediaType::Audio, AuthorizationStatus::Authorized);
    auto& r = makeRecorder();
    settle();
    return r;
  }

  // Lets `seconds` of capture happen, then runs the main thread's queued work
  // (level publishing).
  void runFor(double seconds) {
    vt_->advanceBy(std::chrono::nanoseconds(int64_t(seconds * 1e9)));
    settle();
    QCoreApplication::processEvents();
  }

  AudioMonitorState& monitors() { return recorder_->take().monitors; }
};

}  // namespace trovix::testing
