#pragma once
#include <QObject>
#include <QPointer>
#include <QRect>
#include <functional>

#include "ScreenRecorder/menu_bar/MenuBarPanel.h"

class QSystemTrayIcon;

namespace trovix {

class ScreenRecorderManager;
class UpdateNotice;

// The application's icon in the desktop's tray, present for the whole run. Its
// look follows the recorder's `isRecording`; a click opens the panel next to
// it (a new panel each time; it is gone again once closed). On a desktop
// without a tray there is no icon, and the panel is opened from the main
// window's "Show Recorder Panel" command instead.
class MenuBarItem : public QObject {
  Q_OBJECT
 public:
  // `trayAvailable` answers whether the desktop has a tray (by default
  // QSystemTrayIcon::isSystemTrayAvailable); it is asked once, here.
  MenuBarItem(ScreenRecorderManager& recorder, UpdateNotice* updateNotice, MenuBarPanel::Actions actions,
              std::function<bool()> trayAvailable = {}, QObject* parent = nullptr);
  ~MenuBarItem() override;

  bool hasTrayIcon() const { return tray_ != nullptr; }
  QSystemTrayIcon* trayIcon() const { return tray_; }
  // Whether the icon shows the recording look.
  bool showsRecording() const { return showsRecording_; }
  // The open panel, if any.
  MenuBarPanel* panel() const { return panel_; }

  // Opens the panel next to `anchor` (global coordinates), or closes it when
  // it is open.
  void togglePanel(const QRect& anchor);
  // Opens the panel next to `anchor`; an open panel is moved there.
  MenuBarPanel* openPanel(const QRect& anchor);

 private:
  void refreshIcon();

  ScreenRecorderManager& recorder_;
  QPointer<UpdateNotice> updateNotice_;
  MenuBarPanel::Actions actions_;
  QSystemTrayIcon* tray_ = nullptr;
  QPointer<MenuBarPanel> panel_;
  bool showsRecording_ = false;
};

}  // namespace trovix
