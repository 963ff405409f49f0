#pragma once
#include <QString>
#include <array>
#include <cstdint>

namespace trovix::timeline {

// A video frame rate as an exact fraction, with the short name the editors'
// format names use.
struct Rate {
  int64_t num = 30;
  int64_t den = 1;
  QString suffix = QStringLiteral("30");

  double fps() const { return double(num) / double(den); }
  friend bool operator==(const Rate&, const Rate&) = default;

  // The rates a timeline may have, in the order that settles ties.
  static const std::array<Rate, 8>& standard();
  // The row of `standard()` closest to `fps`; ties go to the earlier row and a
  // value that is not a number gives the first row.
  static Rate nearest(double fps);
};

}  // namespace trovix::timeline
