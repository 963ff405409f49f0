#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "Platform/media/MediaTime.h"
#include "Platform/media/SampleBuffer.h"

namespace trovix {

// Notices, for one camera during a take, a picture that stopped changing and
// frames that stopped coming. Times are seconds from the take's start.
class PictureWatch {
 public:
  static constexpr double kStillSeconds = 2.0;

  struct Stretch {
    double from = 0;
    std::optional<double> to;  // none: until the end of the recording
    friend bool operator==(const Stretch&, const Stretch&) = default;
  };
  struct Stall {
    enum class Kind { frozen, stopped, nothingYet };
    Kind kind;
    double at = 0;  // frozen: since; stopped: the last frame's time
    friend bool operator==(const Stall&, const Stall&) = default;
  };
  struct Report {
    std::vector<Stretch> frozen;
    std::optional<double> stoppedAt;
  };

  void begin(const MediaTime& start);
  void record(const SampleBuffer& frame);
  std::optional<Stall> stall(const MediaTime& now);
  Report take(const MediaTime& end);

  // FNV-1a (64-bit) over 18 × 32 sample bytes of the first plane.
  static std::optional<uint64_t> fingerprint(const PixelBuffer& pixels);

 private:
  std::mutex lock_;
  MediaTime start_ = MediaTime::invalid();
  std::optional<uint64_t> fingerprint_;
  double lastChange_ = 0;
  std::optional<double> lastFrame_;
  std::vector<std::pair<double, double>> stretches_;
};

}  // namespace trovix
