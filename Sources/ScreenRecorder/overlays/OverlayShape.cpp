#include "ScreenRecorder/overlays/OverlayShape.h"

#include <QPainter>
#include <QPointer>
#include <QWidget>
#include <vector>

namespace trovix::OverlayShape {

QRegion nothingShown() { return QRegion(-2, -2, 1, 1); }

namespace {

// Runs of one row: [start, end) pairs.
void rowRuns(const QImage& image, int y, std::vector<int>& runs) {
  runs.clear();
  const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
  const int w = image.width();
  int x = 0;
  while (x < w) {
    while (x < w && qAlpha(line[x]) < 128) ++x;
    if (x == w) break;
    const int start = x;
    while (x < w && qAlpha(line[x]) >= 128) ++x;
    runs.push_back(start);
    runs.push_back(x);
  }
}

}  // namespace

QRegion opaquePixels(const QImage& source) {
  const QImage image = source.format() == QImage::Format_ARGB32_Premultiplied || source.format() == QImage::Format_ARGB32
                           ? source
                           : source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  // Rows with the same runs make one band of rectangles: the rectangles come
  // out sorted and banded, as QRegion::setRects wants them.
  std::vector<QRect> rects;
  std::vector<int> band, row;
  int bandTop = 0;
  auto flush = [&](int bottom) {
    for (size_t i = 0; i + 1 < band.size(); i += 2) rects.emplace_back(band[i], bandTop, band[i + 1] - band[i], bottom - bandTop);
  };
  for (int y = 0; y < image.height(); ++y) {
    rowRuns(image, y, row);
    if (row == band) continue;
    flush(y);
    band.swap(row);
    bandTop = y;
  }
  flush(image.height());
  QRegion region;
  if (!rects.empty()) region.setRects(rects.data(), int(rects.size()));
  return region;
}

void paintShaped(QWidget& window, const std::function<void(QPainter&)>& paint) {
  QImage image(window.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter p(&image);
    paint(p);
  }
  QRegion shape = opaquePixels(image);
  if (shape.isEmpty()) shape = nothingShown();
  if (window.mask() != shape) {
    // Painting is clipped to the shape in place: what the new shape adds is
    // painted once more, on the next round (where the shape stays).
    window.setMask(shape);
    QMetaObject::invokeMethod(
        &window, [w = QPointer<QWidget>(&window)] { if (w) w->update(); }, Qt::QueuedConnection);
  }
  QPainter p(&window);
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.drawImage(0, 0, image);
}

bool followCompositor(QWidget& window, bool& dimming, bool composited) {
  if (dimming == composited && (!composited || window.mask().isEmpty())) return false;
  dimming = composited;
  if (composited) window.clearMask();
  window.update();
  return true;
}

}  // namespace trovix::OverlayShape
