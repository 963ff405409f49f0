#pragma once
#include <QImage>
#include <QSize>
#include <vector>

#include "Platform/media/SampleBuffer.h"

namespace trovix {

// Turns camera frames (NV12 video or full range, BGRA) into the picture a
// preview draws, at most `target` pixels large (the frame's own size when it
// is smaller; the picture keeps the frame's aspect). A large frame is scaled
// down in its own format first, so the full-size pixels are read once and
// never copied; the image and the scratch planes are reused from frame to
// frame.
class PreviewPicture {
 public:
  // False when the frame has no pixels or an unknown format; the last
  // picture then stays.
  bool update(const SampleBuffer& frame, QSize target);
  const QImage& image() const { return image_; }
  // The frame size of the last picture (its aspect), in pixels.
  QSize frameSize() const { return frameSize_; }

  // The pixel size a `frame` gets when fitted into `target`, even in both
  // directions, never larger than the frame.
  static QSize fittedSize(QSize frame, QSize target);

 private:
  QImage image_;
  QSize frameSize_;
  std::vector<uint8_t> scratch_;
};

}  // namespace trovix
