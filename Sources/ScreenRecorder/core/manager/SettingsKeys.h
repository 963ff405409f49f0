#pragma once
#include <QString>

namespace trovix {

// The recorder's keys in the user defaults database.
namespace SettingsKeys {
inline const QString lowLatencyMonitoring = QStringLiteral("lowLatencyMonitoring");
inline const QString micGainDB = QStringLiteral("micGainDB");
inline const QString dawGainDB = QStringLiteral("dawGainDB");
inline const QString systemAudioMonitorUID = QStringLiteral("systemAudioMonitorUID");
inline const QString screenFrameRate = QStringLiteral("screenFrameRate");
inline const QString screenFrameRateBeforeMultiCamera = QStringLiteral("screenFrameRateBeforeMultiCamera");
inline const QString webcamPreviewSize = QStringLiteral("webcamPreviewSize");
inline const QString cameraResolutions = QStringLiteral("cameraResolutions");
inline const QString trovixWasRunning = QStringLiteral("trovixWasRunning");
inline const QString clickRippleColorHex = QStringLiteral("clickRippleColorHex");
inline const QString selectedDisplayID = QStringLiteral("selectedDisplayID");
inline const QString selectedWindowID = QStringLiteral("selectedWindowID");
inline const QString screenCaptureMode = QStringLiteral("screenCaptureMode");
inline const QString captureAspectPreset = QStringLiteral("captureAspectPreset");
inline const QString captureRegion = QStringLiteral("captureRegion");
inline const QString lastUsedAudioDeviceID = QStringLiteral("lastUsedAudioDeviceID");
inline const QString outputFolderPath = QStringLiteral("outputFolderPath");
inline const QString screenCaptureNativeResolution = QStringLiteral("screenCaptureNativeResolution");
}  // namespace SettingsKeys

}  // namespace trovix
