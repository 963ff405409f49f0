#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "Platform/media/SampleBuffer.h"

namespace trovix {

// The WAVE layout this writer produces: 24-bit little-endian integer PCM,
// interleaved. The header has a fixed size for the file's life:
//
//   "RIFF" size "WAVE" | "JUNK" (28 bytes reserved) | "fmt " | "data" size | samples
//
// The reserved chunk is where an "RF64" header keeps its 64-bit sizes: once
// the file passes 4 GiB the header is rewritten as RF64 ("RF64", "ds64", and
// 0xFFFFFFFF in the 32-bit size fields), as EBU Tech 3306 describes.
// Up to two channels the format chunk is plain PCM (tag 1); above that it is
// WAVE_FORMAT_EXTENSIBLE with the usual speaker mask.
struct WaveFormat {
  static constexpr int kBitsPerSample = 24;
  static constexpr int kBytesPerSample = 3;
  static constexpr size_t kMaxHeaderSize = 12 + 36 + 48 + 8;

  int channels = 1;
  int sampleRate = 48000;

  int blockAlign() const { return channels * kBytesPerSample; }
  size_t headerSize() const { return 12 + 36 + (channels > 2 ? 48 : 24) + 8; }

  // The header for `dataBytes` bytes of samples; returns its size.
  size_t header(uint64_t dataBytes, std::array<uint8_t, kMaxHeaderSize>& out) const;

  // Whether interleaved samples in `f` can be converted: 32-bit float, 16- or
  // 32-bit signed integer, with this format's channel count and rate.
  bool canConvert(const AudioFormat& f) const;
  // Converts `frames` interleaved frames of `f` to 24-bit samples at `out`
  // (frames * blockAlign() bytes). Floats are clamped to [-1, 1).
  static void convert(const AudioFormat& f, const uint8_t* in, int64_t frames, uint8_t* out);
};

// Float to 24-bit: scaled by 2^23, rounded to nearest, clamped; NaN is 0.
inline int32_t floatToS24(float x) {
  float v = x * 8388608.0f;
  if (v >= 8388607.0f) return 8388607;
  if (v <= -8388608.0f) return -8388608;
  if (v != v) return 0;
  return int32_t(__builtin_lrintf(v));
}

}  // namespace trovix
