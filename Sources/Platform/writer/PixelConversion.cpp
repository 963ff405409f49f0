#include "Platform/writer/PixelConversion.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include <libyuv/convert.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace trovix {

namespace {
void releasePixels(void* opaque, uint8_t*) { static_cast<PixelBuffer*>(opaque)->release(); }

bool isBiPlanar(uint32_t f) { return f == PixelFormat::NV12 || f == PixelFormat::NV12Full; }
}  // namespace

PixelConversion::PixelConversion(int width, int height, AVPixelFormat format)
    : width_(width), height_(height), format_(format) {}

PixelConversion::~PixelConversion() {
  sws_freeContext(sws_);
  av_frame_free(&source_);
  av_frame_free(&target_);
}

bool PixelConversion::isSupported(uint32_t f) { return f == PixelFormat::BGRA || isBiPlanar(f); }

AVPixelFormat PixelConversion::sourceFormat(uint32_t f) {
  if (f == PixelFormat::BGRA) return AV_PIX_FMT_BGRA;
  if (isBiPlanar(f)) return AV_PIX_FMT_NV12;
  return AV_PIX_FMT_NONE;
}

bool PixelConversion::wrap(const Ref<PixelBuffer>& px, AVFrame* out) {
  av_frame_unref(out);
  const auto& luma = px->plane(0);
  const auto& chroma = px->plane(1);
  size_t size = size_t(chroma.base - luma.base) + size_t(chroma.bytesPerRow) * size_t(chroma.height);
  wrapped_ = true;
  px->retain();
  out->buf[0] = av_buffer_create(luma.base, size, &releasePixels, px.get(), AV_BUFFER_FLAG_READONLY);
  if (!out->buf[0]) {
    px->release();
    return false;
  }
  out->format = AV_PIX_FMT_NV12;
  out->width = width_;
  out->height = height_;
  out->data[0] = luma.base;
  out->linesize[0] = luma.bytesPerRow;
  out->data[1] = chroma.base;
  out->linesize[1] = chroma.bytesPerRow;
  return true;
}

void PixelConversion::fillBlack(AVFrame* out) {
  for (int y = 0; y < height_; ++y) std::memset(out->data[0] + size_t(y) * size_t(out->linesize[0]), 16, size_t(width_));
  int ch = (height_ + 1) / 2;
  if (format_ == AV_PIX_FMT_NV12) {
    for (int y = 0; y < ch; ++y) std::memset(out->data[1] + size_t(y) * size_t(out->linesize[1]), 128, size_t(width_ + 1) / 2 * 2);
  } else {
    int cw = (width_ + 1) / 2;
    for (int p = 1; p <= 2; ++p)
      for (int y = 0; y < ch; ++y) std::memset(out->data[p] + size_t(y) * size_t(out->linesize[p]), 128, size_t(cw));
  }
}

bool PixelConversion::convert(const Ref<PixelBuffer>& px, AVFrame* out, std::string* error) {
  const int sw = px->width(), sh = px->height();
  const uint32_t sf = px->pixelFormat();
  if (sf == PixelFormat::NV12 && format_ == AV_PIX_FMT_NV12 && sw == width_ && sh == height_) return wrap(px, out);

  // The frame the encoder gets: ours, reused while the encoder holds no
  // reference to it (av_frame_make_writable copies only when it does).
  if (wrapped_ || out->format != format_ || out->width != width_ || out->height != height_ || !out->buf[0]) {
    av_frame_unref(out);
    wrapped_ = false;
    out->format = format_;
    out->width = width_;
    out->height = height_;
    if (av_frame_get_buffer(out, 0) < 0) {
      *error = "no memory for a video frame";
      return false;
    }
  } else if (av_frame_make_writable(out) < 0) {
    *error = "no memory for a video frame";
    return false;
  }

  // Video-range NV12 of the output's size into planar 4:2:0 (the HEVC
  // encoder): only the chroma pairs are split, which libyuv does exactly and
  // a little faster than libswscale (bench/pixel_conversion_bench).
  if (sf == PixelFormat::NV12 && format_ == AV_PIX_FMT_YUV420P && sw == width_ && sh == height_) {
    if (libyuv::NV12ToI420(px->plane(0).base, px->plane(0).bytesPerRow, px->plane(1).base, px->plane(1).bytesPerRow,
                           out->data[0], out->linesize[0], out->data[1], out->linesize[1], out->data[2],
                           out->linesize[2], sw, sh) != 0) {
      *error = "the picture couldn't be converted";
      return false;
    }
    return true;
  }

  // Fill the frame when the shapes agree (up to the rounding of an odd size),
  // otherwise fit the picture inside it.
  int tw = width_, th = height_;
  const double s = std::min(double(width_) / sw, double(height_) / sh);
  const double fw = sw * s, fh = sh * s;
  if (width_ - fw > 2.0 || height_ - fh > 2.0) {
    tw = std::clamp(int(std::lround(fw / 2.0)) * 2, 2, width_);
    th = std::clamp(int(std::lround(fh / 2.0)) * 2, 2, height_);
  }
  const int ox = ((width_ - tw) / 2) & ~1, oy = ((height_ - th) / 2) & ~1;
  if (tw != width_ || th != height_) fillBlack(out);

  if (!sws_ || sw != lastSrcW_ || sh != lastSrcH_ || sf != lastSrcFormat_ || tw != lastDstW_ || th != lastDstH_) {
    if (!setUpScaler(sw, sh, sf, tw, th, error)) return false;
  }
  if (!scale(px, out, ox, oy, tw, th)) {
    *error = "the picture couldn't be converted";
    return false;
  }
  return true;
}

