#pragma once
#include <compare>
#include <cstdint>
#include <string>

namespace trovix {

// A rational media time: value / timescale seconds, with flags for the special
// values. Arithmetic is exact when the result fits a common timescale; the host
// clock uses a timescale of 1,000,000,000 (nanoseconds).
struct MediaTime {
  enum Flag : uint32_t {
    Valid = 1u << 0,
    HasBeenRounded = 1u << 1,
    PositiveInfinity = 1u << 2,
    NegativeInfinity = 1u << 3,
    Indefinite = 1u << 4,
  };
  static constexpr int32_t kHostTimescale = 1'000'000'000;
  static constexpr int32_t kMaxTimescale = 0x7fffffff;

  int64_t value = 0;
  int32_t timescale = 0;
  uint32_t flags = 0;  // 0: invalid

  constexpr MediaTime() = default;
  constexpr MediaTime(int64_t v, int32_t ts) : value(v), timescale(ts), flags(ts > 0 ? uint32_t(Valid) : 0u) {}

  static constexpr MediaTime invalid() { return MediaTime(); }
  static constexpr MediaTime zero() { return MediaTime(0, 1); }
  static constexpr MediaTime positiveInfinity() { MediaTime t; t.flags = Valid | PositiveInfinity; return t; }
  static constexpr MediaTime negativeInfinity() { MediaTime t; t.flags = Valid | NegativeInfinity; return t; }
  static constexpr MediaTime indefinite() { MediaTime t; t.flags = Valid | Indefinite; return t; }
  // Nearest value at `timescale` (halves away from zero); invalid when not finite.
  static MediaTime fromSeconds(double seconds, int32_t timescale);
  static constexpr MediaTime fromNanos(int64_t ns) { return MediaTime(ns, kHostTimescale); }

  constexpr bool isValid() const { return (flags & Valid) != 0; }
  constexpr bool isNumeric() const {
    return isValid() && (flags & (PositiveInfinity | NegativeInfinity | Indefinite)) == 0;
  }
  constexpr bool isPositiveInfinity() const { return isValid() && (flags & PositiveInfinity); }
  constexpr bool isNegativeInfinity() const { return isValid() && (flags & NegativeInfinity); }
  constexpr bool isIndefinite() const { return isValid() && (flags & Indefinite); }

  // Seconds as a double; NaN when invalid or indefinite, ±inf for infinities.
  double seconds() const;
  // Same instant at another timescale, rounded half away from zero.
  MediaTime convertScale(int32_t newTimescale) const;
  // Whole nanoseconds (rounded); only meaningful for numeric times.
  int64_t nanos() const;

  std::string debugString() const;

  friend MediaTime operator+(const MediaTime& a, const MediaTime& b);
  friend MediaTime operator-(const MediaTime& a, const MediaTime& b);
  MediaTime& operator+=(const MediaTime& o) { return *this = *this + o; }
  MediaTime& operator-=(const MediaTime& o) { return *this = *this - o; }
  MediaTime multiplied(int64_t factor) const;

  // Total order as the media framework defines it: invalid sorts below
  // everything, then -inf < numbers < +inf < indefinite.
  static int compare(const MediaTime& a, const MediaTime& b);
  friend bool operator==(const MediaTime& a, const MediaTime& b) { return compare(a, b) == 0; }
  friend std::strong_ordering operator<=>(const MediaTime& a, const MediaTime& b) {
    int c = compare(a, b);
    return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
  }
};

inline MediaTime min(const MediaTime& a, const MediaTime& b) { return MediaTime::compare(a, b) <= 0 ? a : b; }
inline MediaTime max(const MediaTime& a, const MediaTime& b) { return MediaTime::compare(a, b) >= 0 ? a : b; }

}  // namespace trovix
