#include "Platform/sim/SimPattern.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace trovix {
namespace {

constexpr int kBits = 24;

struct Rgb {
  uint8_t r, g, b;
};

constexpr std::array<Rgb, 8> kBars = {{{192, 192, 192},
                                       {192, 192, 0},
                                       {0, 192, 192},
                                       {0, 192, 0},
                                       {192, 0, 192},
                                       {192, 0, 0},
                                       {0, 0, 192},
                                       {64, 64, 64}}};

// 3 x 5 digit glyphs, one row per 3 bits (bit 2 = left column).
constexpr std::array<std::array<uint8_t, 5>, 10> kDigits = {{{7, 5, 5, 5, 7},
                                                             {2, 6, 2, 2, 7},
                                                             {7, 1, 7, 4, 7},
                                                             {7, 1, 7, 1, 7},
                                                             {5, 5, 7, 1, 1},
                                                             {7, 4, 7, 1, 7},
                                                             {7, 4, 7, 5, 7},
                                                             {7, 1, 1, 1, 1},
                                                             {7, 5, 7, 5, 7},
                                                             {7, 5, 7, 1, 7}}};

bool isNV12(uint32_t f) { return f == PixelFormat::NV12 || f == PixelFormat::NV12Full; }

void yuv(const Rgb& c, bool full, uint8_t& y, uint8_t& u, uint8_t& v) {
  // BT.709
  double r = c.r, g = c.g, b = c.b;
  double Y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  double U = (b - Y) / 1.8556;
  double V = (r - Y) / 1.5748;
  if (full) {
    y = uint8_t(std::clamp(Y, 0.0, 255.0));
    u = uint8_t(std::clamp(U + 128, 0.0, 255.0));
    v = uint8_t(std::clamp(V + 128, 0.0, 255.0));
  } else {
    y = uint8_t(std::clamp(16 + Y * 219.0 / 255.0, 16.0, 235.0));
    u = uint8_t(std::clamp(128 + U * 224.0 / 255.0, 16.0, 240.0));
    v = uint8_t(std::clamp(128 + V * 224.0 / 255.0, 16.0, 240.0));
  }
}

// Calls fn(x0, y0, x1, y1, on) for every block of the counter band: the two
// markers, the 24 bits and the digit cells.
template <class Fn>
void forEachMark(uint32_t counter, int32_t w, int32_t h, Fn fn) {
  int32_t b = SimPattern::blockSize(w);
  int32_t top = b / 2;
  // A picture too small for the whole band shows the part that fits.
  auto block = [&](int j, bool on) {
    int32_t x0 = (j + 1) * b, y0 = top;
    if (x0 < w && y0 < h) fn(x0, y0, std::min(x0 + b, w), std::min(y0 + b, h), on);
  };
  block(0, false);
  for (int i = 0; i < kBits; ++i) block(1 + i, (counter >> (kBits - 1 - i)) & 1u);
  block(kBits + 1, true);
  // Decimal digits under the blocks, cells of b/2.
  int32_t c = std::max(1, b / 2);
  char text[16];
  int n = snprintf(text, sizeof text, "%u", counter);
  int32_t y0 = top + b + c;
  for (int d = 0; d < n; ++d) {
    const auto& g = kDigits[size_t(text[d] - '0')];
    for (int row = 0; row < 5; ++row)
      for (int col = 0; col < 3; ++col)
        if (g[size_t(row)] & (4 >> col)) {
          int32_t x0 = b + d * 4 * c + col * c, yy = y0 + row * c;
          if (x0 < w && yy < h) fn(x0, yy, std::min(x0 + c, w), std::min(yy + c, h), true);
        }
  }
}

// Fine grain over the lower half of the picture, new in every frame: real
// screens carry detail, and an encoder asked for an average bitrate only
// spends it on a picture that needs it. `stride` is the distance between the
// samples to change within a pixel run (4 for BGRA, 1 for luma).
void addGrain(uint8_t* row, int32_t pixels, int32_t bytesPerPixel, int channels, uint32_t rowSeed) {
  uint32_t state = rowSeed * 2654435761u + 0x9e3779b9u;
  for (int32_t x = 0; x < pixels; x += 2) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    const int delta = int(state & 47u) - 24;
    for (int32_t k = x; k < std::min(pixels, x + 2); ++k)
      for (int c = 0; c < channels; ++c) {
        uint8_t& v = row[size_t(k) * size_t(bytesPerPixel) + size_t(c)];
        v = uint8_t(std::clamp(int(v) + delta, 16, 235));
      }
  }
}

