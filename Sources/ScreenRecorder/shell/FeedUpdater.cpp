#include "ScreenRecorder/shell/FeedUpdater.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QVersionNumber>

#include "Platform/system/Log.h"
#include "ScreenRecorder/shell/BuildFacts.h"
#include "ScreenRecorder/shell/ReplyLimit.h"
#include "ScreenRecorder/shell/ServiceAddress.h"

namespace trovix {
namespace {

Log& log() {
  static Log l("updates");
  return l;
}

std::optional<qulonglong> wholeNumber(const QString& text) {
  bool ok = false;
  const qulonglong n = text.toULongLong(&ok);
  if (!ok) return std::nullopt;
  return n;
}

}  // namespace

#ifndef TROVIX_UPDATE_FEED_URL
#define TROVIX_UPDATE_FEED_URL ""
#endif
#ifndef TROVIX_TEST_BUILD
#define TROVIX_TEST_BUILD 0
#endif

FeedUpdater::Config FeedUpdater::configured(Defaults& defaults) {
  Config c;
  const auto& facts = BuildFacts::current();
  c.currentVersion = facts.appVersion;
  c.currentBuild = facts.buildVersion;
  if (auto test = UpdateNotice::feedURLString(defaults, TROVIX_TEST_BUILD != 0)) {
    c.feed = QUrl(*test);
  } else {
    const QUrl live(QString::fromUtf8(TROVIX_UPDATE_FEED_URL));
    if (isAllowedServiceAddress(live, false)) c.feed = live;
  }
  return c;
}

FeedUpdater::FeedUpdater(Config config, UpdateNotice* notice, Opener open, Alert alert, QObject* parent)
    : Updater(parent), config_(std::move(config)), notice_(notice), open_(std::move(open)), alert_(std::move(alert)) {
  schedule_.setSingleShot(false);
  connect(&schedule_, &QTimer::timeout, this, [this] {
    schedule_.setInterval(config_.intervalMs);
    checkInBackground();
  });
}

bool FeedUpdater::canCheck() const { return !config_.feed.isEmpty() && !checking_; }

void FeedUpdater::startSchedule() {
  if (config_.feed.isEmpty()) return;
  schedule_.start(config_.firstCheckDelayMs);
}

void FeedUpdater::checkForUpdates() { check(true); }
void FeedUpdater::checkInBackground() { check(false); }

void FeedUpdater::setChecking(bool checking) {
  const bool before = canCheck();
  checking_ = checking;
  if (canCheck() != before) emit canCheckChanged(canCheck());
}

void FeedUpdater::check(bool userAsked) {
  if (!canCheck()) return;
  setChecking(true);
  QNetworkRequest request(config_.feed);
  request.setTransferTimeout(config_.timeoutMs);
  QNetworkReply* reply = network_.get(request);
  limitReplySize(reply, kMaxFeedBytes);
  connect(reply, &QNetworkReply::finished, this, [this, reply, userAsked] {
    reply->deleteLater();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (reply->error() != QNetworkReply::NoError || !status.isValid() || status.toInt() != 200) {
      const QString why = reply->error() != QNetworkReply::NoError
                              ? reply->errorString()
                              : QStringLiteral("the update feed answered HTTP %1").arg(status.toInt());
      finish(userAsked, std::nullopt, why);
      return;
    }
    const QByteArray body = reply->read(kMaxFeedBytes + 1);
    auto item = body.size() > kMaxFeedBytes ? std::nullopt : parseFeed(body);
    finish(userAsked, item, item ? QString() : QStringLiteral("the update feed could not be read"));
  });
}

void FeedUpdater::finish(bool userAsked, std::optional<UpdateItem> item, const QString& error) {
  setChecking(false);
  if (!item) {
    log().error("update check failed: %s", error.toUtf8().constData());
    if (userAsked && alert_) alert_(QStringLiteral("Couldn't check for updates."), error);
    return;
  }
  const bool newer = isNewer(*item, config_.currentVersion, config_.currentBuild);
  if (!newer) {
    if (userAsked && alert_) {
      alert_(QStringLiteral("Trovix is up to date."),
             QStringLiteral("Trovix ") + config_.currentVersion + QStringLiteral(" (build ") + config_.currentBuild +
                 QStringLiteral(") is the newest version."));
    }
    return;
  }
  if (!userAsked) {
    // Gentle reminder: the notice tells the user; no window opens.
    if (notice_ && notice_->shouldHandleShowingScheduledUpdate(*item, false) == false) {
      notice_->willHandleShowingUpdate(false, *item);
    }
    return;
  }
  if (notice_) notice_->willHandleShowingUpdate(true, *item);
  if (open_) open_(item->releasePage);
  if (notice_) {
    notice_->didGiveUserAttention(*item);
    notice_->willFinishUpdateSession();
  }
}

std::optional<UpdateItem> FeedUpdater::parseFeed(const QByteArray& json) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  const QJsonObject o = doc.object();
  if (!o.value(QStringLiteral("version")).isString() || !o.value(QStringLiteral("build")).isString() ||
      !o.value(QStringLiteral("url")).isString()) {
    return std::nullopt;
  }
  UpdateItem item;
  item.displayVersion = o.value(QStringLiteral("version")).toString().left(64);
  item.version = o.value(QStringLiteral("build")).toString().left(64);
  item.releasePage = QUrl(o.value(QStringLiteral("url")).toString(), QUrl::StrictMode);
  if (item.displayVersion.isEmpty() || item.version.isEmpty()) return std::nullopt;
  // Only a web page is ever opened from what the network says.
  if (!isAllowedServiceAddress(item.releasePage, false)) return std::nullopt;
  return item;
}

bool FeedUpdater::isNewer(const UpdateItem& item, const QString& currentVersion, const QString& currentBuild) {
  const auto theirs = wholeNumber(item.version);
  const auto ours = wholeNumber(currentBuild);
  if (theirs && ours) return *theirs > *ours;
  return QVersionNumber::compare(QVersionNumber::fromString(item.displayVersion),
                                 QVersionNumber::fromString(currentVersion)) > 0;
}

}  // namespace trovix
