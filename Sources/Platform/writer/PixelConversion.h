#pragma once
#include <string>

#include "Platform/media/SampleBuffer.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

struct AVFrame;
struct SwsContext;

namespace trovix {

// Turns capture pixel buffers (BGRA, or NV12 in video or full range) into the
// encoder's frames: BT.709 matrix, video range, at the encoder's size.
// A picture whose shape differs from the output is fitted inside it with black
// bars; a picture of a slightly different size (an odd size rounded up to
// even) is scaled to fill it. NV12 frames that already match are handed over
// without a copy. Pictures larger than 1080p are converted on a few threads at
// once (libswscale's slices): a 2160p screen takes one core about as long as a
// frame lasts at 30 fps, which would leave the encoder no time of its own.
class PixelConversion {
 public:
  PixelConversion(int width, int height, AVPixelFormat format);
  ~PixelConversion();
  PixelConversion(const PixelConversion&) = delete;
  PixelConversion& operator=(const PixelConversion&) = delete;

  static bool isSupported(uint32_t pixelFormat);
  // The source format libswscale knows the buffer as.
  static AVPixelFormat sourceFormat(uint32_t pixelFormat);

  // Fills `out` (owned by the caller, reused from frame to frame) with the
  // picture of `pixels`. False with `error` set when libswscale refuses.
  bool convert(const Ref<PixelBuffer>& pixels, AVFrame* out, std::string* error);

  int width() const { return width_; }
  int height() const { return height_; }
  AVPixelFormat format() const { return format_; }

 private:
  bool wrap(const Ref<PixelBuffer>& pixels, AVFrame* out);
  bool setUpScaler(int sw, int sh, uint32_t sf, int tw, int th, std::string* error);
  bool scale(const Ref<PixelBuffer>& pixels, AVFrame* out, int ox, int oy, int tw, int th);
  void fillBlack(AVFrame* out);

  int width_, height_;
  AVPixelFormat format_;
  SwsContext* sws_ = nullptr;
  AVFrame* source_ = nullptr;  // the capture buffer, as libswscale takes it
  AVFrame* target_ = nullptr;  // the part of the output it fills
  bool wrapped_ = false;  // `out` last carried a capture buffer, not our pixels
  int lastSrcW_ = 0, lastSrcH_ = 0, lastDstW_ = 0, lastDstH_ = 0;
  uint32_t lastSrcFormat_ = 0;
};

}  // namespace trovix