bool PixelConversion::setUpScaler(int sw, int sh, uint32_t sf, int tw, int th, std::string* error) {
  // The ranges must be known when the context is set up: libswscale's
  // same-size shortcuts do not convert full range to video range.
  sws_freeContext(sws_);
  sws_ = sws_alloc_context();
  // RGB has no range of its own here (the matrix fixes the output range), and
  // equal ranges leave libswscale its fast same-size paths.
  const int srcFull = sf == PixelFormat::NV12Full ? 1 : 0;
  // Slices on a few threads for pictures above 1080p (the output is the same
  // whatever the number of threads).
  const int64_t pixels = int64_t(std::max(sw, tw)) * int64_t(std::max(sh, th));
  const int threads = pixels > 1920 * 1080 ? std::clamp(int(std::thread::hardware_concurrency()) / 2, 1, 4) : 1;
  av_opt_set_int(sws_, "srcw", sw, 0);
  av_opt_set_int(sws_, "srch", sh, 0);
  av_opt_set_int(sws_, "src_format", sourceFormat(sf), 0);
  av_opt_set_int(sws_, "dstw", tw, 0);
  av_opt_set_int(sws_, "dsth", th, 0);
  av_opt_set_int(sws_, "dst_format", format_, 0);
  av_opt_set_int(sws_, "sws_flags", SWS_BICUBIC, 0);
  av_opt_set_int(sws_, "src_range", srcFull, 0);
  av_opt_set_int(sws_, "dst_range", 0, 0);
  av_opt_set_int(sws_, "threads", threads, 0);
  if (sws_init_context(sws_, nullptr, nullptr) < 0) {
    sws_freeContext(sws_);
    sws_ = nullptr;
    *error = "the picture format can't be converted";
    return false;
  }
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  sws_setColorspaceDetails(sws_, bt709, srcFull, bt709, 0, 0, 1 << 16, 1 << 16);
  if (!source_) source_ = av_frame_alloc();
  if (!target_) target_ = av_frame_alloc();
  lastSrcW_ = sw;
  lastSrcH_ = sh;
  lastSrcFormat_ = sf;
  lastDstW_ = tw;
  lastDstH_ = th;
  return source_ && target_;
}

bool PixelConversion::scale(const Ref<PixelBuffer>& px, AVFrame* out, int ox, int oy, int tw, int th) {
  // The capture buffer lent to libswscale (it takes frames by reference).
  av_frame_unref(source_);
  const auto& first = px->plane(0);
  const auto& last = px->plane(px->planeCount() - 1);
  const size_t size = size_t(last.base - first.base) + size_t(last.bytesPerRow) * size_t(last.height);
  px->retain();
  source_->buf[0] = av_buffer_create(first.base, size, &releasePixels, px.get(), AV_BUFFER_FLAG_READONLY);
  if (!source_->buf[0]) {
    px->release();
    return false;
  }
  source_->format = sourceFormat(px->pixelFormat());
  source_->width = px->width();
  source_->height = px->height();
  for (int p = 0; p < px->planeCount(); ++p) {
    source_->data[p] = px->plane(p).base;
    source_->linesize[p] = px->plane(p).bytesPerRow;
  }
  // The part of the output frame the picture fills.
  av_frame_unref(target_);
  if (av_frame_ref(target_, out) < 0) {
    av_frame_unref(source_);
    return false;
  }
  target_->width = tw;
  target_->height = th;
  target_->data[0] = out->data[0] + size_t(oy) * size_t(out->linesize[0]) + size_t(ox);
  if (format_ == AV_PIX_FMT_NV12) {
    target_->data[1] = out->data[1] + size_t(oy / 2) * size_t(out->linesize[1]) + size_t(ox);
  } else {
    target_->data[1] = out->data[1] + size_t(oy / 2) * size_t(out->linesize[1]) + size_t(ox / 2);
    target_->data[2] = out->data[2] + size_t(oy / 2) * size_t(out->linesize[2]) + size_t(ox / 2);
  }
  const int r = sws_scale_frame(sws_, target_, source_);
  av_frame_unref(target_);
  av_frame_unref(source_);
  return r >= 0;
}

}  // namespace trovix
