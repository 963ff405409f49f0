#include "Platform/sim/SimAudioSignal.h"

#include <algorithm>
#include <cmath>

namespace trovix {

int64_t SimAudioSignal::sampleIndexAt(int64_t ns, double rate) {
  return int64_t(std::ceil(static_cast<long double>(ns) * static_cast<long double>(rate) / 1e9L - 1e-9L));
}

int64_t SimAudioSignal::nanosOfSample(int64_t n, double rate) {
  return int64_t(std::ceil(static_cast<long double>(n) * 1e9L / static_cast<long double>(rate) - 1e-6L));
}

void SimAudioSignal::render(const std::vector<SimChannelSignal>& channels, const std::vector<int64_t>& clicks,
                            double rate, int64_t first, int frames, int outChannels, const int* map, float* out) {
  for (int c = 0; c < outChannels; ++c) {
    int src = map[c];
    if (src < 0 || size_t(src) >= channels.size()) continue;
    const auto& s = channels[size_t(src)];
    if (s.kind != SimChannelSignal::Kind::Tone || s.amplitude == 0) continue;
    // Phase of the first frame, reduced to one cycle before stepping.
    long double cycles = static_cast<long double>(s.frequency) * static_cast<long double>(first) / static_cast<long double>(rate);
    double phase = double(cycles - std::floor(cycles)) * 2 * M_PI;
    double step = 2 * M_PI * s.frequency / rate;
    for (int i = 0; i < frames; ++i) out[size_t(i) * size_t(outChannels) + size_t(c)] +=
        float(s.amplitude * std::sin(phase + step * i));
  }
  for (int64_t t : clicks) {
    int64_t n = int64_t(std::llround(static_cast<long double>(t) * static_cast<long double>(rate) / 1e9L));
    if (n < first || n >= first + frames) continue;
    for (int c = 0; c < outChannels; ++c)
      if (map[c] >= 0) out[size_t(n - first) * size_t(outChannels) + size_t(c)] = 1.0f;
  }
}

SimLoopbackRing::SimLoopbackRing(int channels, int capacityFrames)
    : channels_(channels), capacity_(capacityFrames), data_(size_t(capacityFrames) * size_t(channels), 0.0f) {}

void SimLoopbackRing::write(int64_t first, const float* in, int frames) {
  std::lock_guard lock(mutex_);
  if (first != validTo_) validFrom_ = first;
  for (int i = 0; i < frames; ++i) {
    size_t slot = size_t((first + i) % capacity_) * size_t(channels_);
    std::copy(in + size_t(i) * size_t(channels_), in + size_t(i + 1) * size_t(channels_), data_.begin() + long(slot));
  }
  validTo_ = first + frames;
  validFrom_ = std::max(validFrom_, validTo_ - capacity_);
}

void SimLoopbackRing::addTo(int64_t first, float* out, int frames, int outChannels) const {
  std::lock_guard lock(mutex_);
  int n = std::min(channels_, outChannels);
  for (int i = 0; i < frames; ++i) {
    int64_t p = first + i;
    if (p < validFrom_ || p >= validTo_) continue;
    size_t slot = size_t(p % capacity_) * size_t(channels_);
    for (int c = 0; c < n; ++c) out[size_t(i) * size_t(outChannels) + size_t(c)] += data_[slot + size_t(c)];
  }
}

}  // namespace trovix
