// Reading the stored settings when the recorder is made, and restoring the
// capture-area choices.
#include <QJsonArray>
#include <cmath>
#include <limits>

#include "Platform/system/Defaults.h"
#include "ScreenRecorder/core/manager/ScreenRecorderManager.h"
#include "ScreenRecorder/core/manager/SettingsKeys.h"
#include "ScreenRecorder/overlays/StoredCaptureRegion.h"

namespace trovix {

namespace {

// A stored display or window id: an integer from 0 to 2^32 - 1.
std::optional<uint32_t> storedID(const QString& key) {
  const auto v = Defaults::standard().integer(key);
  if (!v || *v < 0 || *v > int64_t(std::numeric_limits<uint32_t>::max())) return std::nullopt;
  return uint32_t(*v);
}

}  // namespace

int ScreenRecorderManager::initialScreenFrameRate() {
  auto& defaults = Defaults::standard();
  // A rate saved by the multi-camera rule means the last run ended while the
  // rule had lowered the rate: the user's own rate comes back.
  if (auto saved = defaults.integer(SettingsKeys::screenFrameRateBeforeMultiCamera)) {
    if (*saved == 24 || *saved == 30 || *saved == 60) {
      defaults.remove(SettingsKeys::screenFrameRateBeforeMultiCamera);
      defaults.set(SettingsKeys::screenFrameRate, int(*saved));
      return int(*saved);
    }
  }
  const int64_t stored = defaults.integer(SettingsKeys::screenFrameRate).value_or(0);
  return (stored == 24 || stored == 30) ? int(stored) : 60;
}

void ScreenRecorderManager::readStoredSettings() {
  auto& defaults = Defaults::standard();
  lowLatencyMonitoring_ = defaults.boolean(SettingsKeys::lowLatencyMonitoring).value_or(false);
  clickRippleColor_ = Color(QStringLiteral("ffcc00"));
  micGainDB_ = defaults.number(SettingsKeys::micGainDB).value_or(0);
  screenFrameRate_ = initialScreenFrameRate();
  systemAudioMonitorUID_ = defaults.string(SettingsKeys::systemAudioMonitorUID);
  dawGainDB_ = defaults.number(SettingsKeys::dawGainDB).value_or(0);
  webcamPreviewSize_ = WebcamPreviewSizes::fromRawValue(defaults.string(SettingsKeys::webcamPreviewSize).value_or(""))
                           .value_or(WebcamPreviewSize::small);
  // A map with any value that is not a string is ignored as a whole; unknown
  // strings only drop their own entry.
  cameraResolutions_.clear();
  if (auto stored = defaults.stringMap(SettingsKeys::cameraResolutions)) {
    for (auto it = stored->cbegin(); it != stored->cend(); ++it) {
      if (auto r = CameraResolutions::fromRawValue(it.value())) cameraResolutions_.insert(it.key(), *r);
    }
  }
}

void ScreenRecorderManager::restoreCaptureAreaSettings() {
  auto& defaults = Defaults::standard();
  if (auto hex = defaults.string(SettingsKeys::clickRippleColorHex)) setClickRippleColor(Color(*hex));
  if (auto id = storedID(SettingsKeys::selectedDisplayID)) setSelectedDisplayID(*id);
  if (auto id = storedID(SettingsKeys::selectedWindowID)) setSelectedWindowID(*id);
  if (auto raw = defaults.string(SettingsKeys::screenCaptureMode)) {
    if (auto mode = CaptureModeChoices::fromRawValue(*raw)) setScreenCaptureMode(*mode);
  }
  if (auto raw = defaults.string(SettingsKeys::captureAspectPreset)) {
    if (auto preset = AspectPresets::fromRawValue(*raw)) setAspectPreset(*preset);
  }
  restoreCaptureRegion();
}

void ScreenRecorderManager::restoreCaptureRegion() {
  const auto numbers = Defaults::standard().numberArray(SettingsKeys::captureRegion);
  if (!numbers) return;
  // A malformed area (not five numbers, a display id that is no id, a
  // rectangle that is not finite, negative, empty or absurdly large) is
  // ignored like an absent one.
  const auto region = StoredCaptureRegion::fromNumbers(*numbers);
  if (!region) return;
  // Its reaction stores it again and syncs the overlays.
  setCaptureRegion(region);
}

void ScreenRecorderManager::persistCaptureRegion() {
  if (!captureRegion_) {
    Defaults::standard().remove(SettingsKeys::captureRegion);
    return;
  }
  QJsonArray stored;
  for (double v : StoredCaptureRegion::numbers(*captureRegion_)) stored.append(v);
  Defaults::standard().set(SettingsKeys::captureRegion, stored);
}

}  // namespace trovix
