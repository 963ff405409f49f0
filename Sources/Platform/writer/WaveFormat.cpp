#include "Platform/writer/WaveFormat.h"

#include <cstring>

namespace trovix {

namespace {
void put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}
void put24(uint8_t* p, int32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
}

// Speaker masks for 1..8 channels (mono, stereo, 2.1, quad, 5.0, 5.1, 6.1, 7.1).
constexpr uint32_t kChannelMasks[9] = {0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x13F, 0x63F};
// KSDATAFORMAT_SUBTYPE_PCM.
constexpr uint8_t kPcmGuid[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                  0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
}  // namespace

size_t WaveFormat::header(uint64_t dataBytes, std::array<uint8_t, kMaxHeaderSize>& out) const {
  const size_t size = headerSize();
  uint8_t* h = out.data();
  std::memset(h, 0, size);
  const uint64_t riffSize = uint64_t(size) - 8 + dataBytes;
  const bool rf64 = riffSize > 0xFFFFFFFFull;

  std::memcpy(h, rf64 ? "RF64" : "RIFF", 4);
  put32(h + 4, rf64 ? 0xFFFFFFFFu : uint32_t(riffSize));
  std::memcpy(h + 8, "WAVE", 4);

  uint8_t* c = h + 12;
  std::memcpy(c, rf64 ? "ds64" : "JUNK", 4);
  put32(c + 4, 28);
  if (rf64) {
    put64(c + 8, riffSize);
    put64(c + 16, dataBytes);
    put64(c + 24, dataBytes / uint64_t(blockAlign()));
    put32(c + 32, 0);  // no table entries
  }

  uint8_t* f = c + 36;
  const bool extensible = channels > 2;
  std::memcpy(f, "fmt ", 4);
  put32(f + 4, extensible ? 40 : 16);
  put16(f + 8, extensible ? 0xFFFE : 1);
  put16(f + 10, uint32_t(channels));
  put32(f + 12, uint32_t(sampleRate));
  put32(f + 16, uint32_t(sampleRate) * uint32_t(blockAlign()));
  put16(f + 20, uint32_t(blockAlign()));
  put16(f + 22, kBitsPerSample);
  if (extensible) {
    put16(f + 24, 22);
    put16(f + 26, kBitsPerSample);
    put32(f + 28, channels <= 8 ? kChannelMasks[channels] : 0);
    std::memcpy(f + 32, kPcmGuid, 16);
  }

  uint8_t* d = f + (extensible ? 48 : 24);
  std::memcpy(d, "data", 4);
  put32(d + 4, rf64 ? 0xFFFFFFFFu : uint32_t(dataBytes));
  return size;
}

bool WaveFormat::canConvert(const AudioFormat& f) const {
  if (int(f.channelsPerFrame) != channels || int(f.sampleRate) != sampleRate) return false;
  if (!f.isInterleaved() && f.channelsPerFrame > 1) return false;
  if (f.isFloat()) return f.bitsPerChannel == 32 && f.bytesPerFrame == 4 * f.channelsPerFrame;
  if (f.formatFlags & AudioFormat::SignedInteger)
    return (f.bitsPerChannel == 16 || f.bitsPerChannel == 32) && f.bytesPerFrame == f.bitsPerChannel / 8 * f.channelsPerFrame;
  return false;
}

void WaveFormat::convert(const AudioFormat& f, const uint8_t* in, int64_t frames, uint8_t* out) {
  const int64_t n = frames * int64_t(f.channelsPerFrame);
  if (f.isFloat()) {
    for (int64_t i = 0; i < n; ++i) {
      float x;
      std::memcpy(&x, in + 4 * i, 4);
      put24(out + 3 * i, floatToS24(x));
    }
  } else if (f.bitsPerChannel == 16) {
    for (int64_t i = 0; i < n; ++i) {
      int16_t x;
      std::memcpy(&x, in + 2 * i, 2);
      put24(out + 3 * i, int32_t(x) * 256);
    }
  } else {
    for (int64_t i = 0; i < n; ++i) {
      int32_t x;
      std::memcpy(&x, in + 4 * i, 4);
      put24(out + 3 * i, x >> 8);
    }
  }
}

}  // namespace trovix
