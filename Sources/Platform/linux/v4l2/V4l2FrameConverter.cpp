#include "Platform/linux/v4l2/V4l2FrameConverter.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
}
#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from.h>
#include <libyuv/planar_functions.h>

namespace trovix {

namespace {

void setError(std::string* error, const char* what) {
  if (error) *error = what;
}

const libyuv::YuvConstants* rgbMatrix(YCbCrEncoding e) {
  if (e.matrix == YCbCrEncoding::Matrix::BT709) return e.fullRange ? &libyuv::kYuvF709Constants : &libyuv::kYuvH709Constants;
  return e.fullRange ? &libyuv::kYuvJPEGConstants : &libyuv::kYuvI601Constants;
}

}  // namespace

V4l2FrameConverter::V4l2FrameConverter() = default;

V4l2FrameConverter::~V4l2FrameConverter() {
  if (decoder_) avcodec_free_context(&decoder_);
  if (frame_) av_frame_free(&frame_);
  if (packet_) av_packet_free(&packet_);
  av_free(packetData_);
}

bool V4l2FrameConverter::decodeJpeg(const uint8_t* data, size_t size, std::string* error) {
  if (!decoder_) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    if (!codec) {
      setError(error, "no Motion-JPEG decoder");
      return false;
    }
    decoder_ = avcodec_alloc_context3(codec);
    decoder_->thread_count = 1;
    decoder_->flags |= AV_CODEC_FLAG_LOW_DELAY;
    if (avcodec_open2(decoder_, codec, nullptr) < 0) {
      avcodec_free_context(&decoder_);
      setError(error, "the Motion-JPEG decoder did not open");
      return false;
    }
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
  }
  // The decoder reads a little past the end: a padded copy of the frame.
  if (packetCapacity_ < size + AV_INPUT_BUFFER_PADDING_SIZE) {
    av_free(packetData_);
    packetCapacity_ = (size + AV_INPUT_BUFFER_PADDING_SIZE) * 5 / 4;
    packetData_ = static_cast<uint8_t*>(av_malloc(packetCapacity_));
    if (!packetData_) {
      packetCapacity_ = 0;
      setError(error, "out of memory");
      return false;
    }
  }
  std::memcpy(packetData_, data, size);
  std::memset(packetData_ + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
  packet_->data = packetData_;
  packet_->size = int(size);
  av_frame_unref(frame_);
  int r = avcodec_send_packet(decoder_, packet_);
  if (r >= 0) r = avcodec_receive_frame(decoder_, frame_);
  packet_->data = nullptr;
  packet_->size = 0;
  if (r < 0) {
    setError(error, "a damaged Motion-JPEG frame");
    return false;
  }
  return true;
}

Ref<PixelBuffer> V4l2FrameConverter::convert(uint32_t fourcc, int32_t w, int32_t h, uint32_t bytesPerLine,
                                              const uint8_t* data, size_t size, uint32_t outFormat,
                                              std::string* error) {
  auto failed = [&](const char* why) -> Ref<PixelBuffer> {
    ++failures_;
    if (why) setError(error, why);
    return {};
  };
  if (w <= 0 || h <= 0 || (w & 1) || !data) return failed("a frame without a picture");
  if (outFormat != PixelFormat::BGRA && outFormat != PixelFormat::NV12Full) outFormat = PixelFormat::NV12;
  // The pool follows the size and format asked for.
  if (!pool_ || poolW_ != w || poolH_ != h || poolFormat_ != outFormat) {
    pool_ = PixelBufferPool::create(w, h, outFormat);
    poolW_ = w;
    poolH_ = h;
    poolFormat_ = outFormat;
  }
  Ref<PixelBuffer> px = pool_->make();
  const YCbCrEncoding nv12Out{YCbCrEncoding::Matrix::BT709, outFormat == PixelFormat::NV12Full};
  uint8_t* d0 = px->baseAddress(0);
  const int s0 = px->bytesPerRow(0);
  uint8_t* d1 = px->planeCount() > 1 ? px->baseAddress(1) : nullptr;
  const int s1 = px->planeCount() > 1 ? px->bytesPerRow(1) : 0;

  switch (fourcc) {
    case V4L2_PIX_FMT_YUYV: {
      const int stride = bytesPerLine ? int(bytesPerLine) : w * 2;
      if (size < size_t(stride) * size_t(h - 1) + size_t(w) * 2) return failed("a short YUYV frame");
      if (outFormat == PixelFormat::BGRA && source_ == YCbCrEncoding{}) {
        libyuv::YUY2ToARGB(data, stride, d0, s0, w, h);  // BT.601 video range
      } else if (outFormat == PixelFormat::BGRA) {
        // Other encodings through 4:2:2 planes (libyuv has no matrix for YUYV).
        const size_t cw = size_t(w / 2), planes = size_t(w) * size_t(h) + 2 * cw * size_t(h);
        if (scratch_.size() < planes) scratch_.resize(planes);
        uint8_t *sy = scratch_.data(), *su = sy + size_t(w) * size_t(h), *sv = su + cw * size_t(h);
        libyuv::YUY2ToI422(data, stride, sy, w, su, int(cw), sv, int(cw), w, h);
        libyuv::I422ToARGBMatrix(sy, w, su, int(cw), sv, int(cw), d0, s0, rgbMatrix(source_), w, h);
      } else {
        libyuv::YUY2ToNV12(data, stride, d0, s0, d1, s1, w, h);
        YCbCrRematrix(source_, nv12Out).apply(*px);
      }
      break;
    }
    case V4L2_PIX_FMT_NV12: {
      const int stride = bytesPerLine ? int(bytesPerLine) : w;
      const size_t lumaBytes = size_t(stride) * size_t(h);
      if (size < lumaBytes + size_t(stride) * size_t(h / 2 - 1) + size_t(w)) return failed("a short NV12 frame");
      if (outFormat == PixelFormat::BGRA) {
        libyuv::NV12ToARGBMatrix(data, stride, data + lumaBytes, stride, d0, s0, rgbMatrix(source_), w, h);
      } else {
        libyuv::NV12Copy(data, stride, data + lumaBytes, stride, d0, s0, d1, s1, w, h);
        YCbCrRematrix(source_, nv12Out).apply(*px);
      }
      break;
    }
    case V4L2_PIX_FMT_MJPEG: {
      if (!decodeJpeg(data, size, error)) return failed(nullptr);
      if (frame_->width != w || frame_->height != h) return failed("a Motion-JPEG frame of another size");
      const uint8_t *y = frame_->data[0], *u = frame_->data[1], *v = frame_->data[2];
      const int sy = frame_->linesize[0], su = frame_->linesize[1], sv = frame_->linesize[2];
      const auto fmt = AVPixelFormat(frame_->format);
      const bool is422 = fmt == AV_PIX_FMT_YUVJ422P || fmt == AV_PIX_FMT_YUV422P;
      const bool is420 = fmt == AV_PIX_FMT_YUVJ420P || fmt == AV_PIX_FMT_YUV420P;
      const bool fullRange = fmt == AV_PIX_FMT_YUVJ422P || fmt == AV_PIX_FMT_YUVJ420P ||
                             frame_->color_range == AVCOL_RANGE_JPEG;
      if (!is422 && !is420) return failed("a Motion-JPEG frame in an unexpected sampling");
      const YCbCrEncoding jpeg{source_.matrix, fullRange};
      if (outFormat == PixelFormat::BGRA) {
        const auto* matrix = rgbMatrix(jpeg);
        if (is422) libyuv::I422ToARGBMatrix(y, sy, u, su, v, sv, d0, s0, matrix, w, h);
        else libyuv::I420ToARGBMatrix(y, sy, u, su, v, sv, d0, s0, matrix, w, h);
        break;
      }
      // NV21 of swapped chroma planes is NV12.
      if (is422) libyuv::I422ToNV21(y, sy, v, sv, u, su, d0, s0, d1, s1, w, h);
      else libyuv::I420ToNV12(y, sy, u, su, v, sv, d0, s0, d1, s1, w, h);
      YCbCrRematrix(jpeg, nv12Out).apply(*px);
      break;
    }
    default:
      return failed("a pixel format this camera backend does not convert");
  }
  return px;
}

}  // namespace trovix
