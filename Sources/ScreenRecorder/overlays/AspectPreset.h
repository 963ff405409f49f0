#pragma once
#include <QString>
#include <array>
#include <optional>
#include <utility>

namespace trovix {

// The shape a chosen capture area is held to. The raw value is the stored form
// ("captureAspectPreset").
enum class AspectPreset { freeform, widescreen, vertical, square };

struct AspectPresets {
  static constexpr std::array<AspectPreset, 4> allCases{AspectPreset::freeform, AspectPreset::widescreen,
                                                        AspectPreset::vertical, AspectPreset::square};
  // Exact, case-sensitive match; anything else gives nothing.
  static std::optional<AspectPreset> fromRawValue(const QString& raw);
  static QString rawValue(AspectPreset p);
  static QString id(AspectPreset p) { return rawValue(p); }
  // Control-bar label: "Freeform", "16:9", "9:16", "1:1".
  static QString title(AspectPreset p);
  // The smallest whole-pixel block of the shape with even sides (width, height);
  // nothing for freeform.
  static std::optional<std::pair<int, int>> ratioUnit(AspectPreset p);
};

}  // namespace trovix
