#pragma once
#include <QObject>
#include <QPointer>
#include <functional>

#include "ScreenRecorder/main_window/WindowEnvironment.h"

namespace trovix {

class AppServices;
class MainWindow;
class MenuBarItem;
class QuitGuard;
class ScreenRecorderManager;

// The application's windows: the main window, made again when it is gone,
// and the tray icon with its panel. With a tray, closing the main window only
// closes it (a take goes on); without one, closing it quits. The panel's "Open TROVIX Recorder" brings
// the main window forward and its "Quit TROVIX Recorder" is the same quit as
// the main window's. Without a tray the main window carries a "Show Recorder
// Panel" command instead.
class AppScenes : public QObject {
  Q_OBJECT
 public:
  // `services` (may be null) fills in the commands of every main window made;
  // `trayAvailable` answers whether the desktop has a tray (by default Qt's
  // answer).
  AppScenes(ScreenRecorderManager& recorder, QuitGuard& quit, WindowEnvironment env, AppServices* services,
            std::function<bool()> trayAvailable = {}, QObject* parent = nullptr);
  ~AppScenes() override;

  // The main window, while one exists.
  MainWindow* mainWindow() const { return window_; }
  // Shows the main window in front, making a new one when there is none.
  MainWindow& showMainWindow();
  MenuBarItem& menuBarItem() const { return *item_; }
  // Opens the panel under the main window's menu bar (the command of desktops
  // without a tray).
  void showPanelFromMainWindow();

 private:
  MainWindow& makeMainWindow();

  ScreenRecorderManager& recorder_;
  QuitGuard& quit_;
  WindowEnvironment env_;
  QPointer<AppServices> services_;
  MenuBarItem* item_;
  QPointer<MainWindow> window_;
};

}  // namespace trovix
