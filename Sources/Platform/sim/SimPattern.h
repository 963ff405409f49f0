#pragma once
#include <cstdint>
#include <optional>

#include "Platform/media/SampleBuffer.h"

namespace trovix {

// The picture of a simulated display or camera: colour bars that move with the
// frame counter, a black band across the top holding the counter as 24 big
// binary blocks (black = 0, white = 1, most significant first, between a black
// and a white marker block) followed by its decimal digits. Marked instants
// are drawn all white. BGRA and NV12 (video or full range).
struct SimPattern {
  // Draws frame `counter` of a source; `seed` varies the colours per source.
  static void draw(PixelBuffer& pixels, uint32_t counter, uint32_t seed, bool white);

  // Reads the counter back from raw pixels (BGRA: the green channel; NV12:
  // the luma plane); nullopt when the markers are not where they belong (for
  // instance in a white frame). Survives mild encoding loss.
  static std::optional<uint32_t> readCounter(const uint8_t* data, int32_t width, int32_t height, int32_t bytesPerRow,
                                             uint32_t pixelFormat);
  static std::optional<uint32_t> readCounter(const PixelBuffer& pixels);

  // True when the sampled pixels are all (near) white.
  static bool isWhite(const uint8_t* data, int32_t width, int32_t height, int32_t bytesPerRow, uint32_t pixelFormat);
  static bool isWhite(const PixelBuffer& pixels);

  // Side of one counter block in pixels for a frame `width` wide.
  static int32_t blockSize(int32_t width);
};

}  // namespace trovix
