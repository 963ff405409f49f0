#pragma once
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

#include "Platform/media/SampleBuffer.h"
#include "ScreenRecorder/core/services/MonitoringService.h"

namespace trovix {

class ScreenRecorderManager;

// The microphone, DAW-slot and extra-input monitor sessions: always running,
// feeding the meters and the health checks, and recorded from by a take (which
// only attaches writers). Every operation runs on the main thread; sessions
// start and stop on the session-control queue.
struct AudioMonitorSessions {
  // Keeps the microphone session on `selectedMicDeviceID`.
  static QCoro::Task<> configureMicPreview(ScreenRecorderManager& recorder);
  // Keeps the DAW session on `dawPreviewTargetDeviceID`.
  static QCoro::Task<> configureDawPreview(ScreenRecorderManager& recorder);
  // One session per device named by the extra-input rows.
  static QCoro::Task<> configureExtraPreviews(ScreenRecorderManager& recorder);

  // The companion device while "Computer audio" is ticked and routed (nothing
  // while ticked but not routed), else the chosen other virtual input.
  static std::optional<QString> dawPreviewTargetDeviceID(ScreenRecorderManager& recorder);

  // A device's nominal sample rate changed: during a take only the message;
  // otherwise one rebuild.
  static void handleMicDeviceFormatChanged(ScreenRecorderManager& recorder);
  static void handleDawDeviceFormatChanged(ScreenRecorderManager& recorder);

  // Publishes a new routing snapshot for the capture callback.
  static void syncRoutingCache(ScreenRecorderManager& recorder);

  // The capture form every monitor output delivers: 48 kHz interleaved
  // float32 with `channelCount` channels.
  static AudioFormat capturePCMSettings(int channelCount);

  // "<Role> input's audio format changed unexpectedly mid-recording. …" for
  // the microphone ("Mic") or the DAW track (its role word); `others` (what it
  // says of the other tracks once one of them stopped) stands in for "other
  // tracks are still recording".
  static QString formatChangedMessage(const QString& role, const std::optional<QString>& others = std::nullopt);
};

// The monitoring service's audio share, for a recorder whose other monitoring
// (cameras, windows, health) is not wired yet or lives elsewhere.
class AudioMonitoringService : public MonitoringService {
 public:
  QCoro::Task<> configureMicPreview(ScreenRecorderManager& r) override;
  QCoro::Task<> configureDawPreview(ScreenRecorderManager& r) override;
  QCoro::Task<> configureExtraPreviews(ScreenRecorderManager& r) override;
  void syncRoutingCache(ScreenRecorderManager& r) override { AudioMonitorSessions::syncRoutingCache(r); }
};

}  // namespace trovix
