#include "ScreenRecorder/core/monitoring/HealthWatchdog.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <chrono>
#include <cmath>

#include "Platform/dispatch/MainThread.h"
#include "Platform/system/Defaults.h"
#include "ScreenRecorder/core/manager/ScreenRecorderManager.h"
#include "ScreenRecorder/core/monitoring/TakeTracks.h"
#include "ScreenRecorder/core/naming/SessionNames.h"
#include "ScreenRecorder/core/take/RecorderTake.h"
#include "ScreenRecorder/core/take/RecordingCameras.h"
#include "ScreenRecorder/finishing/TakeSentences.h"

namespace trovix {

namespace {

// Seconds since the stamp's last sign of life.
double secondsSince(double last) { return Clocks::absoluteTime() - last; }

// The rebuild of one input, awaited on the main thread; logs how it ended and
// gives up in lastError after the last one.
struct InputRole {
  const char* stallLog;
  const char* rebuildLog;
  // The track as sentences name it, and the sentence telling it stopped
  // during a take.
  QString (*track)(const ScreenRecorderManager&);
  QString (*recordingSentence)(const ScreenRecorderManager&, const std::optional<QString>& others);
  const char* giveUpSentence;
  InputStallWatch& (*watch)(HealthWatchState&);
  ActivityStamp& (*stamp)(ScreenRecorderManager&);
  bool (*hasSession)(ScreenRecorderManager&);
  void (*beforeRebuild)(ScreenRecorderManager&);
  QCoro::Task<> (*rebuild)(ScreenRecorderManager&);
};

QCoro::Task<> rebuildMic(ScreenRecorderManager& r) { co_await r.services().monitoring->configureMicPreview(r); }

// Unless a take runs, starts or stops, forgets the DAW session's device and
// sets it up again.
QCoro::Task<> rebuildDawPreview(ScreenRecorderManager& r) { co_await r.rebuildDawPreview(); }

const InputRole kMic{
    "mic stalled — no buffer for %ss, rebuilding (attempt %ld)",
    "mic rebuild attempt %ld — %s",
    [](const ScreenRecorderManager&) { return QString(TakeTracks::kMicrophone); },
    [](const ScreenRecorderManager&, const std::optional<QString>& others) {
      return HealthWatchdog::micRecordingSentence(others);
    },
    HealthWatchdog::kMicGiveUpSentence,
    [](HealthWatchState& h) -> InputStallWatch& { return h.mic; },
    [](ScreenRecorderManager& r) -> ActivityStamp& { return r.micActivity(); },
    [](ScreenRecorderManager& r) { return bool(r.take().monitors.micPreviewSession); },
    [](ScreenRecorderManager& r) { r.take().monitors.micPreviewDeviceID.reset(); },
    rebuildMic,
};

const InputRole kDaw{
    "computer audio stalled — no buffer for %ss, rebuilding (attempt %ld)",
    "computer audio rebuild attempt %ld — %s",
    TakeTracks::daw,
    [](const ScreenRecorderManager& r, const std::optional<QString>& others) {
      return HealthWatchdog::dawRecordingSentence(TakeTracks::dawRole(r), others);
    },
    HealthWatchdog::kDawGiveUpSentence,
    [](HealthWatchState& h) -> InputStallWatch& { return h.daw; },
    [](ScreenRecorderManager& r) -> ActivityStamp& { return r.dawActivity(); },
    [](ScreenRecorderManager& r) { return bool(r.take().monitors.dawPreviewSession); },
    [](ScreenRecorderManager&) {},  // the rebuild clears the device id itself
    rebuildDawPreview,
};

QCoro::Task<> runInputRebuild(QPointer<ScreenRecorderManager> self, const InputRole* role, int attempt) {
  if (!self) co_return;
  co_await role->rebuild(*self);
  if (!self) co_return;
  const bool running = role->hasSession(*self);
  ScreenRecorderManager::healthLog().error(role->rebuildLog, long(attempt), running ? "session running again" : "FAILED");
  if (InputStallWatch::givesUp(running, attempt)) self->setLastError(QString::fromUtf8(role->giveUpSentence));
}

void checkInput(ScreenRecorderManager& r, const InputRole& role) {
  auto& watch = role.watch(r.take().health);
  const auto reading = role.stamp(r).read();
  InputReading in;
  in.hasSession = role.hasSession(r);
  in.stallSeconds = secondsSince(reading.last);
  in.buffers = reading.buffers;
  in.recording = r.isRecording();
  const auto decision = watch.check(in);
  switch (decision.action) {
    case InputStallWatch::Action::none:
      return;
    case InputStallWatch::Action::warnRecording: {
      const auto others = TakeTracks::stopped(r, {role.track(r)}, StoppedTracks::Voice::unaffected);
      r.setLastError(role.recordingSentence(r, others));
      return;
    }
    case InputStallWatch::Action::rebuild: {
      char stall[32];
      std::snprintf(stall, sizeof stall, "%.1f", secondsSince(role.stamp(r).last()));
      ScreenRecorderManager::healthLog().error(role.stallLog, stall, long(decision.attempt));
      // The rebuilt session gets a full grace period before a stall can show.
      role.stamp(r).restart();
      role.beforeRebuild(r);
      QPointer<ScreenRecorderManager> self(&r);
      const InputRole* rolePtr = &role;
      const int attempt = decision.attempt;
      MainThread::post([self, rolePtr, attempt] { runInputRebuild(self, rolePtr, attempt); });
      return;
    }
  }
}

QCoro::Task<> runRelayRestart(QPointer<ScreenRecorderManager> self, int attempt) {
  if (!self) co_return;
  auto routing = self->services().routing;
  routing->stopSystemAudioRelay(*self);
  co_await routing->startSystemAudioRelayIfNeeded(*self);
  if (!self) co_return;
  self->take().health.relay.restarted();
  const bool running = routing->isRelayRunning(*self);
  ScreenRecorderManager::healthLog().error("relay rebuild attempt %ld — %s", long(attempt),
                                           running ? "relay running again" : "FAILED");
  if (RelayStallWatch::givesUp(running, attempt)) {
    self->setLastError(QString::fromUtf8(HealthWatchdog::kRelayGiveUpSentence));
  }
}

const char* stallCaseName(const PictureWatch::Stall& stall) {
  switch (stall.kind) {
    case PictureWatch::Stall::Kind::frozen:
      return "frozen";
    case PictureWatch::Stall::Kind::stopped:
      return "stopped";
    case PictureWatch::Stall::Kind::nothingYet:
      return "nothingYet";
  }
  return "";
}

// The stall as the log writes it: frozen(since: 12.5), stopped(at: 3.0), nothingYet.
std::string stallDescription(const PictureWatch::Stall& stall) {
  // The time as its shortest exact form, always with a fraction: 12.5, 3.0.
  QString number = QString::number(stall.at, 'g', 15);
  if (!number.contains('.') && !number.contains('e')) number += QStringLiteral(".0");
  const std::string at = number.toStdString();
  switch (stall.kind) {
    case PictureWatch::Stall::Kind::frozen:
      return std::string("frozen(since: ") + at + ")";
    case PictureWatch::Stall::Kind::stopped:
      return std::string("stopped(at: ") + at + ")";
    case PictureWatch::Stall::Kind::nothingYet:
      break;
  }
  return stallCaseName(stall);
}

}  // namespace

void HealthWatchdog::start(ScreenRecorderManager& r) {
  auto& h = r.take().health;
  if (h.audioHealthTimer) h.audioHealthTimer->cancel();
  QPointer<ScreenRecorderManager> self(&r);
  const auto interval = std::chrono::nanoseconds(int64_t(kIntervalSeconds * 1e9));
  h.audioHealthTimer = MainThread::startTimer(interval, interval, [self] {
    if (!self) return;
    MainThread::post([self] {
      if (self) tick(*self);
    });
  });
}

void HealthWatchdog::tick(ScreenRecorderManager& r) {
  checkRelayHealth(r);
  checkMicHealth(r);
  checkDawHealth(r);
  rebuildFailedExtraInputs(r);
  noteCamerasDelivering(r);
  checkCameraPictures(r);
  checkFrameLoss(r);
}

void HealthWatchdog::checkMicHealth(ScreenRecorderManager& r) { checkInput(r, kMic); }
void HealthWatchdog::checkDawHealth(ScreenRecorderManager& r) { checkInput(r, kDaw); }

void HealthWatchdog::rebuildFailedExtraInputs(ScreenRecorderManager& r) {
  if (r.isRecording() || r.take().monitors.failedExtraSessions.empty()) return;
  ScreenRecorderManager::healthLog().error("extra input failed during the take — rebuilding");
  QPointer<ScreenRecorderManager> self(&r);
  MainThread::post([self] {
    if (self) self->services().monitoring->configureExtraPreviews(*self);
  });
}

void HealthWatchdog::checkRelayHealth(ScreenRecorderManager& r) {
  auto routing = r.services().routing;
  const auto counters = routing->isRelayRunning(r) ? routing->relayIOCounters(r) : std::nullopt;
  const auto d = r.take().health.relay.check(counters, r.isRecording());
  if (!d.stalled) return;
  ScreenRecorderManager::healthLog().error(
      "relay stalled — mismatch=%s sourceAdvanced=%s outputAdvanced=%s recording=%s", d.mismatch ? "true" : "false",
      d.sourceAdvanced ? "true" : "false", d.outputAdvanced ? "true" : "false", r.isRecording() ? "true" : "false");
  switch (d.action) {
    case RelayStallWatch::Action::none:
      return;
    case RelayStallWatch::Action::warnRecording:
      // Once a track of the take stopped, the window keeps telling which, and
      // no sentence says the others are unaffected: what is heard is only
      // logged.
      if (!r.take().health.stoppedTracks.empty()) return;
      r.setLastError(QString::fromUtf8(d.mismatch ? kRelayRateSentence : kRelayStalledSentence));
      return;
    case RelayStallWatch::Action::restart: {
      QPointer<ScreenRecorderManager> self(&r);
      const int attempt = d.attempt;
      MainThread::post([self, attempt] { runRelayRestart(self, attempt); });
      return;
    }
  }
}

void HealthWatchdog::noteCamerasDelivering(ScreenRecorderManager& r) {
  auto& h = r.take().health;
  const auto& c = r.take().cameras;
  for (const auto& key : h.cameraRepairs.keys()) {
    bool delivering = false;
    if (key == "webcam") {
      delivering = c.webcamSession && c.webcamSession->isRunning() && r.webcamFrameSize().size().has_value();
    } else {
      const QUuid id(QString::fromStdString(key));
      for (const auto& rig : c.extraCameraRigs) {
        if (rig->configID == id && rig->session->isRunning() && rig->tap->frameSize.size()) delivering = true;
      }
    }
    if (delivering) h.cameraRepairs.healthy(key);
  }
}

QString HealthWatchdog::micRecordingSentence(const std::optional<QString>& others) {
  return "Your microphone has stopped recording — everything from this point is missing from the mic track. Stop "
         "and start a new recording; " +
         others.value_or(QStringLiteral("the other tracks are unaffected")) + ".";
}

QString HealthWatchdog::dawRecordingSentence(const QString& role, const std::optional<QString>& others) {
  return role +
         " has stopped recording — everything from this point is missing from that track. Stop and start a new "
         "recording; " +
         others.value_or(QStringLiteral("the other tracks are unaffected")) + ".";
}

QString HealthWatchdog::appended(const std::optional<QString>& lastError, const QString& sentence) {
  if (!lastError) return sentence;
  return *lastError + QStringLiteral(" ") + sentence;
}

QString HealthWatchdog::pictureSentence(const QString& label, const PictureWatch::Stall& stall) {
  QString name = label;
  if (!name.isEmpty()) name[0] = name[0].toUpper();
  switch (stall.kind) {
    case PictureWatch::Stall::Kind::frozen:
      return name + " has frozen since " + timecodeString(stall.at) +
             ". If it's a camera, it may have switched off or lost its signal. The recording is still running.";
    case PictureWatch::Stall::Kind::stopped:
      return name + " stopped sending a picture at " + timecodeString(stall.at) + ". The recording is still running.";
    case PictureWatch::Stall::Kind::nothingYet:
      break;
  }
  return name +
         " hasn't sent a picture since the recording began. Check it's switched on and in a mode that sends video. "
         "The recording is still running.";
}

void HealthWatchdog::checkCameraPictures(ScreenRecorderManager& r) {
  if (!r.isRecording()) return;
  const MediaTime now = Clocks::hostTime();
  auto& reported = r.take().health.picturesReportedFrozen;
  for (const auto& camera : recordingCameras(r)) {
    if (reported.contains(camera.label) || !camera.picture) continue;
    const auto stall = camera.picture->stall(now);
    if (!stall) continue;
    reported.insert(camera.label);
    r.setLastError(appended(r.lastError(), pictureSentence(camera.label, *stall)));
    ScreenRecorderManager::healthLog().error("camera picture stalled mid-take on %s: %s",
                                             camera.label.toUtf8().constData(), stallDescription(*stall).c_str());
  }
}

QString HealthWatchdog::sourceList(const QStringList& sources) {
  std::vector<std::string> items;
  for (const auto& s : sources) items.push_back(s.toStdString());
  return QString::fromStdString(naturalList(items, "and"));
}

QString HealthWatchdog::frameLossSentence(const QStringList& sources, const QString& remedy) {
  QString s = "Your computer can't keep up with everything in this recording, so frames are being lost from " +
              sourceList(sources) + ". The recording is still running.";
  if (!remedy.isEmpty()) s += " " + remedy;
  return s;
}

void HealthWatchdog::checkFrameLoss(ScreenRecorderManager& r) {
  auto& h = r.take().health;
  if (!r.isRecording() || h.frameLoss.reported()) return;
  auto& take = r.take();
  const auto cameras = recordingCameras(r);
  auto& totals = h.frameLossTotals;
  size_t n = 0;
  auto put = [&](const QString& label, int64_t total) {
    if (totals.size() <= n) totals.emplace_back();
    totals[n].label = label.toStdString();
    totals[n].total = total;
    ++n;
  };
  // A source whose writer failed loses its frames to that failure, which the
  // take's fault watch tells; the speed of the machine is not to blame.
  auto failed = [](const std::shared_ptr<AssetWriter>& writer) {
    return writer && writer->status() == AssetWriter::Status::Failed;
  };
  if (take.videoInput && !failed(take.videoWriter)) put(QStringLiteral("the screen"), r.videoDrops().count());
  for (const auto& camera : cameras) {
    if (!failed(camera.writer)) put(camera.label, camera.drops ? camera.drops->count() : 0);
  }
  totals.resize(n);
  const auto report = h.frameLoss.sample(totals);
  if (!report) return;

  QStringList sources;
  for (const auto& s : report->sources) sources << QString::fromStdString(s);
  FrameLossContext context;
  for (const auto& camera : cameras) {
    FrameLossContext::Camera c{camera.name.toStdString(), 0, 0};
    if (camera.frameSize) {
      if (auto size = camera.frameSize->size()) {
        c.frameWidth = size->width;
        c.frameHeight = size->height;
      }
    }
    context.cameras.push_back(std::move(c));
  }
  context.hasScreenInput = bool(take.videoInput);
  if (take.videoInput && take.videoInput->videoSettings()) {
    context.screenOutputWidth = take.videoInput->videoSettings()->width;
    context.screenOutputHeight = take.videoInput->videoSettings()->height;
  }
  context.screenFrameRate = r.screenFrameRate();
  const QString sentence = frameLossSentence(sources, QString::fromStdString(frameLossRemedy(context)));
  ScreenRecorderManager::healthLog().error("frames being lost mid-take: %ld in %lds from %s", long(report->lost),
                                           long(FrameLossWindow::kTicks * 2), sourceList(sources).toUtf8().constData());
  if (Defaults::standard().boolean(QStringLiteral("hideTakeWarnings")).value_or(false)) return;
  r.setLastError(appended(r.lastError(), sentence));
}

}  // namespace trovix