uint32_t grainSeed(uint32_t counter, uint32_t seed, int32_t y) {
  return (counter * 7919u) ^ (seed * 104729u) ^ (uint32_t(y) * 31337u) ^ 0x5bd1e995u;
}

int32_t bandHeight(int32_t w, int32_t h) {
  int32_t b = SimPattern::blockSize(w);
  int32_t c = std::max(1, b / 2);
  return std::min(h, b / 2 + b + c + 5 * c + c);
}

}  // namespace

int32_t SimPattern::blockSize(int32_t width) { return std::max(2, width / 32); }

void SimPattern::draw(PixelBuffer& px, uint32_t counter, uint32_t seed, bool white) {
  const int32_t w = px.width(), h = px.height();
  const int32_t barW = std::max(1, w / 8);
  const int32_t shift = int32_t((uint64_t(counter) * uint64_t(std::max(1, w / 120))) % uint64_t(w));
  const int32_t band = bandHeight(w, h);
  if (px.pixelFormat() == PixelFormat::BGRA) {
    uint8_t* base = px.baseAddress(0);
    const int32_t stride = px.bytesPerRow(0);
    if (white) {
      for (int32_t y = 0; y < h; ++y) memset(base + size_t(y) * size_t(stride), 255, size_t(w) * 4);
      return;
    }
    uint8_t* row0 = base + size_t(band < h ? band : 0) * size_t(stride);
    for (int32_t x = 0; x < w; ++x) {
      const Rgb& c = kBars[size_t(((x + shift) / barW + int32_t(seed)) % 8)];
      row0[4 * x + 0] = c.b;
      row0[4 * x + 1] = c.g;
      row0[4 * x + 2] = c.r;
      row0[4 * x + 3] = 255;
    }
    for (int32_t y = band; y < h; ++y)
      if (base + size_t(y) * size_t(stride) != row0) memcpy(base + size_t(y) * size_t(stride), row0, size_t(w) * 4);
    for (int32_t y = std::max(band, h / 2); y < h; ++y)
      addGrain(base + size_t(y) * size_t(stride), w, 4, 3, grainSeed(counter, seed, y));
    for (int32_t y = 0; y < band; ++y) {
      uint8_t* r = base + size_t(y) * size_t(stride);
      for (int32_t x = 0; x < w; ++x) {
        r[4 * x + 0] = r[4 * x + 1] = r[4 * x + 2] = 0;
        r[4 * x + 3] = 255;
      }
    }
    // Blocks are opaque black or white, like the rest of the picture.
    const uint32_t black = 0xff000000u, white = 0xffffffffu;
    forEachMark(counter, w, h, [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1, bool on) {
      for (int32_t y = y0; y < y1; ++y) {
        uint8_t* p = base + size_t(y) * size_t(stride) + size_t(x0) * 4;
        for (int32_t x = x0; x < x1; ++x, p += 4) memcpy(p, on ? &white : &black, 4);
      }
    });
    return;
  }
  if (!isNV12(px.pixelFormat())) return;
  const bool full = px.pixelFormat() == PixelFormat::NV12Full;
  const uint8_t yBlack = full ? 0 : 16, yWhite = full ? 255 : 235;
  uint8_t* Y = px.baseAddress(0);
  uint8_t* UV = px.baseAddress(1);
  const int32_t ys = px.bytesPerRow(0), uvs = px.bytesPerRow(1);
  const int32_t cw = px.plane(1).width, ch = px.plane(1).height;
  if (white) {
    for (int32_t y = 0; y < h; ++y) memset(Y + size_t(y) * size_t(ys), yWhite, size_t(w));
    for (int32_t y = 0; y < ch; ++y) memset(UV + size_t(y) * size_t(uvs), 128, size_t(cw) * 2);
    return;
  }
  // Luma and chroma rows of the bars, then copies.
  uint8_t* yRow = Y + size_t(band < h ? band : 0) * size_t(ys);
  int32_t cBand = std::min(ch, (band + 1) / 2);
  uint8_t* uvRow = UV + size_t(cBand < ch ? cBand : 0) * size_t(uvs);
  for (int32_t x = 0; x < w; ++x) {
    uint8_t yy, u, v;
    yuv(kBars[size_t(((x + shift) / barW + int32_t(seed)) % 8)], full, yy, u, v);
    yRow[x] = yy;
    if ((x & 1) == 0) {
      uvRow[x] = u;
      uvRow[x + 1 < 2 * cw ? x + 1 : x] = v;
    }
  }
  for (int32_t y = band; y < h; ++y)
    if (Y + size_t(y) * size_t(ys) != yRow) memcpy(Y + size_t(y) * size_t(ys), yRow, size_t(w));
  for (int32_t y = std::max(band, h / 2); y < h; ++y)
    addGrain(Y + size_t(y) * size_t(ys), w, 1, 1, grainSeed(counter, seed, y));
  for (int32_t y = cBand; y < ch; ++y)
    if (UV + size_t(y) * size_t(uvs) != uvRow) memcpy(UV + size_t(y) * size_t(uvs), uvRow, size_t(cw) * 2);
  for (int32_t y = 0; y < std::min(band, h); ++y) memset(Y + size_t(y) * size_t(ys), yBlack, size_t(w));
  for (int32_t y = 0; y < cBand; ++y) memset(UV + size_t(y) * size_t(uvs), 128, size_t(cw) * 2);
  forEachMark(counter, w, h, [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1, bool on) {
    for (int32_t y = y0; y < y1; ++y) memset(Y + size_t(y) * size_t(ys) + size_t(x0), on ? yWhite : yBlack, size_t(x1 - x0));
  });
}

