#pragma once
#include <QString>
#include <optional>

#include "Platform/capture/DeviceNotifications.h"

namespace trovix {

class ScreenRecorderManager;

// The recorder's reactions to devices coming and going and to capture
// sessions failing (the system output's clock is followed by the monitoring
// service's own handler). Outside a take they repair
// (drop choices whose device went, rebuild a dead monitor session); during a
// take they rebuild nothing the take writes through and tell the user which
// track is affected. Main thread.
struct DeviceEvents {
  // A device was unplugged (acts only during a take).
  static void handleDeviceDisconnected(ScreenRecorderManager& recorder, const DeviceNotification& notification);
  // A capture session stopped with an error.
  static void handleCaptureSessionRuntimeError(ScreenRecorderManager& recorder, const DeviceNotification& notification);
  // What follows a real inventory change once the lists were refreshed:
  // choices whose device went are cleared, a chosen webcam that does not run
  // is set up again, the extra cameras are reconciled. Nothing during a take.
  static void deviceInventoryChanged(ScreenRecorderManager& recorder);
  // "<Roles> device (<name>) disconnected mid-recording. …", ending with
  // `others` (what it says of the other tracks once one of them stopped too)
  // in place of "other tracks are still recording".
  static QString disconnectSentence(const QStringList& roles, const QString& deviceName,
                                    const std::optional<QString>& others = std::nullopt);
  // "<Roles> capture stopped unexpectedly (<error>). …", likewise.
  static QString captureStoppedSentence(const QStringList& roles, const QString& errorText,
                                        const std::optional<QString>& others = std::nullopt);
  // A camera whose session kept failing outside a take: "Webcam (Name) …" or
  // "Extra webcam (Name) …".
  static QString cameraGiveUpSentence(const QString& role, const QString& deviceName);
};

}  // namespace trovix
