#pragma once
#include <QNetworkAccessManager>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <optional>

#include "ScreenRecorder/shell/UpdateNotice.h"
#include "ScreenRecorder/shell/Updater.h"

namespace trovix {

class Defaults;

// Checks a small JSON feed over HTTPS for a newer version; it only tells,
// nothing is downloaded or run. The feed is one object:
//   {"version": "1.3", "build": "47", "url": "https://…/releases/1.3"}
// Scheduled checks leave a newer version to the notice; a check the user asks
// for opens the release page (or says that this copy is the newest).
class FeedUpdater final : public Updater {
  Q_OBJECT
 public:
  struct Config {
    QUrl feed;  // empty: checks are off
    QString currentVersion;
    QString currentBuild;
    int firstCheckDelayMs = 60 * 1000;
    int intervalMs = 24 * 60 * 60 * 1000;
    int timeoutMs = 20000;
  };
  using Opener = std::function<bool(const QUrl&)>;
  using Alert = std::function<void(const QString& message, const QString& informative)>;

  // This build's feed (or the test override where a test build allows it)
  // and version.
  static Config configured(Defaults& defaults);

  FeedUpdater(Config config, UpdateNotice* notice, Opener open, Alert alert, QObject* parent = nullptr);

  bool canCheck() const override;
  void checkForUpdates() override;
  // What the interval timer runs.
  void checkInBackground();
  // Starts the interval timer (first check after firstCheckDelayMs).
  void startSchedule();

  // The feed's update, when the text is such an object with an HTTPS page.
  static std::optional<UpdateItem> parseFeed(const QByteArray& json);
  // Newer by build number when both are whole numbers, else by version.
  static bool isNewer(const UpdateItem& item, const QString& currentVersion, const QString& currentBuild);

  static constexpr qint64 kMaxFeedBytes = 64 * 1024;

 private:
  void check(bool userAsked);
  void finish(bool userAsked, std::optional<UpdateItem> item, const QString& error);
  void setChecking(bool checking);

  Config config_;
  QPointer<UpdateNotice> notice_;
  Opener open_;
  Alert alert_;
  QNetworkAccessManager network_;
  QTimer schedule_;
  bool checking_ = false;
};

}  // namespace trovix
