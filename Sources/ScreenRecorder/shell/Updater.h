#pragma once
#include <QObject>
#include <QString>
#include <QUrl>

namespace trovix {

// An update the feed offers.
struct UpdateItem {
  QString displayVersion;  // "1.3"
  QString version;         // the build number, "47"
  QUrl releasePage;        // what's new in it
};

// Checks for updates. The notice asks it to check when the user wants to see
// a waiting update; the menu's "Check for Updates…" does the same.
class Updater : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  // Whether a check can start now (a feed is configured and none is running).
  virtual bool canCheck() const = 0;
  // A check the user asked for: the updater shows its answer itself.
  virtual void checkForUpdates() = 0;

 signals:
  void canCheckChanged(bool canCheck);
};

}  // namespace trovix
