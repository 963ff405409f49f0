#include "ScreenRecorder/overlays/CaptureModeChoice.h"

namespace trovix {

std::optional<CaptureModeChoice> CaptureModeChoices::fromRawValue(const QString& raw) {
  for (auto c : allCases) {
    if (rawValue(c) == raw) return c;
  }
  return std::nullopt;
}

QString CaptureModeChoices::rawValue(CaptureModeChoice c) {
  switch (c) {
    case CaptureModeChoice::fullScreen: return QStringLiteral("fullScreen");
    case CaptureModeChoice::region: return QStringLiteral("region");
    case CaptureModeChoice::window: return QStringLiteral("window");
  }
  return {};
}

QString CaptureModeChoices::title(CaptureModeChoice c) {
  switch (c) {
    case CaptureModeChoice::fullScreen: return QStringLiteral("Full screen");
    case CaptureModeChoice::region: return QStringLiteral("Selected area");
    case CaptureModeChoice::window: return QStringLiteral("Window");
  }
  return {};
}

}  // namespace trovix
