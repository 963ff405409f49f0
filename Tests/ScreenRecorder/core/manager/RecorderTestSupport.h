#pragma once
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonValue>
#include <QStringList>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <thread>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Platform/dispatch/VirtualTimeExecutor.h"
#include "Platform/sim/SimPlatform.h"
#include "Platform/system/Defaults.h"
#include "ScreenRecorder/core/manager/ScreenRecorderManager.h"
#include "support/TestSettings.h"

// Readable failure messages for Qt strings.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace trovix::testing {

// Services that write down what the recorder asked of them.
struct CallLog {
  QStringList calls;
  int count(const QString& name) const { return int(calls.count(name)); }
};

class RecordingOverlays : public OverlayService {
 public:
  explicit RecordingOverlays(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  void syncRegionGuide(ScreenRecorderManager&) override { log_->calls << "syncRegionGuide"; }
  void syncClickHighlight(ScreenRecorderManager&) override { log_->calls << "syncClickHighlight"; }
  void aspectPresetChanged(ScreenRecorderManager&) override { log_->calls << "aspectPresetChanged"; }
  void showMouseClicksChanged(ScreenRecorderManager&) override { log_->calls << "showMouseClicksChanged"; }
  std::optional<uint32_t> showClickHighlightWindow(ScreenRecorderManager&, const Rect&) override {
    log_->calls << "showClickHighlightWindow";
    return highlightWindowNumber;
  }
  void installClickMonitorIfNeeded(ScreenRecorderManager&) override { log_->calls << "installClickMonitorIfNeeded"; }

  // The window number the click highlight window has on screen, if any.
  std::optional<uint32_t> highlightWindowNumber;

 private:
  std::shared_ptr<CallLog> log_;
};

class RecordingMonitoring : public MonitoringService {
 public:
  explicit RecordingMonitoring(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  QCoro::Task<> configureMicPreview(ScreenRecorderManager&) override {
    log_->calls << "configureMicPreview";
    co_return;
  }
  QCoro::Task<> configureDawPreview(ScreenRecorderManager&) override {
    log_->calls << "configureDawPreview";
    co_return;
  }
  QCoro::Task<> configureExtraPreviews(ScreenRecorderManager&) override {
    log_->calls << "configureExtraPreviews";
    co_return;
  }
  QCoro::Task<> configureWebcamPreview(ScreenRecorderManager&) override {
    log_->calls << "configureWebcamPreview";
    co_return;
  }
  void syncRoutingCache(ScreenRecorderManager&) override { log_->calls << "syncRoutingCache"; }
  void scheduleExtraCameraReconcile(ScreenRecorderManager&) override { log_->calls << "scheduleExtraCameraReconcile"; }
  void refreshFloatingPreviewContent(ScreenRecorderManager&) override { log_->calls << "refreshFloatingPreviewContent"; }
  void refreshExtraCameraWindows(ScreenRecorderManager&) override { log_->calls << "refreshExtraCameraWindows"; }
  std::optional<Rect> floatingPreviewWindowFrame(ScreenRecorderManager&) override { return windowFrame; }
  void setFloatingPreviewWindowFrame(ScreenRecorderManager&, const Rect& frame) override { windowFrame = frame; }
  void revealFloatingPreviewWindow(ScreenRecorderManager&) override { log_->calls << "revealFloatingPreviewWindow"; }
  void showFloatingPreviewWindow(ScreenRecorderManager&) override { log_->calls << "showFloatingPreviewWindow"; }
  bool hasExtraCameraRig(ScreenRecorderManager&, const QUuid& id) override { return rigs.contains(id); }
  void revealExtraCameraWindow(ScreenRecorderManager&, const QUuid&) override {
    log_->calls << "revealExtraCameraWindow";
  }
  void reholdCameraFormats(ScreenRecorderManager&, const QString& id) override {
    log_->calls << "reholdCameraFormats:" + id;
  }
  void deviceInventoryChanged(ScreenRecorderManager&) override { log_->calls << "deviceInventoryChanged"; }
  void handleSystemOutputClockChanged(ScreenRecorderManager& r) override {
    log_->calls << "handleSystemOutputClockChanged";
    MonitoringService::handleSystemOutputClockChanged(r);
  }
  void startAudioHealthWatchdog(ScreenRecorderManager&) override { log_->calls << "startAudioHealthWatchdog"; }
  QString diagnosticsReport(const ScreenRecorderManager&) override { return diagnostics; }

  std::optional<Rect> windowFrame;
  QSet<QUuid> rigs;
  QString diagnostics = "Trovix 1.0\nState: Ready";

 private:
  std::shared_ptr<CallLog> log_;
};

class RecordingRouting : public RoutingService {
 public:
  explicit RecordingRouting(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  QCoro::Task<> startSystemAudioRelayIfNeeded(ScreenRecorderManager&) override {
    log_->calls << "startSystemAudioRelayIfNeeded";
    co_return;
  }
  void stopSystemAudioRelay(ScreenRecorderManager&) override { log_->calls << "stopSystemAudioRelay"; }
  bool isRelayRunning(const ScreenRecorderManager&) const override { return relayRunning; }
  bool relayRunning = false;

 private:
  std::shared_ptr<CallLog> log_;
};

// Counts crash-report lookups and answers from the real folder lookup.
class RecordingShell : public ShellService {
 public:
  std::optional<QString> latestCrashReport(int maxCharacters) override {
    lookups.push_back(maxCharacters);
    return ShellService::latestCrashReport(maxCharacters);
  }
  // A bug-report form for this build; none (the real answer) unless set.
  std::optional<QString> reportURL(ReportRoute route) override {
    if (form) return *form + (route == ReportRoute::crash ? "?from=crash" : "?from=other");
    return ShellService::reportURL(route);
  }
  std::vector<int> lookups;  // written on the (virtual) background thread, read after settling
  std::optional<QString> form;
};

// A recorder on a fresh settings file, the simulated hardware and virtual
// time. Nothing runs until the test settles the executor.
class RecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home_.isValid());
    savedStateHome_ = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", home_.filePath("state").toUtf8());
    vt_ = VirtualTimeExecutor::install();
  }