namespace {
int sampleAt(const uint8_t* data, int32_t stride, uint32_t fmt, int32_t x, int32_t y) {
  if (fmt == PixelFormat::BGRA) return data[size_t(y) * size_t(stride) + size_t(x) * 4 + 1];
  return data[size_t(y) * size_t(stride) + size_t(x)];
}
}  // namespace

std::optional<uint32_t> SimPattern::readCounter(const uint8_t* data, int32_t w, int32_t h, int32_t stride,
                                                uint32_t fmt) {
  if (!data || w <= 0 || h <= 0) return std::nullopt;
  int32_t b = blockSize(w);
  int32_t yc = b / 2 + b / 2;
  if (yc >= h || (kBits + 2) * b + b / 2 >= w) return std::nullopt;
  auto bit = [&](int j) { return sampleAt(data, stride, fmt, (j + 1) * b + b / 2, yc) >= 128; };
  if (bit(0) || !bit(kBits + 1)) return std::nullopt;
  uint32_t v = 0;
  for (int i = 0; i < kBits; ++i) v = (v << 1) | (bit(1 + i) ? 1u : 0u);
  return v;
}

std::optional<uint32_t> SimPattern::readCounter(const PixelBuffer& px) {
  return readCounter(px.baseAddress(0), px.width(), px.height(), px.bytesPerRow(0), px.pixelFormat());
}

bool SimPattern::isWhite(const uint8_t* data, int32_t w, int32_t h, int32_t stride, uint32_t fmt) {
  if (!data || w <= 0 || h <= 0) return false;
  int threshold = fmt == PixelFormat::BGRA ? 245 : (fmt == PixelFormat::NV12Full ? 245 : 228);
  for (int32_t gy = 0; gy < 16; ++gy)
    for (int32_t gx = 0; gx < 16; ++gx) {
      int32_t x = (2 * gx + 1) * w / 32, y = (2 * gy + 1) * h / 32;
      if (sampleAt(data, stride, fmt, x, y) < threshold) return false;
    }
  return true;
}

bool SimPattern::isWhite(const PixelBuffer& px) {
  return isWhite(px.baseAddress(0), px.width(), px.height(), px.bytesPerRow(0), px.pixelFormat());
}

}  // namespace trovix
