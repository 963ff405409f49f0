#include "Platform/media/MediaTime.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>

namespace trovix {
namespace {

__extension__ typedef __int128 i128;

// value * num / den rounded half away from zero.
i128 scaleRound(i128 value, i128 num, i128 den) {
  i128 p = value * num;
  i128 q = p / den;
  i128 r = p % den;
  if (r != 0) {
    i128 twice = (r < 0 ? -r : r) * 2;
    if (twice >= (den < 0 ? -den : den)) q += (p < 0) ? -1 : 1;
  }
  return q;
}

bool fitsInt64(i128 v) {
  return v >= std::numeric_limits<int64_t>::min() && v <= std::numeric_limits<int64_t>::max();
}

int specialRank(const MediaTime& t) {
  if (!t.isValid()) return -2;
  if (t.isNegativeInfinity()) return -1;
  if (t.isPositiveInfinity()) return 1;
  if (t.isIndefinite()) return 2;
  return 0;
}

// Adds or subtracts two numeric times exactly at the least common timescale,
// falling back to the larger timescale (rounded) when that does not fit.
MediaTime combine(const MediaTime& a, const MediaTime& b, int sign) {
  int64_t l = std::lcm<int64_t>(a.timescale, b.timescale);
  if (l <= MediaTime::kMaxTimescale) {
    i128 v = i128(a.value) * (l / a.timescale) + sign * i128(b.value) * (l / b.timescale);
    if (fitsInt64(v)) return MediaTime(int64_t(v), int32_t(l));
  }
  int32_t ts = std::max(a.timescale, b.timescale);
  i128 v = scaleRound(a.value, ts, a.timescale) + sign * scaleRound(b.value, ts, b.timescale);
  if (!fitsInt64(v)) return v > 0 ? MediaTime::positiveInfinity() : MediaTime::negativeInfinity();
  MediaTime r(int64_t(v), ts);
  r.flags |= MediaTime::HasBeenRounded;
  return r;
}

MediaTime combineSpecial(const MediaTime& a, const MediaTime& b, int sign) {
  if (!a.isValid() || !b.isValid()) return MediaTime::invalid();
  if (a.isIndefinite() || b.isIndefinite()) return MediaTime::indefinite();
  int ra = specialRank(a);
  int rb = specialRank(b) * sign;
  if (ra != 0 && rb != 0 && ra != rb) return MediaTime::invalid();  // inf - inf
  int r = ra != 0 ? ra : rb;
  return r > 0 ? MediaTime::positiveInfinity() : MediaTime::negativeInfinity();
}

}  // namespace

MediaTime MediaTime::fromSeconds(double seconds, int32_t ts) {
  if (!std::isfinite(seconds) || ts <= 0) return invalid();
  double v = std::round(seconds * double(ts));
  if (v >= 9.2e18 || v <= -9.2e18) return seconds > 0 ? positiveInfinity() : negativeInfinity();
  MediaTime t(int64_t(v), ts);
  if (double(t.value) != seconds * double(ts)) t.flags |= HasBeenRounded;
  return t;
}

double MediaTime::seconds() const {
  if (!isValid() || isIndefinite()) return std::numeric_limits<double>::quiet_NaN();
  if (isPositiveInfinity()) return std::numeric_limits<double>::infinity();
  if (isNegativeInfinity()) return -std::numeric_limits<double>::infinity();
  return double(value) / double(timescale);
}

MediaTime MediaTime::convertScale(int32_t ts) const {
  if (!isNumeric() || ts <= 0) return *this;
  if (ts == timescale) return *this;
  i128 v = scaleRound(value, ts, timescale);
  if (!fitsInt64(v)) return v > 0 ? positiveInfinity() : negativeInfinity();
  MediaTime r(int64_t(v), ts);
  if (i128(v) * timescale != i128(value) * ts) r.flags |= HasBeenRounded;
  return r;
}

int64_t MediaTime::nanos() const {
  if (!isNumeric()) return 0;
  return int64_t(scaleRound(value, kHostTimescale, timescale));
}

MediaTime MediaTime::multiplied(int64_t factor) const {
  if (!isNumeric()) return *this;
  i128 v = i128(value) * factor;
  if (!fitsInt64(v)) return (v > 0) ? positiveInfinity() : negativeInfinity();
  MediaTime r = *this;
  r.value = int64_t(v);
  return r;
}

MediaTime operator+(const MediaTime& a, const MediaTime& b) {
  if (a.isNumeric() && b.isNumeric()) return combine(a, b, +1);
  return combineSpecial(a, b, +1);
}

MediaTime operator-(const MediaTime& a, const MediaTime& b) {
  if (a.isNumeric() && b.isNumeric()) return combine(a, b, -1);
  return combineSpecial(a, b, -1);
}

int MediaTime::compare(const MediaTime& a, const MediaTime& b) {
  int ra = specialRank(a), rb = specialRank(b);
  if (ra != 0 || rb != 0) return ra < rb ? -1 : ra > rb ? 1 : 0;
  i128 l = i128(a.value) * b.timescale;
  i128 r = i128(b.value) * a.timescale;
  return l < r ? -1 : l > r ? 1 : 0;
}

std::string MediaTime::debugString() const {
  if (!isValid()) return "invalid";
  if (isPositiveInfinity()) return "+inf";
  if (isNegativeInfinity()) return "-inf";
  if (isIndefinite()) return "indefinite";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%lld/%d", static_cast<long long>(value), timescale);
  return buf;
}

}  // namespace trovix
