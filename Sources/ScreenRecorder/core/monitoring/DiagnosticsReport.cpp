#include "ScreenRecorder/core/monitoring/DiagnosticsReport.h"

#include <cmath>

#include "Platform/system/Defaults.h"
#include "ScreenRecorder/audio_routing/CompanionDevice.h"
#include "ScreenRecorder/audio_routing/SystemOutputClockWatcher.h"
#include "ScreenRecorder/audio_routing/SystemOutputRouter.h"
#include "ScreenRecorder/core/capture/CameraFormatChoice.h"
#include "ScreenRecorder/core/manager/ScreenRecorderManager.h"
#include "ScreenRecorder/core/take/RecorderTake.h"

namespace trovix {

namespace {

const QString kDot = QString::fromUtf8(" · ");

// A whole number: the value truncated toward zero.
QString whole(double v) {
  if (!std::isfinite(v)) return QStringLiteral("0");
  return QString::number(static_cast<long long>(std::trunc(v)));
}

QString twoPlaces(double v) { return QString::asprintf("%.2f", v); }

}  // namespace

QString DiagnosticsReport::describe(const Facts& f, const std::optional<QString>& id) {
  if (!id) return QStringLiteral("off");
  QString s = f.audioDeviceNames.value(*id, *id);
  if (f.audioDeviceChannelCounts.contains(*id)) s += " (" + QString::number(f.audioDeviceChannelCounts.value(*id)) + "ch)";
  return s;
}

QString DiagnosticsReport::cameraSummary(const Camera& c) {
  QString s = c.name + kDot + QString::number(c.width) + QString::fromUtf8("×") + QString::number(c.height);
  if (c.minFrameDuration > 0) {
    if (c.maxFrameDuration > 0 && std::abs(c.maxFrameDuration - c.minFrameDuration) > 0.0005) {
      s += " @" + twoPlaces(1.0 / c.maxFrameDuration) + QString::fromUtf8("–") + twoPlaces(1.0 / c.minFrameDuration);
    } else {
      s += " @" + twoPlaces(1.0 / c.minFrameDuration);
    }
  }
  if (c.delivered && (c.delivered->width != c.width || c.delivered->height != c.height)) {
    s += kDot + "sending " + QString::number(c.delivered->width) + QString::fromUtf8("×") +
         QString::number(c.delivered->height);
  }
  if (c.chose1080p) s += kDot + "1080p chosen";
  return s;
}

QString DiagnosticsReport::text(const Facts& f) {
  QStringList lines;
  lines << "Trovix " + f.app.appVersion + " (build " + f.app.buildVersion + ")";
  lines << f.app.osName + " " + f.app.osVersion + kDot + f.app.hardwareModel;
  lines << QString();
  if (!f.outputName) {
    lines << QStringLiteral("Output device: could not be read");
  } else {
    QString line = "Output device: " + *f.outputName + " @" + SystemOutputClockWatcher::format(f.outputRate);
    if (f.outputRate != 48000) line += "  (resampled to " + SystemOutputClockWatcher::format(48000) + " on write)";
    lines << line;
  }
  lines << QString("Screen: ") + (f.screenEnabled ? "on" : "off") + (f.showMouseClicks ? " (click highlight on)" : "");
  if (f.lastScreenDropSummary) lines << "  " + *f.lastScreenDropSummary;
  if (f.webcam) {
    lines << "Webcam: " + cameraSummary(*f.webcam);
  } else if (!f.selectedCameraID) {
    lines << QStringLiteral("Webcam: off");
  } else {
    lines << "Webcam: " + f.selectedCameraName.value_or(*f.selectedCameraID);
  }
  if (!f.extraWebcams.empty()) {
    QStringList parts;
    for (const auto& c : f.extraWebcams) parts << cameraSummary(c);
    lines << "Extra webcams: " + parts.join(" | ");
  }
  if (!f.cameraCap) {
    lines << QStringLiteral("  camera frame rate ceiling: none (lifted by webcamMaxFrameRate)");
  } else {
    lines << "  camera frame rate ceiling: " + whole(*f.cameraCap) + " fps (" +
                 (f.capFromSetting ? "set by webcamMaxFrameRate" : "default") + ")" + kDot + "put back " +
                 QString::number(f.reasserts) + " time" + (f.reasserts == 1 ? "" : "s") + " after something reset it";
  }
  for (const auto& entry : f.lastCameraTakeSummary) lines << "  " + entry;
  lines << "Mic: " + describe(f, f.micDeviceID) + kDot + "ch " + QString::number(f.micChannelIndex + 1) + kDot +
               "gain +" + whole(f.micGainDB) + "dB" + kDot + "name \"" +
               (f.micTrackName.isEmpty() ? QStringLiteral("mic") : f.micTrackName) + "\"";
  if (f.computerAudio) {
    QString kind;
    if (f.usesVirtualAudioDevice) {
      kind = QStringLiteral("Trovix Audio device");
    } else if (!f.driverFound) {
      kind = QStringLiteral("system audio tap (Trovix Audio device not found)");
    } else {
      kind = QStringLiteral("system audio tap (Trovix Audio device installed, but relay not running)");
    }
    const QString rate = f.driverFound ? kDot + "device @" + whole(f.companionRate) + "Hz" : QString();
    lines << "Computer audio: " + kind + rate + kDot + "gain +" + whole(f.dawGainDB) + "dB" + kDot + "trim -6dB" +
                 (f.lowLatencyMonitoring ? kDot + "LOW LATENCY monitoring" : QString());
    if (f.relaySummary) {
      lines << "Relay: " + *f.relaySummary;
    } else if (f.lastRelaySummary) {
      lines << "Relay (last take): " + *f.lastRelaySummary;
    }
    QString monitor;
    if (!f.monitorUID) {
      monitor = QStringLiteral("same as before");
    } else if (f.monitorName) {
      monitor = *f.monitorName;
    } else {
      monitor = QStringLiteral("saved device not attached");
    }
    lines << QString("  device installed: ") + (f.driverFound ? "true" : "false") + kDot +
                 "in device list: " + (f.companionInDeviceList ? "true" : "false") + kDot + "monitor: " + monitor;
  } else {
    lines << "Virtual input: " + describe(f, f.dawDeviceID) + kDot + "gain +" + whole(f.dawGainDB) + "dB" + kDot +
                 "trim -6dB";
  }
  if (f.extraInputs.empty()) {
    lines << QStringLiteral("Extra inputs: none");
  } else {
    lines << "Extra inputs (" + QString::number(f.extraInputs.size()) + "):";
    for (const auto& row : f.extraInputs) {
      lines << QString::fromUtf8("  · ") + (row.name.isEmpty() ? QStringLiteral("(unnamed)") : row.name) + ": " +
                   describe(f, row.deviceID) + " ch " + QString::number(row.channelIndex + 1) + kDot + "gain +" +
                   whole(row.gainDB) + "dB";
    }
  }
  lines << QString();
  lines << QString("State: ") + (f.recording ? "recording" : "idle") + kDot + f.statusMessage;
  if (f.lastError) lines << "Last message: " + *f.lastError;
  return lines.join('\n');
}

namespace {

DiagnosticsReport::Camera cameraFacts(const ScreenRecorderManager& r, const CaptureDevice& device,
                                      const DeliveredFrameSize& delivered) {
  DiagnosticsReport::Camera c;
  c.name = QString::fromStdString(device.localizedName());
  const auto format = device.activeFormat();
  c.width = format.width;
  c.height = format.height;
  const auto minD = device.activeVideoMinFrameDuration();
  const auto maxD = device.activeVideoMaxFrameDuration();
  c.minFrameDuration = minD.isNumeric() ? minD.seconds() : 0;
  c.maxFrameDuration = maxD.isNumeric() ? maxD.seconds() : 0;
  c.delivered = delivered.size();
  c.chose1080p = r.cameraResolution(QString::fromStdString(device.uniqueID())) == CameraResolution::hd;
  return c;
}

}  // namespace

DiagnosticsReport::Facts DiagnosticsReport::gather(const ScreenRecorderManager& cr) {
  // Only reads: the accessors that need a non-const recorder change nothing.
  auto& r = const_cast<ScreenRecorderManager&>(cr);
  auto& take = r.take();
  Facts f;
  f.app = r.services().shell->appIdentity();
  if (const auto& status = r.systemOutputStatus()) {
    f.outputName = status->deviceName;
    f.outputRate = status->sampleRate;
  }
  f.screenEnabled = r.screenEnabled();
  f.showMouseClicks = r.showMouseClicks();
  if (!take.lastScreenDropSummary.empty()) f.lastScreenDropSummary = QString::fromStdString(take.lastScreenDropSummary);

  const auto& cams = take.cameras;
  if (cams.webcamDevice) f.webcam = cameraFacts(r, *cams.webcamDevice, r.webcamFrameSize());
  f.selectedCameraID = r.selectedCameraDeviceID();
  if (f.selectedCameraID) {
    for (const auto& d : r.availableCameraDevices()) {
      if (QString::fromStdString(d->uniqueID()) == *f.selectedCameraID) {
        f.selectedCameraName = QString::fromStdString(d->localizedName());
        break;
      }
    }
  }
  for (const auto& rig : cams.extraCameraRigs) f.extraWebcams.push_back(cameraFacts(r, *rig->device, rig->tap->frameSize));
  auto& defaults = Defaults::standard();
  f.cameraCap = webcamMaxFrameRate(defaults);
  f.capFromSetting = defaults.contains(QStringLiteral("webcamMaxFrameRate"));
  if (cams.webcamCapWatcher) f.reasserts += cams.webcamCapWatcher->reasserts().count();
  for (const auto& rig : cams.extraCameraRigs) {
    if (rig->capWatcher) f.reasserts += rig->capWatcher->reasserts().count();
  }
  for (const auto& entry : take.lastCameraTakeSummary) f.lastCameraTakeSummary.push_back(QString::fromStdString(entry));

  for (const auto& d : r.availableAudioInputDevices()) {
    const QString id = QString::fromStdString(d->uniqueID());
    if (!f.audioDeviceNames.contains(id)) f.audioDeviceNames.insert(id, QString::fromStdString(d->localizedName()));
  }
  f.audioDeviceChannelCounts = r.audioDeviceChannelCounts();
  f.micDeviceID = r.selectedMicDeviceID();
  f.micChannelIndex = r.selectedMicChannelIndex();
  f.micGainDB = r.micGainDB();
  f.micTrackName = r.micTrackName();

  f.computerAudio = r.captureSystemAudioForDaw();
  f.dawGainDB = r.dawGainDB();
  f.dawDeviceID = r.selectedDawDeviceID();
  if (f.computerAudio) {
    auto& hw = *r.platform()->audio;
    f.usesVirtualAudioDevice = r.usesVirtualAudioDevice();
    if (const auto companion = SystemOutputRouter::deviceID(hw, CompanionDevice::kUID)) {
      f.driverFound = true;
      f.companionRate = hw.nominalSampleRate(*companion).value_or(0);
    }
    f.companionInDeviceList = bool(r.virtualAudioCaptureDevice());
    f.lowLatencyMonitoring = r.lowLatencyMonitoring();
    const auto& routing = r.services().routing;
    if (routing->isRelayRunning(r)) f.relaySummary = routing->relayTelemetrySummary(r);
    if (!f.relaySummary) f.lastRelaySummary = routing->lastRelayTelemetrySummary(r);
    f.monitorUID = r.systemAudioMonitorUID();
    if (f.monitorUID) {
      if (const auto device = SystemOutputRouter::deviceID(hw, f.monitorUID->toStdString())) {
        const auto name = SystemOutputRouter::name(hw, *device);
        f.monitorName = name ? QString::fromStdString(*name) : *f.monitorUID;
      }
    }
  }
  for (const auto& row : r.extraAudioInputs()) f.extraInputs.push_back({row.name, row.deviceID, row.channelIndex, row.gainDB});
  f.recording = r.isRecording();
  f.statusMessage = r.statusMessage();
  f.lastError = r.lastError();
  return f;
}

}  // namespace trovix
