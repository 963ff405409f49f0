#include "ScreenRecorder/menu_bar/MenuBarItem.h"

#include <QCursor>
#include <QSystemTrayIcon>

#include "ScreenRecorder/core/manager/ScreenRecorderManager.h"
#include "ScreenRecorder/menu_bar/MenuBarIcon.h"

namespace trovix {

MenuBarItem::MenuBarItem(ScreenRecorderManager& recorder, UpdateNotice* updateNotice, MenuBarPanel::Actions actions,
                         std::function<bool()> trayAvailable, QObject* parent)
    : QObject(parent), recorder_(recorder), updateNotice_(updateNotice), actions_(std::move(actions)) {
  const bool available = trayAvailable ? trayAvailable() : QSystemTrayIcon::isSystemTrayAvailable();
  if (available) {
    tray_ = new QSystemTrayIcon(this);
    tray_->setToolTip(QStringLiteral("TROVIX Recorder"));
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
      if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::Context) return;
      QRect anchor = tray_->geometry();
      // Some tray hosts do not say where the icon is: the pointer is on it.
      if (!anchor.isValid()) anchor = QRect(QCursor::pos(), QSize(1, 1));
      togglePanel(anchor);
    });
  }
  connect(&recorder_, &ScreenRecorderManager::isRecordingChanged, this, &MenuBarItem::refreshIcon);
  refreshIcon();
  if (tray_) tray_->show();
}

MenuBarItem::~MenuBarItem() { delete panel_.data(); }

void MenuBarItem::refreshIcon() {
  showsRecording_ = recorder_.isRecording();
  if (tray_) tray_->setIcon(MenuBarIcon::forState(showsRecording_));
}

void MenuBarItem::togglePanel(const QRect& anchor) {
  if (panel_ && panel_->isVisible()) {
    panel_->dismiss();
    return;
  }
  openPanel(anchor);
}

MenuBarPanel* MenuBarItem::openPanel(const QRect& anchor) {
  if (!panel_) {
    auto* panel = new MenuBarPanel(recorder_, updateNotice_, actions_);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    // A closed panel is on its way out: the next opening makes a new one.
    connect(panel, &MenuBarPanel::dismissed, this, [this, panel] {
      if (panel_ == panel) panel_ = nullptr;
      panel->deleteLater();
    });
    panel_ = panel;
  }
  panel_->showAnchored(anchor);
  return panel_;
}

}  // namespace trovix
