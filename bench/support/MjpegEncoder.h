// Camera-like Motion-JPEG frames for the camera benchmarks: BGRA pictures
// turned into full-range 4:2:2 JPEGs (as UVC cameras send them) by
// libavcodec's encoder at a fixed quantiser.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}
#include <libyuv/convert_from_argb.h>

#include <cstdint>
#include <vector>

#include "Platform/media/SampleBuffer.h"

namespace trovix::bench {

class MjpegEncoder {
 public:
  // `quantiser`: 2 (finest) to 31; cameras send about 3 or 4.
  MjpegEncoder(int width, int height, int quantiser) : width_(width), height_(height) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    ctx_ = avcodec_alloc_context3(codec);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!ctx_ || !frame_ || !packet_) return;
    ctx_->width = width;
    ctx_->height = height;
    ctx_->pix_fmt = AV_PIX_FMT_YUVJ422P;
    ctx_->time_base = {1, 30};
    ctx_->flags |= AV_CODEC_FLAG_QSCALE;
    ctx_->global_quality = FF_QP2LAMBDA * quantiser;
    frame_->format = ctx_->pix_fmt;
    frame_->width = width;
    frame_->height = height;
    open_ = avcodec_open2(ctx_, codec, nullptr) >= 0 && av_frame_get_buffer(frame_, 32) >= 0;
  }
  ~MjpegEncoder() {
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&ctx_);
  }
  MjpegEncoder(const MjpegEncoder&) = delete;
  MjpegEncoder& operator=(const MjpegEncoder&) = delete;

  // One JPEG of `bgra`, a picture of the encoder's size; empty when the
  // encoder could not be opened or refused the picture.
  std::vector<uint8_t> encode(const PixelBuffer& bgra) {
    if (!open_ || bgra.width() != width_ || bgra.height() != height_ || av_frame_make_writable(frame_) < 0) return {};
    libyuv::ARGBToJ422(bgra.baseAddress(0), bgra.bytesPerRow(0), frame_->data[0], frame_->linesize[0],
                       frame_->data[1], frame_->linesize[1], frame_->data[2], frame_->linesize[2], width_, height_);
    frame_->pts = next_++;
    if (avcodec_send_frame(ctx_, frame_) < 0 || avcodec_receive_packet(ctx_, packet_) < 0) return {};
    std::vector<uint8_t> jpeg(packet_->data, packet_->data + packet_->size);
    av_packet_unref(packet_);
    return jpeg;
  }

 private:
  int width_, height_;
  AVCodecContext* ctx_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  bool open_ = false;
  int64_t next_ = 0;
};

}  // namespace trovix::bench
