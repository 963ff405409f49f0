#include "ScreenRecorder/core/capture/AudioGain.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace trovix {

namespace {

// Four-lane vectors (SSE2 / NEON width) through the compiler's vector
// extensions: the plain loops are not vectorised at -O2.
using f32x4 = float __attribute__((vector_size(16)));
using u32x4 = uint32_t __attribute__((vector_size(16)));

inline f32x4 load4(const float* p) {
  f32x4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Largest magnitude; NaNs are passed over.
float peakMagnitude(const float* p, size_t n) {
  const u32x4 absMask = {0x7fffffffu, 0x7fffffffu, 0x7fffffffu, 0x7fffffffu};
  f32x4 acc0 = {0, 0, 0, 0}, acc1 = {0, 0, 0, 0};
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    f32x4 a = f32x4(u32x4(load4(p + i)) & absMask);
    f32x4 b = f32x4(u32x4(load4(p + i + 4)) & absMask);
    acc0 = a > acc0 ? a : acc0;
    acc1 = b > acc1 ? b : acc1;
  }
  acc0 = acc1 > acc0 ? acc1 : acc0;
  float m = 0;
  for (int k = 0; k < 4; ++k) m = acc0[k] > m ? acc0[k] : m;
  for (; i < n; ++i) {
    float a = std::fabs(p[i]);
    m = a > m ? a : m;
  }
  return m;
}

void scale(float* p, size_t n, float g) {
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    f32x4 v = load4(p + i) * g;
    std::memcpy(p + i, &v, sizeof v);
  }
  for (; i < n; ++i) p[i] *= g;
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

// 10^(dB / 20); a source keeps its gain from buffer to buffer, so each
// capture thread remembers the last conversion.
double linearGain(double gainDB) {
  if (gainDB == 0 || std::isnan(gainDB)) return 1.0;  // a gain that is not a number changes nothing
  thread_local double lastDB = 0, lastGain = 1.0;
  if (gainDB != lastDB) {
    lastGain = std::pow(10.0, gainDB / 20.0);
    lastDB = gainDB;
  }
  return lastGain;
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
  const double g0 = linearGain(gainDB);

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