  void TearDown() override {
    recorder_.reset();
    if (vt_) vt_->runUntilIdle();
    sim_.reset();
    Platform::install(previousPlatform_);
    VirtualTimeExecutor::uninstall();
    if (savedStateHome_.isEmpty()) {
      qunsetenv("XDG_STATE_HOME");
    } else {
      qputenv("XDG_STATE_HOME", savedStateHome_);
    }
  }

  // The simulated hardware; call before makeRecorder (standard catalogue by default).
  SimPlatform& useCatalogue(const SimCatalogue& catalogue) {
    sim_ = SimPlatform::make(catalogue);
    auto previous = Platform::install(sim_->backends());
    if (!previousInstalled_) {
      previousPlatform_ = previous;
      previousInstalled_ = true;
    }
    return *sim_;
  }

  ScreenRecorderManager& makeRecorder() {
    if (!sim_) useCatalogue(SimCatalogue::standard());
    RecorderServices services;
    services.overlays = overlays_;
    services.monitoring = monitoring_;
    services.routing = ownRouting_ ? ownRouting_ : routing_;
    services.shell = shell_;
    recorder_ = std::make_unique<ScreenRecorderManager>(services);
    return *recorder_;
  }

  // Runs everything due now: main-thread tasks, detached work, callbacks.
  void settle() { vt_->runUntilIdle(); }

  // Waits for work that ends on a real thread (a writer finishing its file):
  // runs virtual time in small steps and Qt's events meanwhile, until `done`.
  // Virtual time says nothing about how long a real thread takes on a loaded
  // machine; the wall-clock bound is a generous time-out for real completion.
  bool waitForReal(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(180)) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
      if (clock.elapsed() > std::chrono::milliseconds(limit).count()) return done();
      vt_->runUntil(done, std::chrono::milliseconds(20));
      QCoreApplication::processEvents();
      if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  Defaults& defaults() { return Defaults::standard(); }
  QString statePath(const QString& rel) { return home_.filePath("state/" + rel); }

  QTemporaryDir home_;
  TestSettings settings_{home_};
  QByteArray savedStateHome_;
  std::shared_ptr<VirtualTimeExecutor> vt_;
  std::shared_ptr<SimPlatform> sim_;
  std::shared_ptr<PlatformBackends> previousPlatform_;
  bool previousInstalled_ = false;
  std::shared_ptr<CallLog> log_ = std::make_shared<CallLog>();
  std::shared_ptr<RecordingOverlays> overlays_ = std::make_shared<RecordingOverlays>(log_);
  std::shared_ptr<RecordingMonitoring> monitoring_ = std::make_shared<RecordingMonitoring>(log_);
  std::shared_ptr<RecordingRouting> routing_ = std::make_shared<RecordingRouting>(log_);
  // The routing the recorder gets instead of routing_, when a test brings its own.
  std::shared_ptr<RoutingService> ownRouting_;
  std::shared_ptr<RecordingShell> shell_ = std::make_shared<RecordingShell>();
  std::unique_ptr<ScreenRecorderManager> recorder_;
};

}  // namespace trovix::testing
