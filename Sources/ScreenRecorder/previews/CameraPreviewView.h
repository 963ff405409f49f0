#pragma once
#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>

#include "ScreenRecorder/previews/CameraPreviewFeed.h"
#include "ScreenRecorder/previews/PreviewGeometry.h"
#include "ScreenRecorder/previews/PreviewPicture.h"

namespace trovix {

// What the owner of a camera preview hands it; a new value replaces the old
// one whenever the owner's state changes.
struct WebcamPreviewView {
  std::shared_ptr<CameraPreviewFeed> session;  // the camera's frames; none shows no picture
  WebcamPreviewSize currentSize = WebcamPreviewSize::small;
  bool isRecording = false;
  std::function<void(WebcamPreviewSize)> onPick;
  std::function<void()> onClose;
};

// The live picture of one camera, letterboxed on black, with the overlays that
// appear while the pointer is over it (a hint, the close button, the size
// buttons, the resize grip) and, during a take, the "Preview only" marker in
// the lower left. Draws at most once per screen refresh and only new frames;
// draws nothing while its window is hidden or transparent.
class CameraPreviewView : public QWidget {
  Q_OBJECT
 public:
  explicit CameraPreviewView(QWidget* parent = nullptr);
  ~CameraPreviewView() override;

  void setContent(WebcamPreviewView content);
  const WebcamPreviewView& content() const { return content_; }

  bool hovering() const { return hovering_; }
  // 0 with the pointer away, 1 over the view; eases between them in 0.12 s.
  double hoverProgress() const { return hoverProgress_; }
  PreviewOverlays overlays() const;

  // Where the controls sit, in view coordinates (for hit tests and checks).
  QRectF closeButtonRect() const;
  QRectF sizeButtonRect(WebcamPreviewSize size) const;
  QRectF sizeRowRect() const;
  QRectF hintRect() const;
  QRectF gripRect() const;
  QRectF markerRect() const;
  // The picture's place: the last frame letterboxed into the view.
  QRectF pictureRect() const;
  // The number of frames converted for drawing so far.
  uint64_t framesShown() const { return framesShown_; }
  // Takes the newest frame now if there is one the view has not shown
  // (what the refresh timer does at every tick).
  bool pullFrame();

  // Whether the view may draw (its window is visible and not transparent).
  bool isDrawing() const { return drawing_; }
  void updateDrawing();

 signals:
  // A press on the picture (not on a control) at a global position; the
  // window moves or resizes itself from there.
  void backgroundPressed(QPoint globalPos, Qt::Edges edges);

 protected:
  bool event(QEvent*) override;
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;
  void changeEvent(QEvent*) override;

 private:
  void setHovering(bool hovering);
  void paintOverlays(QPainter& p);
  QSizeF hintSize() const;
  QSizeF markerSize() const;

  WebcamPreviewView content_;
  bool hovering_ = false;
  double hoverProgress_ = 0;
  QVariantAnimation hoverAnimation_;
  QTimer refresh_;
  PreviewPicture picture_;
  uint64_t shownSequence_ = 0;
  uint64_t framesShown_ = 0;
  bool drawing_ = false;
  enum class Press { none, close, size };
  Press press_ = Press::none;
  WebcamPreviewSize pressedSize_ = WebcamPreviewSize::small;
};

}  // namespace trovix
