#pragma once
#include <QMainWindow>
#include <QPointer>

#include "ScreenRecorder/main_window/WindowEnvironment.h"

class QAction;
class QMenu;

namespace trovix {

class ColumnScrollArea;
class ContentView;
class QuitGuard;
class ScreenRecorderManager;

// The "main" window: the content view in a window sized by its content, with
// the application's commands in its menu bar. Where the screen is too short
// for the content, the window fits the screen and the content scrolls.
// Closing it is a quit request, unless the application keeps running without
// it (setClosingKeepsRunning).
class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  MainWindow(ScreenRecorderManager& recorder, QuitGuard& quit, WindowEnvironment env = {}, QWidget* parent = nullptr);
  ContentView* content() const { return content_; }
  QAction* removeAction() const { return remove_; }
  QAction* checkForUpdatesAction() const { return checkUpdates_; }
  QAction* aboutAction() const { return about_; }
  QAction* acknowledgementsAction() const { return acknowledgements_; }
  QAction* quitAction() const { return quitAction_; }
  // On a desktop without a tray: the "Show Recorder Panel" command, which
  // runs `open`. Added once; the action it made.
  QAction* addRecorderPanelCommand(std::function<void()> open);
  QAction* recorderPanelAction() const { return recorderPanel_; }
  // With a tray to come back from: closing only closes the window (it is
  // deleted; the tray makes a fresh one) and a take goes on.
  void setClosingKeepsRunning(bool keep);
  bool closingKeepsRunning() const { return closingKeepsRunning_; }
  // The scroll area around the content.
  ColumnScrollArea* scrollArea() const { return scroll_; }

  // Where the commands go; the shell's services fill them in.
  std::function<void()> onAbout;
  std::function<void()> onAcknowledgements;
  std::function<void()> onRemove;

  // The main window, while one exists (the menu-bar panel brings it forward).
  static MainWindow* current();

 protected:
  void closeEvent(QCloseEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void moveEvent(QMoveEvent* e) override;

 private:
  void refreshCommands();
  void fitToScreen();

  ScreenRecorderManager& recorder_;
  QuitGuard& quit_;
  WindowEnvironment env_;
  ContentView* content_;
  ColumnScrollArea* scroll_;
  bool closingKeepsRunning_ = false;
  QAction* about_;
  QAction* acknowledgements_;
  QAction* checkUpdates_;
  QAction* remove_;
  QAction* quitAction_;
  QAction* recorderPanel_ = nullptr;
  QMenu* appMenu_;
};

}  // namespace trovix
