#include "ScreenRecorder/timeline/Rate.h"

#include <cmath>

namespace trovix::timeline {

const std::array<Rate, 8>& Rate::standard() {
  static const std::array<Rate, 8> table{{
      {24000, 1001, QStringLiteral("2398")},
      {24, 1, QStringLiteral("24")},
      {25, 1, QStringLiteral("25")},
      {30000, 1001, QStringLiteral("2997")},
      {30, 1, QStringLiteral("30")},
      {50, 1, QStringLiteral("50")},
      {60000, 1001, QStringLiteral("5994")},
      {60, 1, QStringLiteral("60")},
  }};
  return table;
}

Rate Rate::nearest(double fps) {
  const auto& table = standard();
  std::size_t best = 0;
  double bestDistance = std::abs(table[0].fps() - fps);
  for (std::size_t i = 1; i < table.size(); ++i) {
    const double distance = std::abs(table[i].fps() - fps);
    if (distance < bestDistance) {
      best = i;
      bestDistance = distance;
    }
  }
  return table[best];
}

}  // namespace trovix::timeline
