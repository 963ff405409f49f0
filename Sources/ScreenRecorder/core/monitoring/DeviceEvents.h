#pragma once
#include <QString>

#include "Platform/capture/DeviceNotifications.h"

namespace trovix {

class ScreenRecorderManager;

// The recorder's reactions to devices coming and going, capture sessions
// failing and the system output's clock changing. Outside a take they repair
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
  // The default system output or its rate changed.
  static void handleSystemOutputClockChanged(ScreenRecorderManager& recorder);

  static constexpr const char* kOutputDeviceChangedSentence =
      "The default output device changed mid-recording. The recording is unaffected, but you may not be hearing it "
      "through the device you expect.";

  // "<Roles> device (<name>) disconnected mid-recording. …"
  static QString disconnectSentence(const QStringList& roles, const QString& deviceName);
  // "<Roles> capture stopped unexpectedly (<error>). …"
  static QString captureStoppedSentence(const QStringList& roles, const QString& errorText);
  static QString sampleRateSentence(double startRate, double nowRate);
  // A camera whose session kept failing outside a take: "Webcam (Name) …" or
  // "Extra webcam (Name) …".
  static QString cameraGiveUpSentence(const QString& role, const QString& deviceName);
};

}  // namespace trovix
