#pragma once
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "ScreenRecorder/main_window/FlatControls.h"

class QVBoxLayout;

namespace trovix {

class Dot;
class QueueTimer;
class ScreenRecorderManager;
class UpdateNotice;

// A row of the panel that is one button: whatever it holds fills the panel's
// width, left-aligned, and a click anywhere on the row runs its action.
class PanelRowButton : public QWidget {
  Q_OBJECT
 public:
  explicit PanelRowButton(QWidget* parent = nullptr);
  QVBoxLayout* column() const { return column_; }
  void setAction(std::function<void()> a) { action_ = std::move(a); }
  // A click as the user makes it.
  void click();

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  QVBoxLayout* column_;
  std::function<void()> action_;
};

// The small panel the tray icon opens: the recording state and elapsed time,
// the last problem, a waiting update, the start/stop button, and the ways to
// the main window and out of the program. It keeps no state of its own:
// everything it shows is read from the recorder, the update notice and the
// stored output folder whenever one of them changes. A frameless popup; it
// closes itself after an action and when the user clicks elsewhere.
class MenuBarPanel : public QWidget {
  Q_OBJECT
 public:
  // What the panel asks of the application.
  struct Actions {
    // Shows the main window in front, making a new one when there is none.
    std::function<void()> openMainWindow;
    // The application's quit, which finishes a running take first.
    std::function<void()> quit;
  };

  MenuBarPanel(ScreenRecorderManager& recorder, UpdateNotice* updateNotice, Actions actions,
               QWidget* parent = nullptr);
  ~MenuBarPanel() override;

  static constexpr int kWidth = 220;

  // The stored output folder ("outputFolderPath", shared with the main window).
  QString outputFolderPath() const;
  // False for an empty setting (the default folder is made on demand);
  // otherwise whether nothing exists at the stored path.
  bool outputFolderMissing() const;
  QString recordButtonTitle() const;
  bool recordButtonDisabled() const;
  // The start/stop button's action: a stop, or a start into the stored folder
  // under a freshly generated session name. Closes the panel at once.
  void toggleRecording();
  // Closes the panel.
  void dismiss();

  // Shows the panel next to `anchor` (the tray icon's rectangle, global
  // coordinates), inside the screen that holds it.
  void showAnchored(const QRect& anchor);
  // Where the panel of `size` goes for an icon at `anchor` on a screen whose
  // usable area is `available`: below the icon when it sits in the upper half
  // of the screen, else above it; its right edge under the icon's right edge;
  // always inside `available`.
  static QPoint placement(const QRect& anchor, const QSize& size, const QRect& available);

  // Parts, for tests and screenshots.
  QColor statusDotColour() const;
  TextLabel* statusText() const { return statusText_; }
  TextLabel* clockText() const { return clock_; }
  TextLabel* errorText() const { return error_; }
  PanelRowButton* updateRow() const { return updateRow_; }
  TextLabel* updateTitle() const { return updateTitle_; }
  TextLabel* updateDetail() const { return updateDetail_; }
  FlatButton* recordButton() const { return record_; }
  PanelRowButton* openRow() const { return open_; }
  PanelRowButton* quitRow() const { return quit_; }

 public slots:
  void refresh();

 signals:
  // The panel has closed (by an action or a click elsewhere).
  void dismissed();
  // A start or stop task begun by the panel has returned.
  void takeActionFinished();

 protected:
  bool event(QEvent* e) override;
  void paintEvent(QPaintEvent*) override;
  void hideEvent(QHideEvent*) override;
  void keyPressEvent(QKeyEvent*) override;

 private:
  void refreshClock();
  void fitHeight();
  QRect availableAround(const QRect& anchor) const;
  void openUpdate();
  void openMainWindow();

  ScreenRecorderManager& recorder_;
  QPointer<UpdateNotice> updateNotice_;
  Actions actions_;
  std::shared_ptr<QueueTimer> clockTimer_;
  std::optional<QRect> anchor_;

  Dot* dot_;
  TextLabel* statusText_;
  TextLabel* clock_;
  TextLabel* error_;
  PanelRowButton* updateRow_;
  TextLabel* updateTitle_;
  TextLabel* updateDetail_;
  FlatButton* record_;
  PanelRowButton* open_;
  PanelRowButton* quit_;
};

}  // namespace trovix
