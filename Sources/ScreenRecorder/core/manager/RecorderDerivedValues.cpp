// Values computed from the published properties on every read.
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <limits>

#include "Platform/capture/Platform.h"
#include "Platform/system/Defaults.h"
#include "ScreenRecorder/core/manager/ScreenRecorderManager.h"
#include "ScreenRecorder/core/manager/SettingsKeys.h"

namespace trovix {

namespace {

const QString kMiddleDot = QStringLiteral(" \u00B7 ");
const QString kTimes = QStringLiteral("\u00D7");

QString sizeText(std::pair<int, int> size) { return QString::number(size.first) + kTimes + QString::number(size.second); }

// Pixels per point of the screen showing `displayID`; 2.0 when no screen does.
double backingScale(uint32_t displayID) {
  for (const Screen& screen : Platform::screen().screens()) {
    if (screen.screenNumber && *screen.screenNumber == displayID) return screen.backingScaleFactor;
  }
  return 2.0;
}

int saturatingInt(int64_t v) {
  return int(std::clamp<int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

}  // namespace

int ScreenRecorderManager::armedCameraCount() const {
  int count = selectedCameraDeviceID_ ? 1 : 0;
  for (const auto& row : extraCameras_) count += row.deviceID ? 1 : 0;
  return count;
}

int ScreenRecorderManager::armedTrackCount() const {
  int count = (screenEnabled_ ? 1 : 0) + armedCameraCount() + (selectedMicDeviceID_ ? 1 : 0);
  for (const auto& row : extraAudioInputs_) count += row.deviceID ? 1 : 0;
  // The DAW slot records computer audio or the other virtual input, never both.
  if (captureSystemAudioForDaw_ || selectedDawDeviceID_) ++count;
  return count;
}

std::optional<CaptureDisplay> ScreenRecorderManager::effectiveDisplay() const {
  if (selectedDisplayID_) {
    for (const auto& display : availableDisplays_) {
      if (display.id == *selectedDisplayID_) return display;
    }
  }
  if (availableDisplays_.isEmpty()) return std::nullopt;
  return availableDisplays_.first();
}

CaptureModeChoice ScreenRecorderManager::effectiveCaptureMode() const {
  switch (screenCaptureMode_) {
    case CaptureModeChoice::fullScreen:
      return CaptureModeChoice::fullScreen;
    case CaptureModeChoice::window:
      return selectedWindowID_ ? CaptureModeChoice::window : CaptureModeChoice::fullScreen;
    case CaptureModeChoice::region:
      if (captureRegion_) {
        for (const auto& display : availableDisplays_) {
          if (display.id == captureRegion_->displayID) return CaptureModeChoice::region;
        }
      }
      return CaptureModeChoice::fullScreen;
  }
  return CaptureModeChoice::fullScreen;
}

QString ScreenRecorderManager::captureAreaLabel() const {
  if (screenCaptureMode_ == CaptureModeChoice::window) {
    if (!selectedWindowTitle_ || !selectedWindowID_) return QStringLiteral("Window \u00B7 none chosen");
    return QStringLiteral("Window \u00B7 ") + *selectedWindowTitle_;
  }
  if (effectiveCaptureMode() == CaptureModeChoice::region && captureRegion_) {
    const PixelSize px = captureRegion_->pixelSize(backingScale(captureRegion_->displayID), aspectPreset_);
    QString label = QStringLiteral("Area \u00B7 ") +
                    sizeText(cappedCaptureSize(saturatingInt(px.width), saturatingInt(px.height)));
    if (aspectPreset_ != AspectPreset::freeform) label += kMiddleDot + AspectPresets::title(aspectPreset_);
    return label;
  }
  const auto display = effectiveDisplay();
  if (!display) return QStringLiteral("No display");
  const QString size = sizeText(cappedCaptureSize(display->width, display->height));
  return availableDisplays_.size() < 2 ? display->name + kMiddleDot + size : size;
}

QString ScreenRecorderManager::crashReportForSharing() const {
  QStringList lines;
  if (pendingCrashReport_) {
    lines << QStringLiteral("========== CRASH REPORT ==========") << *pendingCrashReport_ << QString();
  }
  lines << QStringLiteral("========== SETUP / DIAGNOSTICS ==========")
        << services_.monitoring->diagnosticsReport(*this);
  return lines.join(u'\n');
}

std::pair<int, int> ScreenRecorderManager::cappedCaptureSize(int width, int height) {
  constexpr double kMaxPixels = 9437184;  // 4096 × 2304
  if (width < 1 || height < 1) return {width, height};
  if (Defaults::standard().boolean(SettingsKeys::screenCaptureNativeResolution).value_or(false)) return {width, height};
  const double pixels = double(width) * double(height);
  if (pixels <= kMaxPixels) return {width, height};
  const double f = std::sqrt(kMaxPixels / pixels);
  auto side = [f](int v) {
    const int scaled = std::max(int(std::trunc(f * v)), 2);
    return scaled & ~1;
  };
  return {side(width), side(height)};
}

Rect ScreenRecorderManager::floatingPreviewFrame(const Rect& current, WebcamPreviewSize size) {
  const double width = WebcamPreviewSizes::width(size);
  const double height = std::round(width * 9.0 / 16.0);
  // Bottom-up coordinates: keeping the top edge moves the bottom.
  return Rect{current.x, current.y + current.height - height, width, height};
}

}  // namespace trovix
