// Making the recorder: settings, queues, watchers and the start-up work.
#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <filesystem>

#include "Platform/dispatch/MainThread.h"
#include "Platform/dispatch/QueueTasks.h"
#include "Platform/system/Defaults.h"
#include "ScreenRecorder/audio_routing/SystemOutputClockWatcher.h"
#include "ScreenRecorder/core/devices/AudioPropertyWatcher.h"
#include "ScreenRecorder/core/manager/LaunchOutputRepair.h"
#include "ScreenRecorder/core/manager/ScreenRecorderManager.h"
#include "ScreenRecorder/core/take/RecorderTake.h"
#include "ScreenRecorder/core/manager/SettingsKeys.h"
#include "ScreenRecorder/finishing/WavPadding.h"

namespace trovix {

namespace {

// Longest crash report offered for sharing, in characters.
constexpr int kCrashReportCharacters = 12000;

QCoro::Task<> runTaskBody(std::function<QCoro::Task<>(ScreenRecorderManager&)> body,
                          QPointer<ScreenRecorderManager> self) {
  // `body` lives in this frame until the task it started has finished.
  if (!self) co_return;
  co_await body(*self);
}

QCoro::Task<> loadCrashReport(ScreenRecorderManager& recorder) {
  QPointer<ScreenRecorderManager> self(&recorder);
  auto shell = recorder.services().shell;
  auto found = runDetachedTask([shell] { return shell->latestCrashReport(kCrashReportCharacters); });
  const auto report = co_await found;
  if (self) self->setPendingCrashReport(report);
}

// Padding files a crash left in the output folder (the padding of a take
// removes those of its own folder too).
QCoro::Task<> removeStalePadding(ScreenRecorderManager&) {
  const QString folder = ScreenRecorderManager::outputFolder(
      Defaults::standard().string(SettingsKeys::outputFolderPath).value_or(QString()));
  const std::filesystem::path path(QFile::encodeName(folder).toStdString());
  auto removing = runDetachedTask([path] { return removeStalePaddingFiles(path); });
  const int removed = co_await removing;
  if (removed > 0) {
    ScreenRecorderManager::healthLog().notice("removed %d padding file(s) left by an earlier run in %s", removed,
                                              qPrintable(folder));
  }
}

// The notice for settings that could not be read: the store started again
// from the defaults and kept the old file under `keptAs`.
QString settingsResetSentence(const QString& keptAs) {
  return QString::fromUtf8("Trovix couldn't read its settings, so they were reset to the defaults. The old settings "
                           "file was kept as \u201C%1\u201D.")
      .arg(QDir::toNativeSeparators(keptAs));
}

}  // namespace

const Log& ScreenRecorderManager::healthLog() {
  static const Log log("audio-health");
  return log;
}

void ScreenRecorderManager::startMainThreadTask(std::function<QCoro::Task<>(ScreenRecorderManager&)> body) {
  QPointer<ScreenRecorderManager> self(this);
  MainThread::post([self, body = std::move(body)]() mutable {
    if (self) runTaskBody(std::move(body), self);
  });
}

ScreenRecorderManager::ScreenRecorderManager(RecorderServices services, QObject* parent)
    : QObject(parent), services_(std::move(services.completed())), platform_(Platform::current()) {
  // Field values, read without reactions.
  readStoredSettings();
  videoOutputQueue_ = SerialQueue::create("com.screenrecorder.videoOutput");
  sessionControlQueue_ = SerialQueue::create("com.screenrecorder.sessionControl");
  micOutputQueue_ = SerialQueue::create("com.screenrecorder.micOutput");
  dawOutputQueue_ = SerialQueue::create("com.screenrecorder.dawOutput");
  extraInputOutputQueue_ = SerialQueue::create("com.screenrecorder.extraInputOutput");
  webcamOutputQueue_ = SerialQueue::create("com.screenrecorder.webcamOutput");
  deviceListWatcher_ = std::make_unique<AudioDeviceListWatcher>(platform_->audio);
  outputClockWatcher_ = std::make_unique<SystemOutputClockWatcher>(platform_->audio);

  if (services_.cameraWindows) take().cameras.windows = services_.cameraWindows;

  // From here on every assignment runs its reaction.
  reactionsEnabled_ = true;

  // At every launch, whatever the clean-exit flag says.
  LaunchOutputRepair::start(*this);

  // The flag is true while a recorder runs; finding it true means the last run
  // did not reach the application's quit handler.
  auto& defaults = Defaults::standard();
  // Settings that can't be saved are said once, where the user looks.
  defaults.setWriteFailureHandler([self = QPointer<ScreenRecorderManager>(this)](const QString& message) {
    MainThread::post([self, message] {
      if (self) self->setLastError(message);
    });
  });
  // So are settings that could not be read and start again from the defaults,
  // with where the old file was kept.
  defaults.setResetHandler([self = QPointer<ScreenRecorderManager>(this)](const QString& keptAs) {
    MainThread::post([self, keptAs] {
      if (self) self->setLastError(settingsResetSentence(keptAs));
    });
  });
  const bool lastRunDidNotQuit = defaults.boolean(SettingsKeys::trovixWasRunning).value_or(false);
  defaults.set(SettingsKeys::trovixWasRunning, true);
  if (lastRunDidNotQuit) startMainThreadTask(loadCrashReport);
  startMainThreadTask(removeStalePadding);

  restoreCaptureAreaSettings();

  startMainThreadTask([](ScreenRecorderManager& r) { return r.refreshDisplays(); });
  refreshDriverPresence();

  // The inventory is in place before any start-up task publishes.
  refreshAudioDevices();
  refreshCameraDevices();
  knownDeviceIdentity_ = currentDeviceIdentity();

  observeNotifications();

  QPointer<ScreenRecorderManager> self(this);
  setAudioServiceRunning(platform_->audio->isServiceRunning());
  deviceListWatcher_->start([self] {
    if (self) {
      // A sound server that stops or comes back changes the device list.
      if (const bool running = self->platform_->audio->isServiceRunning(); running != self->audioServiceRunning())
        self->setAudioServiceRunning(running);
      self->startMainThreadTask([](ScreenRecorderManager& r) -> QCoro::Task<> {
        r.handleDeviceInventoryChanged();
        co_return;
      });
    }
  });
  refreshSystemOutputStatus();
  outputClockWatcher_->start([self] {
    if (self) {
      self->startMainThreadTask([](ScreenRecorderManager& r) -> QCoro::Task<> {
        r.services_.monitoring->handleSystemOutputClockChanged(r);
        co_return;
      });
    }
  });
  services_.monitoring->startAudioHealthWatchdog(*this);
}

ScreenRecorderManager::~ScreenRecorderManager() {
  Defaults::standard().setWriteFailureHandler({});
  Defaults::standard().setResetHandler({});
  auto& notifications = platform_->capture->notifications();
  for (auto token : notificationTokens_) notifications.remove(token);
}

void ScreenRecorderManager::observeNotifications() {
  using Kind = DeviceNotification::Kind;
  auto& notifications = platform_->capture->notifications();
  QPointer<ScreenRecorderManager> self(this);
  notificationTokens_.push_back(notifications.observe(Kind::ScreenParametersChanged, [self](const DeviceNotification&) {
    if (!self) return;
    self->startMainThreadTask([](ScreenRecorderManager& r) -> QCoro::Task<> {
      QPointer<ScreenRecorderManager> alive(&r);
      co_await r.refreshDisplays();
      if (alive) r.services_.overlays->syncRegionGuide(r);
    });
  }));
  notificationTokens_.push_back(notifications.observe(Kind::DeviceDisconnected, [self](const DeviceNotification& n) {
    if (!self) return;
    self->startMainThreadTask([n](ScreenRecorderManager& r) -> QCoro::Task<> {
      r.services_.monitoring->handleDeviceDisconnected(r, n);
      co_return;
    });
  }));
  notificationTokens_.push_back(notifications.observe(Kind::SessionRuntimeError, [self](const DeviceNotification& n) {
    if (!self) return;
    self->startMainThreadTask([n](ScreenRecorderManager& r) -> QCoro::Task<> {
      r.services_.monitoring->handleCaptureSessionRuntimeError(r, n);
      co_return;
    });
  }));
  notificationTokens_.push_back(notifications.observe(Kind::DeviceConnected, [self](const DeviceNotification&) {
    if (!self) return;
    self->startMainThreadTask([](ScreenRecorderManager& r) -> QCoro::Task<> {
      r.handleDeviceInventoryChanged();
      co_return;
    });
  }));
}

}  // namespace trovix
