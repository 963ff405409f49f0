// Reading the stored settings when the recorder is made, and restoring the
// capture-area choices.
#include <QJsonArray>
#include <cmath>
#include <limits>

#include "Platform/system/Defaults.h"
#include "ScreenRecorder/core/manager/ScreenRecorderManager.h"
#include "ScreenRecorder/core/manager/SettingsKeys.h"

namespace trovix {

namespace {

// A stored display or window id: an integer from 0 to 2^32 - 1.
std::optional<uint32_t> storedID(const QString& key) {
  const auto v = Defaults::standard().integer(key);
  if (!v || *v < 0 || *v > int64_t(std::numeric_limits<uint32_t>::max())) return std::nullopt;
  return uint32_t(*v);
}

// Point values of a capture region beyond any display there is.
constexpr double kLargestRegionPoints = 100000;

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
  auto& defaults = Defaults::standard();
  const auto numbers = defaults.numberArray(SettingsKeys::captureRegion);
  if (!numbers || numbers->size() != 5) return;
  const double id = (*numbers)[0];
  if (!std::isfinite(id) || id < 0 || id > double(std::numeric_limits<uint32_t>::max()) || id != std::floor(id)) {
    return;
  }
  // A malformed region (not finite, negative, empty or absurdly large) is
  // ignored like any other value that does not fit.
  for (int i = 1; i < 5; ++i) {
    const double v = (*numbers)[i];
    if (!std::isfinite(v) || v < 0 || v > kLargestRegionPoints) return;
  }
  if ((*numbers)[3] <= 0 || (*numbers)[4] <= 0) return;
  const CaptureRegion region{uint32_t(id), QRectF((*numbers)[1], (*numbers)[2], (*numbers)[3], (*numbers)[4])};
  setCaptureRegion(region);
  defaults.set(SettingsKeys::captureRegion,
               QJsonArray{double(region.displayID), region.rect.x(), region.rect.y(), region.rect.width(),
                          region.rect.height()});
  services_.overlays->syncRegionGuide(*this);
}

}  // namespace trovix
