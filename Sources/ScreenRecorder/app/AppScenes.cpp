#include "ScreenRecorder/app/AppScenes.h"

#include <QCursor>
#include <QMenuBar>

#include "ScreenRecorder/app/AppServices.h"
#include "ScreenRecorder/app/MainWindow.h"
#include "ScreenRecorder/app/QuitGuard.h"
#include "ScreenRecorder/menu_bar/MenuBarItem.h"

namespace trovix {

AppScenes::AppScenes(ScreenRecorderManager& recorder, QuitGuard& quit, WindowEnvironment env, AppServices* services,
                     std::function<bool()> trayAvailable, QObject* parent)
    : QObject(parent), recorder_(recorder), quit_(quit), env_(std::move(env)), services_(services) {
  MenuBarPanel::Actions actions;
  actions.openMainWindow = [this] { showMainWindow(); };
  actions.quit = [this] { quit_.requestQuit(); };
  item_ = new MenuBarItem(recorder_, env_.updateNotice, std::move(actions), std::move(trayAvailable), this);
}

AppScenes::~AppScenes() {
  delete item_;
  item_ = nullptr;
  delete window_.data();
}

MainWindow& AppScenes::makeMainWindow() {
  window_ = new MainWindow(recorder_, quit_, env_);
  if (services_) services_->attach(*window_);
  // With a tray the window may close while the program and a take go on;
  // without one there would be no way back to it.
  if (item_->hasTrayIcon()) {
    window_->setClosingKeepsRunning(true);
  } else {
    window_->addRecorderPanelCommand([this] { showPanelFromMainWindow(); });
  }
  return *window_;
}

MainWindow& AppScenes::showMainWindow() {
  MainWindow& w = window_ ? *window_ : makeMainWindow();
  if (w.isMinimized()) {
    w.showNormal();
  } else {
    w.show();
  }
  w.raise();
  w.activateWindow();
  return w;
}

void AppScenes::showPanelFromMainWindow() {
  QRect anchor;
  if (window_ && window_->isVisible()) {
    const QMenuBar* bar = window_->menuBar();
    anchor = QRect(bar->mapToGlobal(QPoint(0, 0)), QSize(MenuBarPanel::kWidth, bar->height()));
  } else {
    anchor = QRect(QCursor::pos(), QSize(1, 1));
  }
  item_->openPanel(anchor);
}

}  // namespace trovix
