#pragma once
#include <cstdint>
#include <mutex>
#include <vector>

#include "Platform/sim/SimCatalogue.h"

namespace trovix {

// Sample n of a simulated device at rate r is the instant n / r seconds on the
// host clock, so every reader of a device (capture outputs at 48 kHz, I/O procs
// at the nominal rate) hears the same signal at the same instant.
struct SimAudioSignal {
  static int64_t sampleIndexAt(int64_t hostNanos, double rate);  // rounded up
  static int64_t nanosOfSample(int64_t sample, double rate);      // rounded up

  // Adds into `out` (interleaved, `outChannels` wide) the device signal of
  // frames [first, first + frames): output channel c carries device channel
  // map(c) (< 0: nothing). A click puts full scale on every mapped channel at
  // the sample nearest its instant.
  static void render(const std::vector<SimChannelSignal>& channels, const std::vector<int64_t>& clickNanos, double rate,
                     int64_t first, int frames, int outChannels, const int* map, float* out);
};

// What was played to a loopback device, by absolute sample position, so that
// its input can carry it back. One writer (the device's I/O cycle), any number
// of readers; positions never written (or overwritten) read as silence.
class SimLoopbackRing {
 public:
  explicit SimLoopbackRing(int channels, int capacityFrames = 1 << 16);
  void write(int64_t first, const float* interleaved, int frames);
  // Adds frames [first, first + frames) into `out` (outChannels wide), channel
  // c of the ring into output channel c.
  void addTo(int64_t first, float* out, int frames, int outChannels) const;
  int channels() const { return channels_; }

 private:
  int channels_;
  int64_t capacity_;
  std::vector<float> data_;
  mutable std::mutex mutex_;
  int64_t validFrom_ = 0, validTo_ = 0;
};

}  // namespace trovix
