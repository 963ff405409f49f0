#include "ScreenRecorder/app/MainWindow.h"

#include <QCloseEvent>
#include <QLayout>
#include <QMenuBar>
#include <QScreen>
#include <QWindow>
#include <algorithm>

#include "ScreenRecorder/app/ColumnScrollArea.h"
#include "ScreenRecorder/app/QuitGuard.h"
#include "ScreenRecorder/core/manager/ScreenRecorderManager.h"
#include "ScreenRecorder/main_window/ContentView.h"

namespace trovix {

namespace {
// Room kept for the window manager's title bar until the real frame is known.
constexpr int kAssumedTitleBarHeight = 40;

QPointer<MainWindow>& currentWindow() {
  static QPointer<MainWindow> w;
  return w;
}
}  // namespace

MainWindow* MainWindow::current() { return currentWindow().data(); }

MainWindow::MainWindow(ScreenRecorderManager& recorder, QuitGuard& quit, WindowEnvironment env, QWidget* parent)
    : QMainWindow(parent), recorder_(recorder), quit_(quit), env_(env) {
  setWindowTitle(QStringLiteral("TROVIX Recorder"));
  content_ = new ContentView(recorder, env);
  scroll_ = new ColumnScrollArea(content_, this);
  setCentralWidget(scroll_);
  // The window follows its content's size (as far as the screen allows) and
  // cannot be resized.
  layout()->setSizeConstraint(QLayout::SetFixedSize);

  QMenu* app = menuBar()->addMenu(QStringLiteral("Trovix"));
  about_ = app->addAction(QStringLiteral("About Trovix"), this, [this] {
    if (onAbout) onAbout();
  });
  acknowledgements_ = app->addAction(QStringLiteral("Acknowledgements"), this, [this] {
    if (onAcknowledgements) onAcknowledgements();
  });
  checkUpdates_ = app->addAction(QStringLiteral("Check for Updates…"), this, [this] {
    if (env_.updateNotice && env_.updateNotice->controller) env_.updateNotice->controller->checkForUpdates();
  });
  remove_ = app->addAction(QStringLiteral("Remove Trovix…"), this, [this] {
    if (onRemove) onRemove();
  });
  appMenu_ = app;
  app->addSeparator();
  quitAction_ = app->addAction(QStringLiteral("Quit Trovix"), &quit_, &QuitGuard::requestQuit);
  quitAction_->setShortcut(QKeySequence::Quit);
  QPalette pal = menuBar()->palette();
  pal.setColor(QPalette::Window, QColor(0x09, 0x2e, 0x40));
  pal.setColor(QPalette::WindowText, QColor(0xf3, 0xf8, 0xfb));
  pal.setColor(QPalette::ButtonText, QColor(0xf3, 0xf8, 0xfb));
  menuBar()->setPalette(pal);

  connect(&recorder_, &ScreenRecorderManager::isRecordingChanged, this, &MainWindow::refreshCommands);
  connect(&recorder_, &ScreenRecorderManager::isBusyChanged, this, &MainWindow::refreshCommands);
  if (env_.updateNotice && env_.updateNotice->controller) {
    connect(env_.updateNotice->controller, &Updater::canCheckChanged, this, &MainWindow::refreshCommands);
  }
  refreshCommands();
  fitToScreen();
  currentWindow() = this;
}

QAction* MainWindow::addRecorderPanelCommand(std::function<void()> open) {
  if (recorderPanel_) return recorderPanel_;
  // Above the separator that sets "Quit Trovix" apart.
  QAction* before = nullptr;
  for (QAction* a : appMenu_->actions()) {
    if (a->isSeparator()) {
      before = a;
      break;
    }
  }
  recorderPanel_ = new QAction(QStringLiteral("Show Recorder Panel"), this);
  connect(recorderPanel_, &QAction::triggered, this, [open = std::move(open)] {
    if (open) open();
  });
  appMenu_->insertAction(before, recorderPanel_);
  return recorderPanel_;
}

void MainWindow::setClosingKeepsRunning(bool keep) {
  closingKeepsRunning_ = keep;
  setAttribute(Qt::WA_DeleteOnClose, keep);
}

void MainWindow::fitToScreen() {
  QScreen* s = screen();
  if (!s) return;
  connect(s, &QScreen::availableGeometryChanged, this, &MainWindow::fitToScreen, Qt::UniqueConnection);
  // The frame the window manager adds is known once the window is mapped.
  const int frame = frameGeometry().height() - geometry().height();
  const int chrome = (frame > 0 ? frame : kAssumedTitleBarHeight) + menuBar()->sizeHint().height();
  const QRect available = s->availableGeometry();
  scroll_->setMaximumViewportHeight(available.height() - chrome);
  // A window that now fits is kept inside the screen's free area.
  if (isVisible() && frame > 0 && frameGeometry().bottom() > available.bottom()) {
    move(x(), std::max(available.top(), available.bottom() + 1 - frameGeometry().height()));
  }
}

void MainWindow::refreshCommands() {
  // Finishing a take still runs while busy: removal waits for both.
  remove_->setEnabled(!recorder_.isRecording() && !recorder_.isBusy());
  checkUpdates_->setEnabled(env_.updateNotice && env_.updateNotice->controller &&
                            env_.updateNotice->controller->canCheck());
}

void MainWindow::moveEvent(QMoveEvent* e) {
  QMainWindow::moveEvent(e);
  fitToScreen();
}

void MainWindow::showEvent(QShowEvent* e) {
  QMainWindow::showEvent(e);
  if (QWindow* handle = windowHandle()) {
    connect(handle, &QWindow::screenChanged, this, &MainWindow::fitToScreen, Qt::UniqueConnection);
  }
  fitToScreen();
  currentWindow() = this;
  quit_.setRecorder(&recorder_);
  if (env_.feedbackAsk) recorder_.setFeedbackAsk(env_.feedbackAsk);
}

void MainWindow::closeEvent(QCloseEvent* e) {
  // Without a tray the window manager's close is a quit request: the take is
  // finished first. With one, only the window goes.
  if (quit_.hasQuit() || closingKeepsRunning_) {
    e->accept();
    return;
  }
  e->ignore();
  quit_.requestQuit();
}

}  // namespace trovix
