#include "ScreenRecorder/core/monitoring/AudioMonitorSessions.h"

#include <QPointer>
#include <QSet>
#include <algorithm>
#include <utility>

#include "Platform/audio_hw/AudioHardware.h"
#include "Platform/dispatch/MainThread.h"
#include "ScreenRecorder/core/manager/ScreenRecorderManager.h"
#include "ScreenRecorder/core/monitoring/TakeTracks.h"
#include "ScreenRecorder/core/take/RecorderTake.h"
#include "ScreenRecorder/core/take/SessionControl.h"

namespace trovix {

namespace {

using ConfigureFn = QCoro::Task<> (*)(ScreenRecorderManager&);

QCoro::Task<> runIfAlive(ScreenRecorderManager& recorder, ConfigureFn fn) { co_await fn(recorder); }

// Starts a main-thread task that awaits `fn` while the recorder lives.
void startTask(ScreenRecorderManager& recorder, ConfigureFn fn) {
  QPointer<ScreenRecorderManager> self(&recorder);
  MainThread::post([self, fn] {
    if (self) runIfAlive(*self, fn);
  });
}

std::shared_ptr<CaptureDevice> listedDevice(const ScreenRecorderManager& r, const QString& id) {
  const std::string uid = id.toStdString();
  for (const auto& d : r.availableAudioInputDevices()) {
    if (d && d->uniqueID() == uid) return d;
  }
  return nullptr;
}

int listedChannelCount(const ScreenRecorderManager& r, const std::optional<QString>& id) {
  if (!id) return 1;
  return std::max(1, r.audioDeviceChannelCounts().value(*id, 1));
}

// 2 for a stereo or wider device (or one whose format says nothing), 1 for mono.
int dawChannelCount(const CaptureDevice& device) {
  const auto asbd = device.activeFormat().audioStreamDescription;
  if (!asbd) return 2;
  return asbd->channelsPerFrame >= 2 ? 2 : 1;
}

// A session with one input for `device` and one audio output delivering to the
// recorder's callback on `queue`; nothing when the device cannot be opened or
// the session refuses the input or the output.
struct BuiltSession {
  std::shared_ptr<CaptureSession> session;
  std::shared_ptr<AudioDataOutput> output;
};
std::optional<BuiltSession> buildSession(ScreenRecorderManager& r, std::shared_ptr<CaptureDevice> device,
                                         int channels, std::shared_ptr<SerialQueue> queue) {
  auto& capture = *r.platform()->capture;
  auto session = capture.makeSession();
  PlatformError error;
  auto input = capture.makeDeviceInput(std::move(device), &error);
  if (!session || !input || !session->canAddInput(*input)) return std::nullopt;
  session->addInput(input);
  auto output = capture.makeAudioDataOutput();
  if (!output) return std::nullopt;
  output->setAudioSettings(AudioMonitorSessions::capturePCMSettings(channels));
  output->setSampleBufferDelegate(r.take().delegate(), std::move(queue));
  if (!session->canAddOutput(*output)) {
    output->setSampleBufferDelegate({}, nullptr);
    return std::nullopt;
  }
  session->addOutput(output);
  return BuiltSession{std::move(session), std::move(output)};
}

void watchRate(ScreenRecorderManager& r, std::unique_ptr<DeviceSampleRateWatcher>& slot, const QString& uid,
               void (*handler)(ScreenRecorderManager&)) {
  slot = DeviceSampleRateWatcher::make(r.platform()->audio, uid);
  if (!slot) return;
  QPointer<ScreenRecorderManager> self(&r);
  slot->start([self, handler] {
    MainThread::post([self, handler] {
      if (self) handler(*self);
    });
  });
}

}  // namespace

AudioFormat AudioMonitorSessions::capturePCMSettings(int channelCount) {
  return AudioFormat::float32(48000, uint32_t(std::max(1, channelCount)));
}

std::optional<QString> AudioMonitorSessions::dawPreviewTargetDeviceID(ScreenRecorderManager& r) {
  if (r.captureSystemAudioForDaw()) {
    auto companion = r.virtualAudioCaptureDevice();
    if (companion && r.services().routing->isRelayRunning(r)) return QString::fromStdString(companion->uniqueID());
    return std::nullopt;
  }
  return r.selectedDawDeviceID();
}

QCoro::Task<> AudioMonitorSessions::configureMicPreview(ScreenRecorderManager& r) {
  auto& m = r.take().monitors;
  const auto wanted = r.selectedMicDeviceID();
  if (m.micPreviewDeviceID == wanted) co_return;
  if (m.micPreviewSession) {
    auto stopped = SessionControl::stopSession(r, m.micPreviewSession);
    co_await stopped;
  }
  m.micPreviewSession.reset();
  if (m.micPreviewDataOutput) m.micPreviewDataOutput->setSampleBufferDelegate({}, nullptr);
  m.micPreviewDataOutput.reset();
  m.micPreviewDeviceID.reset();
  m.micSampleRateWatcher.reset();
  if (!r.isRecording()) r.levels().set(LevelKey::mic(), 0);
  syncRoutingCache(r);
  if (r.isRecording()) co_return;
  const auto id = r.selectedMicDeviceID();
  if (!id) co_return;
  auto device = listedDevice(r, *id);
  if (!device) co_return;
  if (!co_await r.requestMicPermissionIfNeeded()) co_return;
  // Other work ran meanwhile: a take may have started, or a newer choice
  // has its own set-up under way.
  if (r.isRecording() || r.selectedMicDeviceID() != id) co_return;
  // An overlapping set-up for the same choice may have finished first.
  if (m.micPreviewSession) co_return;
  auto built = buildSession(r, device, listedChannelCount(r, id), r.micOutputQueue());
  if (!built) co_return;
  m.micPreviewSession = built->session;
  m.micPreviewDataOutput = built->output;
  m.micPreviewDeviceID = id;
  r.micActivity().restart();
  syncRoutingCache(r);
  SessionControl::startSession(r, built->session);
  watchRate(r, m.micSampleRateWatcher, *id, &AudioMonitorSessions::handleMicDeviceFormatChanged);
}

QCoro::Task<> AudioMonitorSessions::configureDawPreview(ScreenRecorderManager& r) {
  auto& m = r.take().monitors;
  const auto target = dawPreviewTargetDeviceID(r);
  if (m.dawPreviewDeviceID == target) co_return;
  if (m.dawPreviewSession) {
    auto stopped = SessionControl::stopSession(r, m.dawPreviewSession);
    co_await stopped;
  }
  m.dawPreviewSession.reset();
  if (m.dawPreviewDataOutput) m.dawPreviewDataOutput->setSampleBufferDelegate({}, nullptr);
  m.dawPreviewDataOutput.reset();
  m.dawPreviewDeviceID.reset();
  m.dawSampleRateWatcher.reset();
  if (!r.isRecording()) r.levels().set(LevelKey::daw(), 0);
  syncRoutingCache(r);
  if (r.isRecording()) co_return;
  if (!target) co_return;
  auto device = listedDevice(r, *target);
  if (!device) co_return;
  if (!co_await r.requestMicPermissionIfNeeded()) co_return;
  if (r.isRecording() || dawPreviewTargetDeviceID(r) != target) co_return;
  if (m.dawPreviewSession) co_return;
  auto built = buildSession(r, device, dawChannelCount(*device), r.dawOutputQueue());
  if (!built) co_return;
  m.dawPreviewSession = built->session;
  m.dawPreviewDataOutput = built->output;
  m.dawPreviewDeviceID = target;
  r.dawActivity().restart();
  syncRoutingCache(r);
  SessionControl::startSession(r, built->session);
  watchRate(r, m.dawSampleRateWatcher, *target, &AudioMonitorSessions::handleDawDeviceFormatChanged);
}

QString AudioMonitorSessions::formatChangedMessage(const QString& role, const std::optional<QString>& others) {
  // A role that ends in "input" is not said twice: "Virtual input's audio
  // format", "Mic input's audio format".
  const QString input = role.endsWith(QStringLiteral(" input")) ? role : role + " input";
  return input + "'s audio format changed unexpectedly mid-recording. That track may have stopped receiving data — " +
         others.value_or(QStringLiteral("other tracks are still recording")) + ".";
}

void AudioMonitorSessions::handleMicDeviceFormatChanged(ScreenRecorderManager& r) {
  if (r.isRecording()) {
    const auto others = TakeTracks::others(r, {TakeTracks::kMicrophone}, StoppedTracks::Voice::stillRecording);
    r.setLastError(formatChangedMessage(QStringLiteral("Mic"), others));
    return;
  }
  r.take().monitors.micPreviewDeviceID.reset();
  startTask(r, [](ScreenRecorderManager& rr) { return rr.services().monitoring->configureMicPreview(rr); });
}

void AudioMonitorSessions::handleDawDeviceFormatChanged(ScreenRecorderManager& r) {
  if (r.isRecording()) {
    const auto others = TakeTracks::others(r, {TakeTracks::daw(r)}, StoppedTracks::Voice::stillRecording);
    r.setLastError(formatChangedMessage(TakeTracks::dawRole(r), others));
    return;
  }
  r.take().monitors.dawPreviewDeviceID.reset();
  startTask(r, [](ScreenRecorderManager& rr) { return rr.services().monitoring->configureDawPreview(rr); });
}

QCoro::Task<> AudioMonitorSessions::configureExtraPreviews(ScreenRecorderManager& r) {
  if (r.isRecording()) co_return;
  auto& m = r.take().monitors;
  QSet<QString> wanted;
  for (const auto& row : r.extraAudioInputs()) {
    if (row.deviceID) wanted.insert(*row.deviceID);
  }
  // Sessions that failed during a take go like unwanted ones and are built
  // again below.
  const auto failed = std::exchange(m.failedExtraSessions, {});
  const auto goes = [&](const ExtraPreview& p) {
    return !wanted.contains(p.deviceID) || std::find(failed.begin(), failed.end(), p.session) != failed.end();
  };
  // Stop the sessions of devices no row names any more. The list may change
  // while we wait, so work on a copy of the entries to stop.
  std::vector<ExtraPreview> unwanted;
  for (const auto& p : m.extraPreviews) {
    if (goes(p)) unwanted.push_back(p);
  }
  for (const auto& p : unwanted) {
    auto stopped = SessionControl::stopSession(r, p.session);
    co_await stopped;
  }
  std::erase_if(m.extraPreviews, [&](const ExtraPreview& p) {
    if (!goes(p)) return false;
    p.dataOutput->setSampleBufferDelegate({}, nullptr);
    return true;
  });
  QSet<QUuid> rows;
  for (const auto& row : r.extraAudioInputs()) rows.insert(row.id);
  r.levels().pruneExtraLevels(rows);
  syncRoutingCache(r);

  QSet<QString> missing = wanted;
  for (const auto& p : m.extraPreviews) missing.remove(p.deviceID);
  if (missing.isEmpty()) co_return;
  if (!co_await r.requestMicPermissionIfNeeded()) co_return;
  if (r.isRecording()) co_return;
  for (const auto& id : missing) {
    const auto& inputs = r.extraAudioInputs();
    if (std::none_of(inputs.begin(), inputs.end(), [&](const auto& row) { return row.deviceID == id; })) continue;
    if (std::any_of(m.extraPreviews.begin(), m.extraPreviews.end(),
                    [&](const ExtraPreview& p) { return p.deviceID == id; })) {
      continue;
    }
    auto device = listedDevice(r, id);
    if (!device) continue;
    auto built = buildSession(r, device, listedChannelCount(r, id), r.extraInputOutputQueue());
    if (!built) continue;
    m.extraPreviews.push_back(ExtraPreview{id, built->session, built->output});
    SessionControl::startSession(r, built->session);
  }
  syncRoutingCache(r);
}

void AudioMonitorSessions::syncRoutingCache(ScreenRecorderManager& r) {
  auto& take = r.take();
  const auto& m = take.monitors;
  AudioRoutingCache::Snapshot s;
  if (m.micPreviewDataOutput) {
    AudioRoutingCache::MicRouting mic;
    mic.output = m.micPreviewDataOutput;
    mic.totalChannels = listedChannelCount(r, m.micPreviewDeviceID);
    mic.channelIndex = std::clamp(r.selectedMicChannelIndex(), 0, mic.totalChannels - 1);
    mic.gainDB = r.micGainDB();
    s.mic = mic;
  }
  for (const auto& p : m.extraPreviews) {
    AudioRoutingCache::ExtraRouting e;
    e.output = p.dataOutput;
    e.totalChannels = listedChannelCount(r, p.deviceID);
    for (const auto& row : r.extraAudioInputs()) {
      if (row.deviceID == p.deviceID) e.configs.push_back({row.id, row.channelIndex, row.gainDB});
    }
    s.extra.push_back(std::move(e));
  }
  s.dawOutput = m.dawPreviewDataOutput;
  s.dawGainDB = r.dawGainDB();
  take.routingCache.store(std::move(s));
}

QCoro::Task<> AudioMonitoringService::configureMicPreview(ScreenRecorderManager& r) {
  co_await AudioMonitorSessions::configureMicPreview(r);
}
QCoro::Task<> AudioMonitoringService::configureDawPreview(ScreenRecorderManager& r) {
  co_await AudioMonitorSessions::configureDawPreview(r);
}
QCoro::Task<> AudioMonitoringService::configureExtraPreviews(ScreenRecorderManager& r) {
  co_await AudioMonitorSessions::configureExtraPreviews(r);
}

}  // namespace trovix
