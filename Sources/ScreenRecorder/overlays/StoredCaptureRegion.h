#pragma once
#include <QList>
#include <optional>

#include "ScreenRecorder/overlays/CaptureRegion.h"

namespace trovix {

// The stored form of a capture area ("captureRegion"): five numbers, the
// display id, x, y, width and height (points, top-left origin).
namespace StoredCaptureRegion {

// Largest point value taken from a stored area; anything beyond is no display.
inline constexpr double kLargestPoints = 100000;

// The area of a stored value, or nothing when the value is not exactly five
// numbers, the display id is not a whole number from 0 to 2^32 - 1, or the
// rectangle is not finite, negative, empty or absurdly large. Every reader of
// the setting goes through this check.
std::optional<CaptureRegion> fromNumbers(const QList<double>& numbers);

// The five numbers stored for `region`.
QList<double> numbers(const CaptureRegion& region);

}  // namespace StoredCaptureRegion

}  // namespace trovix
