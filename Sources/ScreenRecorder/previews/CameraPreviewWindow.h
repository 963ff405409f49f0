#pragma once
#include <QPointer>
#include <QPropertyAnimation>
#include <QTimer>
#include <QWidget>
#include <optional>

#include "ScreenRecorder/previews/CameraPreviewView.h"

namespace trovix {

// A floating camera preview: a borderless, resizable window that stays above
// other windows without taking the keyboard or a task-bar entry, black behind
// the picture, moved by dragging the picture and resized at its edges keeping
// 16 : 9 (at least 160 × 90 points). Hiding it with its close button leaves it
// in place, fully transparent and letting clicks through. With an autosave
// name it remembers its frame with the other settings and takes it back when
// a window of the same name is made again.
class CameraPreviewWindow : public QWidget {
  Q_OBJECT
 public:
  // A 240 × 135 window at the origin of the bottom-up space, not yet shown.
  CameraPreviewWindow();
  ~CameraPreviewWindow() override;

  CameraPreviewView& view() { return *view_; }

  // Frames in the bottom-up global space of the screens.
  Rect frame() const;
  // Sets the frame; `animate` eases to it (the final frame is reported by
  // frame() at once).
  void setFrame(const Rect& frame, bool animate);
  // The primary screen's top-down geometry that fixes the bottom-up space.
  static QRectF primaryScreenGeometry();
  // The visible frame (without panels) of the main screen, bottom-up; zero
  // with no screen at all.
  static Rect mainScreenVisibleFrame();

  // Takes the frame saved under `name` (true when there was one), then saves
  // every later move and resize under it.
  bool setFrameUsingAutosaveName(const QString& name);
  void setFrameAutosaveName(const QString& name);
  QString frameAutosaveName() const { return autosaveName_; }
  static std::optional<Rect> savedFrame(const QString& name);
  // Writes a pending frame change now (also done when the window goes).
  void saveFrameNow();

  // In front of the other floating windows, without becoming active.
  void orderFront();
  // Off the screen (the window object stays).
  void orderOut();
  // Transparent and click-through (true) or opaque and clickable (false); the
  // window stays shown either way.
  void setClickThroughHidden(bool hidden);
  bool isClickThroughHidden() const { return clickThroughHidden_; }

 protected:
  void moveEvent(QMoveEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void beginDrag(QPoint globalPos, Qt::Edges edges);
  void frameChanged();

  CameraPreviewView* view_ = nullptr;
  QString autosaveName_;
  QTimer saveTimer_;
  QPropertyAnimation animation_;
  bool clickThroughHidden_ = false;
  // A drag in progress (the system's own move/resize when it offers one).
  bool dragging_ = false;
  Qt::Edges dragEdges_;
  QPoint dragStart_;
  QRect dragStartGeometry_;
};

}  // namespace trovix
