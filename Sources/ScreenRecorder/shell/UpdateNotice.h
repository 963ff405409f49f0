#pragma once
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

#include "ScreenRecorder/shell/Updater.h"

namespace trovix {

class Defaults;

// The quiet notice of an update that is ready: scheduled checks never open a
// window of their own; they publish the waiting update here, and the main
// window and the tray panel show it. Main thread only.
class UpdateNotice : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  // "1.3 (build 47)", or nothing when no update is waiting.
  std::optional<QString> waiting() const { return waiting_; }
  void setWaiting(std::optional<QString> waiting);

  // The updater, held weakly.
  QPointer<Updater> controller;
  // Brings the application to the front (set by the application).
  std::function<void()> activateApplication;

  // ---- what the updater asks and tells
  bool supportsGentleScheduledUpdateReminders() const { return true; }
  bool shouldHandleShowingScheduledUpdate(const UpdateItem&, bool /*immediateFocus*/) const { return false; }
  // The updater is about to show `item` itself (`handleShowing`), or leaves it
  // to the notice.
  void willHandleShowingUpdate(bool handleShowing, const UpdateItem& item);
  void didGiveUserAttention(const UpdateItem& item);
  void willFinishUpdateSession();
  // The feed address to use instead of the configured one: the stored
  // "TrovixTestFeedURL", honoured only in test builds and only when it is an
  // HTTPS address or one on the loopback interface.
  static std::optional<QString> feedURLString(Defaults& defaults, bool testBuild);

  // ---- the notice's buttons
  // "See what's new": activates the application and hands over to the updater.
  void seeWhatsNew();
  // The close button.
  void close() { setWaiting(std::nullopt); }

  static QString describe(const UpdateItem& item) {
    return item.displayVersion + QStringLiteral(" (build ") + item.version + QStringLiteral(")");
  }

 signals:
  void waitingChanged();

 private:
  std::optional<QString> waiting_;
};

}  // namespace trovix
