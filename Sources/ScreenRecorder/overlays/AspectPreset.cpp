#include "ScreenRecorder/overlays/AspectPreset.h"

namespace trovix {

std::optional<AspectPreset> AspectPresets::fromRawValue(const QString& raw) {
  for (auto p : allCases) {
    if (rawValue(p) == raw) return p;
  }
  return std::nullopt;
}

QString AspectPresets::rawValue(AspectPreset p) {
  switch (p) {
    case AspectPreset::freeform: return QStringLiteral("freeform");
    case AspectPreset::widescreen: return QStringLiteral("widescreen");
    case AspectPreset::vertical: return QStringLiteral("vertical");
    case AspectPreset::square: return QStringLiteral("square");
  }
  return {};
}

QString AspectPresets::title(AspectPreset p) {
  switch (p) {
    case AspectPreset::freeform: return QStringLiteral("Freeform");
    case AspectPreset::widescreen: return QStringLiteral("16:9");
    case AspectPreset::vertical: return QStringLiteral("9:16");
    case AspectPreset::square: return QStringLiteral("1:1");
  }
  return {};
}

std::optional<std::pair<int, int>> AspectPresets::ratioUnit(AspectPreset p) {
  switch (p) {
    case AspectPreset::freeform: return std::nullopt;
    case AspectPreset::widescreen: return std::pair{32, 18};
    case AspectPreset::vertical: return std::pair{18, 32};
    case AspectPreset::square: return std::pair{2, 2};
  }
  return std::nullopt;
}

}  // namespace trovix
