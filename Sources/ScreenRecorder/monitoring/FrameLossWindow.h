#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace trovix {

// The live frame-loss rule of one take: every tick takes the lost-frame totals
// of the screen and the cameras, keeps what each source lost since the last
// tick for the last 5 ticks, and reports once per take when frames were lost
// in at least 3 of those ticks and at least 10 frames in all.
//
// Built for a 2 s timer running for hours: the window is a fixed ring whose
// entries are reused, so ticks do not grow memory.
class FrameLossWindow {
 public:
  static constexpr size_t kTicks = 5;
  static constexpr int kLossyTicks = 3;
  static constexpr int64_t kLostFrames = 10;

  struct Total {
    std::string label;
    int64_t total = 0;  // lost frames since the take began
  };
  struct Report {
    std::vector<std::string> sources;  // in the order of the tick's totals
    int64_t lost = 0;                  // frames lost in the window
  };

  // Forgets everything (a take starts).
  void reset();
  // One tick's totals; a report the first time the rule holds in this take.
  std::optional<Report> sample(const std::vector<Total>& totals);
  bool reported() const { return reported_; }
  // Ticks held, at most kTicks.
  size_t ticksHeld() const { return count_; }

 private:
  struct Loss {
    std::string label;
    int64_t lost = 0;
  };
  struct Counted {
    std::string label;
    int64_t total = 0;
  };
  std::array<std::vector<Loss>, kTicks> ring_;
  size_t next_ = 0;   // the slot the next tick fills
  size_t count_ = 0;  // slots in use
  std::vector<Counted> counted_;  // per source, the total already taken into a tick
  bool reported_ = false;
};

}  // namespace trovix
