#pragma once
#include <cstdint>
#include <optional>

#include "Platform/media/MediaTime.h"
#include "Platform/media/SampleBuffer.h"
#include "Platform/screen/Geometry.h"

namespace trovix {

// How a screen stream delivers frames. Anything not set keeps its default.
struct StreamConfiguration {
  int32_t width = 1920;   // output pixels
  int32_t height = 1080;
  // Part of the display to capture, in points (top-left origin); absent: the
  // whole display or window. The picture is scaled to width x height.
  std::optional<Rect> sourceRect;
  // At most one frame per interval; invalid or zero: up to 60 frames a second.
  MediaTime minimumFrameInterval = MediaTime::invalid();
  uint32_t pixelFormat = PixelFormat::BGRA;
  bool showsCursor = true;
  int32_t queueDepth = 3;
};

}  // namespace trovix
