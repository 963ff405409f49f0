#include "ScreenRecorder/core/capture/AudioGain.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace trovix {

namespace {

// Eight running maxima, so the compiler turns the loop into vector maxima.
float peakMagnitude(const float* p, size_t n) {
  float acc[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  size_t i = 0;
  for (; i + 8 <= n; i += 8)
    for (int k = 0; k < 8; ++k) {
      float a = std::fabs(p[i + size_t(k)]);
      acc[k] = a > acc[k] ? a : acc[k];
    }
  float m = 0;
  for (float a : acc) m = a > m ? a : m;
  for (; i < n; ++i) {
    float a = std::fabs(p[i]);
    m = a > m ? a : m;
  }
  return m;
}

void scale(float* p, size_t n, float g) {
  for (size_t i = 0; i < n; ++i) p[i] *= g;
}

int32_t peakMagnitude(const int16_t* p, size_t n) {
  int32_t m = 0;
  for (size_t i = 0; i < n; ++i) {
    int32_t a = p[i] < 0 ? -int32_t(p[i]) : int32_t(p[i]);
    m = a > m ? a : m;
  }
  return m;
}

void scale(int16_t* p, size_t n, double g) {
  for (size_t i = 0; i < n; ++i) {
    double v = std::round(g * double(p[i]));
    p[i] = int16_t(std::clamp(v, -32768.0, 32767.0));
  }
}

// The gain to apply after the ceiling rule; 1 means "leave the samples".
double limitedGain(double g, double ceiling) { return g > 1 ? std::min(g, ceiling) : g; }

}  // namespace

float levelFromPeak(double peak) {
  if (!(peak > 0)) return 0;
  double l = (20.0 * std::log10(peak) + 60.0) / 60.0;
  return float(std::clamp(l, 0.0, 1.0));
}

GainResult applyGain(const Ref<SampleBuffer>& buffer, double gainDB, double ceilingFraction) {
  GainResult r{buffer, 0};
  if (!buffer || !buffer->format.isAudio()) return r;
  const AudioFormat& f = buffer->format.audio;
  const double g0 = gainDB == 0 ? 1.0 : std::pow(10.0, gainDB / 20.0);

  if (f.isFloat()) {
    if (f.bitsPerChannel != 0 && f.bitsPerChannel != 32) return r;
    const size_t n = buffer->dataSize() / 4;
    if (n == 0) return r;
    float* p = buffer->samples<float>();
    const double peak = peakMagnitude(p, n);
    if (peak <= 0) return r;
    double g = limitedGain(g0, ceilingFraction / peak);
    if (g0 > 1 && g <= 1) g = 1;  // a boost never turns into a cut
    if (g != 1) scale(p, n, float(g));
    r.level = levelFromPeak(peak * g);
    return r;
  }

  if (f.bitsPerChannel != 0 && f.bitsPerChannel != 16) return r;
  const size_t n = buffer->dataSize() / 2;
  if (n == 0) return r;
  int16_t* p = buffer->samples<int16_t>();
  const int32_t m = peakMagnitude(p, n);
  if (m == 0) return r;
  const double peak = double(m) / 32767.0;
  double g = limitedGain(g0, ceilingFraction * 32767.0 / double(m));
  if (g0 > 1 && g <= 1) g = 1;
  if (g != 1) scale(p, n, g);
  r.level = levelFromPeak(peak * g);
  return r;
}

}  // namespace trovix
