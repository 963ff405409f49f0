#include "ScreenRecorder/previews/PreviewPicture.h"

#include <libyuv.h>

#include <algorithm>
#include <cmath>

namespace trovix {

QSize PreviewPicture::fittedSize(QSize frame, QSize target) {
  if (frame.isEmpty()) return {};
  if (target.isEmpty()) target = frame;
  const double scale = std::min({1.0, double(target.width()) / frame.width(), double(target.height()) / frame.height()});
  const int w = std::max(2, int(std::lround(frame.width() * scale)) & ~1);
  const int h = std::max(2, int(std::lround(frame.height() * scale)) & ~1);
  return {std::min(w, frame.width()), std::min(h, frame.height())};
}

bool PreviewPicture::update(const SampleBuffer& frame, QSize target) {
  const auto& px = frame.pixelBuffer;
  if (!px || px->width() < 2 || px->height() < 2) return false;
  const uint32_t format = px->pixelFormat();
  const bool nv12 = format == PixelFormat::NV12 || format == PixelFormat::NV12Full;
  if (!nv12 && format != PixelFormat::BGRA) return false;
  const QSize source(px->width(), px->height());
  const QSize out = fittedSize(source, target);
  if (image_.size() != out) image_ = QImage(out, QImage::Format_RGB32);
  uint8_t* dst = image_.bits();
  const int dstStride = int(image_.bytesPerLine());
  px->lockForReading();
  if (!nv12) {
    // BGRA in memory is libyuv's ARGB and QImage's RGB32 on little-endian.
    if (out == source) {
      libyuv::ARGBCopy(px->baseAddress(0), px->bytesPerRow(0), dst, dstStride, out.width(), out.height());
    } else {
      libyuv::ARGBScale(px->baseAddress(0), px->bytesPerRow(0), source.width(), source.height(), dst, dstStride,
                        out.width(), out.height(), libyuv::kFilterBox);
    }
  } else {
    const auto* matrix = format == PixelFormat::NV12Full ? &libyuv::kYuvF709Constants : &libyuv::kYuvH709Constants;
    const uint8_t* y = px->baseAddress(0);
    const uint8_t* uv = px->baseAddress(1);
    int yStride = px->bytesPerRow(0);
    int uvStride = px->bytesPerRow(1);
    if (out != source) {
      const int cw = (out.width() + 1) / 2;
      const int ch = (out.height() + 1) / 2;
      const size_t ySize = size_t(out.width()) * out.height();
      scratch_.resize(ySize + size_t(cw) * 2 * ch);
      uint8_t* sy = scratch_.data();
      uint8_t* suv = sy + ySize;
      libyuv::NV12Scale(y, yStride, uv, uvStride, source.width(), source.height(), sy, out.width(), suv, cw * 2,
                        out.width(), out.height(), libyuv::kFilterBilinear);
      y = sy;
      uv = suv;
      yStride = out.width();
      uvStride = cw * 2;
    }
    libyuv::NV12ToARGBMatrix(y, yStride, uv, uvStride, dst, dstStride, matrix, out.width(), out.height());
  }
  px->unlockForReading();
  frameSize_ = source;
  return true;
}

}  // namespace trovix
