#include "ScreenRecorder/core/monitoring/DeviceEvents.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QSet>
#include <QStringList>

#include "Platform/dispatch/MainThread.h"
#include "ScreenRecorder/core/manager/ScreenRecorderManager.h"
#include "ScreenRecorder/core/monitoring/CameraMonitorSessions.h"
#include "ScreenRecorder/core/monitoring/TakeTracks.h"
#include "ScreenRecorder/core/take/RecorderTake.h"
#include "ScreenRecorder/core/take/RecordingCameras.h"
#include "ScreenRecorder/core/take/SessionControl.h"

namespace trovix {

namespace {

using Body = std::function<QCoro::Task<>(ScreenRecorderManager&)>;

QCoro::Task<> runBody(QPointer<ScreenRecorderManager> self, Body body) {
  if (!self) co_return;
  co_await body(*self);
}

// Starts a main-thread task running `body` while the recorder lives.
void startTask(ScreenRecorderManager& r, Body body) {
  QPointer<ScreenRecorderManager> self(&r);
  MainThread::post([self, body = std::move(body)]() mutable {
    if (self) runBody(self, std::move(body));
  });
}

bool hasID(const std::shared_ptr<CaptureDevice>& device, const std::string& uid) {
  return device && device->uniqueID() == uid;
}

QString upperFirst(QString s) {
  if (!s.isEmpty()) s[0] = s[0].toUpper();
  return s;
}

const char* kWebcamRepairKey = "webcam";

QString deviceName(const std::shared_ptr<CaptureDevice>& device) {
  return device ? QString::fromStdString(device->localizedName()) : QString();
}

// Outside a take: a camera session died. Rebuilt at most three times until
// it delivers again, then the user is told once.
void repairWebcam(ScreenRecorderManager& r) {
  auto& budget = r.take().health.cameraRepairs;
  const QString name = deviceName(r.take().cameras.webcamDevice);
  const int attempt = budget.nextAttempt(kWebcamRepairKey);
  if (attempt == 0) {
    if (budget.takeGiveUp(kWebcamRepairKey)) r.setLastError(DeviceEvents::cameraGiveUpSentence("webcam", name));
    return;
  }
  ScreenRecorderManager::healthLog().error("webcam session failed — rebuilding (attempt %ld)", long(attempt));
  startTask(r, [attempt, name](ScreenRecorderManager& rr) -> QCoro::Task<> {
    QPointer<ScreenRecorderManager> self(&rr);
    co_await rr.services().monitoring->configureWebcamPreview(rr);
    if (!self) co_return;
    const auto& session = rr.take().cameras.webcamSession;
    const bool running = session && session->isRunning();
    ScreenRecorderManager::healthLog().error("webcam rebuild attempt %ld — %s", long(attempt),
                                             running ? "session running again" : "FAILED");
    if (!running && rr.take().health.cameraRepairs.takeGiveUp(kWebcamRepairKey)) {
      rr.setLastError(DeviceEvents::cameraGiveUpSentence("webcam", name));
    }
  });
}

void repairExtraCamera(ScreenRecorderManager& r, const ExtraCameraRig& rig) {
  auto& budget = r.take().health.cameraRepairs;
  const std::string key = rig.configID.toString(QUuid::WithoutBraces).toStdString();
  const QString name = deviceName(rig.device);
  const QUuid id = rig.configID;
  const int attempt = budget.nextAttempt(key);
  if (attempt == 0) {
    if (budget.takeGiveUp(key)) r.setLastError(DeviceEvents::cameraGiveUpSentence("extra webcam", name));
    return;
  }
  ScreenRecorderManager::healthLog().error("extra webcam %s session failed — rebuilding (attempt %ld)", key.c_str(),
                                           long(attempt));
  // The reconcile builds a rig whose session no longer runs anew.
  r.services().monitoring->scheduleExtraCameraReconcile(r);
  startTask(r, [attempt, key, id, name](ScreenRecorderManager& rr) -> QCoro::Task<> {
    QPointer<ScreenRecorderManager> self(&rr);
    co_await CameraMonitorSessions::settled(rr);
    if (!self) co_return;
    bool running = false;
    for (const auto& rig : rr.take().cameras.extraCameraRigs) {
      if (rig->configID == id && rig->session->isRunning()) running = true;
    }
    ScreenRecorderManager::healthLog().error("extra webcam %s rebuild attempt %ld — %s", key.c_str(), long(attempt),
                                             running ? "session running again" : "FAILED");
    if (!running && rr.take().health.cameraRepairs.takeGiveUp(key)) {
      rr.setLastError(DeviceEvents::cameraGiveUpSentence("extra webcam", name));
    }
  });
}

}  // namespace

QString DeviceEvents::disconnectSentence(const QStringList& roles, const QString& deviceName,
                                         const std::optional<QString>& others) {
  return roles.join(QStringLiteral(" and ")) + " device (" + deviceName +
         ") disconnected mid-recording. That track stopped receiving data — " +
         others.value_or(QStringLiteral("other tracks are still recording")) + ".";
}

QString DeviceEvents::captureStoppedSentence(const QStringList& roles, const QString& errorText,
                                             const std::optional<QString>& others) {
  return roles.join(QStringLiteral(" and ")) + " capture stopped unexpectedly (" + errorText +
         "). That track stopped receiving data — " +
         others.value_or(QStringLiteral("other tracks are still recording")) + ".";
}

QString DeviceEvents::cameraGiveUpSentence(const QString& role, const QString& deviceName) {
  return upperFirst(role) + " (" + deviceName +
         ") stopped sending video and couldn't be restarted. Check it's still connected, then pick it again.";
}

void DeviceEvents::handleDeviceDisconnected(ScreenRecorderManager& r, const DeviceNotification& n) {
  if (!r.isRecording() || !n.device) return;
  const std::string uid = n.device->uniqueID();
  auto& take = r.take();
  const QString id = QString::fromStdString(uid);
  QStringList roles, told;
  if (take.micTrack && hasID(take.micTrack->device, uid)) {
    roles << "Mic";
    told << TakeTracks::kMicrophone;
  }
  if (take.dawTrack && hasID(take.dawTrack->device, uid)) {
    roles << TakeTracks::dawRole(r);
    told << TakeTracks::daw(r);
  }
  if (hasID(take.cameras.webcamDevice, uid)) roles << "Webcam";
  for (const auto& rig : take.cameras.extraCameraRigs) {
    if (hasID(rig->device, uid)) {
      roles << "Extra webcam";
      break;
    }
  }
  const auto held = take.extraSink.read();
  if (held && *held) {
    for (const auto& group : **held) {
      if (group && hasID(group->device, uid)) {
        roles << "Extra input";
        break;
      }
    }
  }
  if (roles.isEmpty()) return;
  for (const auto& camera : recordingCameras(r)) {
    if (camera.deviceID == id) take.health.picturesReportedFrozen.insert(camera.label);
  }
  told << TakeTracks::cameras(r, id) << TakeTracks::extraInputs(r, id);
  const auto others = TakeTracks::stopped(r, told, StoppedTracks::Voice::stillRecording);
  r.setLastError(disconnectSentence(roles, QString::fromStdString(n.device->localizedName()), others));
}

void DeviceEvents::handleCaptureSessionRuntimeError(ScreenRecorderManager& r, const DeviceNotification& n) {
  const auto& s = n.session;
  if (!s) return;
  auto& take = r.take();
  auto& m = take.monitors;
  if (!r.isRecording()) {
    if (s == m.micPreviewSession) {
      m.micPreviewDeviceID.reset();
      startTask(r, [](ScreenRecorderManager& rr) { return rr.services().monitoring->configureMicPreview(rr); });
      return;
    }
    if (s == m.dawPreviewSession) {
      m.dawPreviewDeviceID.reset();
      startTask(r, [](ScreenRecorderManager& rr) { return rr.services().monitoring->configureDawPreview(rr); });
      return;
    }
    for (const auto& preview : m.extraPreviews) {
      if (preview.session != s) continue;
      const ExtraPreview dead = preview;
      std::erase_if(m.extraPreviews, [&](const ExtraPreview& p) { return p.deviceID == dead.deviceID; });
      dead.dataOutput->setSampleBufferDelegate({}, nullptr);
      // The capture callback stops using the dead output before anything else.
      r.services().monitoring->syncRoutingCache(r);
      startTask(r, [dead](ScreenRecorderManager& rr) -> QCoro::Task<> {
        QPointer<ScreenRecorderManager> self(&rr);
        auto stopped = SessionControl::stopSession(rr, dead.session);
        co_await stopped;
        if (self) co_await rr.services().monitoring->configureExtraPreviews(rr);
      });
      return;
    }
    // Cameras are repaired too, like the audio sessions, within a budget.
    if (s == take.cameras.webcamSession) {
      repairWebcam(r);
      return;
    }
    for (const auto& rig : take.cameras.extraCameraRigs) {
      if (rig->session == s) {
        repairExtraCamera(r, *rig);
        return;
      }
    }
    return;
  }
  QStringList roles, told;
  if (s == m.micPreviewSession) {
    roles << "Mic";
    if (take.micTrack && r.activeMicTrack()) told << TakeTracks::kMicrophone;
  }
  if (s == m.dawPreviewSession) {
    roles << TakeTracks::dawRole(r);
    if (take.dawTrack && r.activeDawTrack()) told << TakeTracks::daw(r);
  }
  for (const auto& preview : m.extraPreviews) {
    if (preview.session == s) {
      roles << "Extra input";
      told << TakeTracks::extraInputs(r, preview.deviceID);
      // Unlike the microphone's, no watchdog sees it stall: it is rebuilt
      // once the take is over.
      m.failedExtraSessions.push_back(s);
      break;
    }
  }
  if (roles.isEmpty()) return;
  const QString error = n.error ? QString::fromStdString(n.error->localizedDescription()) : QStringLiteral("unknown error");
  const auto others = TakeTracks::stopped(r, told, StoppedTracks::Voice::stillRecording);
  r.setLastError(captureStoppedSentence(roles, error, others));
}

void DeviceEvents::deviceInventoryChanged(ScreenRecorderManager& r) {
  if (r.isRecording()) return;
  QSet<QString> audio, cameras;
  for (const auto& d : r.availableAudioInputDevices()) audio.insert(QString::fromStdString(d->uniqueID()));
  for (const auto& d : r.availableCameraDevices()) cameras.insert(QString::fromStdString(d->uniqueID()));

  if (r.selectedMicDeviceID() && !audio.contains(*r.selectedMicDeviceID())) r.setSelectedMicDeviceID(std::nullopt);
  if (r.selectedDawDeviceID() && !audio.contains(*r.selectedDawDeviceID())) r.setSelectedDawDeviceID(std::nullopt);
  if (r.selectedCameraDeviceID() && !cameras.contains(*r.selectedCameraDeviceID())) {
    r.setSelectedCameraDeviceID(std::nullopt);
  }
  if (r.selectedCameraDeviceID()) {
    const auto& c = r.take().cameras;
    const bool working = c.webcamDevice && c.webcamDevice->isConnected() && c.webcamSession && c.webcamSession->isRunning();
    if (!working) {
      startTask(r, [](ScreenRecorderManager& rr) { return rr.services().monitoring->configureWebcamPreview(rr); });
    }
  }
  r.services().monitoring->scheduleExtraCameraReconcile(r);

  auto extraCameras = r.extraCameras();
  bool camerasGone = false;
  for (auto& row : extraCameras) {
    if (row.deviceID && !cameras.contains(*row.deviceID)) {
      row.deviceID.reset();
      camerasGone = true;
    }
  }
  if (camerasGone) r.setExtraCameras(extraCameras);

  auto inputs = r.extraAudioInputs();
  bool inputsGone = false;
  for (auto& row : inputs) {
    if (row.deviceID && !audio.contains(*row.deviceID)) {
      row.deviceID.reset();
      inputsGone = true;
    }
  }
  if (inputsGone) r.setExtraAudioInputs(inputs);
}

}  // namespace trovix
