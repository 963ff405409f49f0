#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/linux/v4l2/YCbCrRematrix.h"
#include "Platform/media/SampleBuffer.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace trovix {

// Turns one driver frame (Motion-JPEG, YUYV or NV12 bytes) into a pixel
// buffer of the writer's format: NV12 video range ('420v', the default), NV12
// full range ('420f') or BGRA. Motion-JPEG is decoded with FFmpeg's decoder,
// pixels are converted with libyuv. The camera's samples are read with their
// own matrix and range (BT.601 unless the driver says otherwise; JPEG full
// range, YUYV and NV12 video range) and NV12 comes out in BT.709, the matrix
// the writers and previews read it with. After the first frame of a size
// nothing is allocated per frame: the decoder reuses its frame pool, the packet
// buffer only grows, and pictures come from a pixel buffer pool. One thread at
// a time.
class V4l2FrameConverter {
 public:
  V4l2FrameConverter();
  ~V4l2FrameConverter();
  V4l2FrameConverter(const V4l2FrameConverter&) = delete;
  V4l2FrameConverter& operator=(const V4l2FrameConverter&) = delete;

  // `fourcc` is the driver's pixel format, `bytesPerLine` its row stride
  // (uncompressed formats). Null when the frame cannot be decoded (a damaged
  // JPEG, a short buffer); `error` then says why.
  Ref<PixelBuffer> convert(uint32_t fourcc, int32_t width, int32_t height, uint32_t bytesPerLine, const uint8_t* data,
                           size_t size, uint32_t outputFormat, std::string* error = nullptr);

  // The driver's word on the matrix (V4L2_YCBCR_ENC_709 or not) and, for
  // uncompressed formats, the range (V4L2_QUANTIZATION_FULL_RANGE or not).
  void setSourceEncoding(YCbCrEncoding encoding) { source_ = encoding; }

  // Frames that could not be converted.
  uint64_t failures() const { return failures_; }

 private:
  bool decodeJpeg(const uint8_t* data, size_t size, std::string* error);

  std::shared_ptr<PixelBufferPool> pool_;
  int32_t poolW_ = 0, poolH_ = 0;
  uint32_t poolFormat_ = 0;
  AVCodecContext* decoder_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  uint8_t* packetData_ = nullptr;
  size_t packetCapacity_ = 0;
  uint64_t failures_ = 0;
  YCbCrEncoding source_;
  std::vector<uint8_t> scratch_;  // YUYV of an unusual encoding, as planes
};

}  // namespace trovix
