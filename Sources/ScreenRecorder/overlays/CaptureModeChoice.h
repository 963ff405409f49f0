#pragma once
#include <QString>
#include <array>
#include <optional>

namespace trovix {

// What the screen track captures. The raw value is the stored form
// ("screenCaptureMode").
enum class CaptureModeChoice { fullScreen, region, window };

struct CaptureModeChoices {
  static constexpr std::array<CaptureModeChoice, 3> allCases{CaptureModeChoice::fullScreen, CaptureModeChoice::region,
                                                             CaptureModeChoice::window};
  // Exact, case-sensitive match; anything else gives nothing.
  static std::optional<CaptureModeChoice> fromRawValue(const QString& raw);
  static QString rawValue(CaptureModeChoice c);
  static QString title(CaptureModeChoice c);
  static QString id(CaptureModeChoice c) { return rawValue(c); }
};

}  // namespace trovix
