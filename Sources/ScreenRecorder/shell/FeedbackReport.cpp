#include "ScreenRecorder/shell/FeedbackReport.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTextBoundaryFinder>
#include <QUuid>

#include "Platform/system/Defaults.h"
#include "Platform/system/Log.h"
#include "ScreenRecorder/shell/ReplyLimit.h"
#include "ScreenRecorder/shell/ServiceAddress.h"

#ifndef TROVIX_FEEDBACK_URL
#define TROVIX_FEEDBACK_URL ""
#endif
#ifndef TROVIX_TEST_BUILD
#define TROVIX_TEST_BUILD 0
#endif

namespace trovix::FeedbackReport {
namespace {

constexpr int kNoteCharacters = 2000;

bool allowedUnescaped(char32_t c) {
  if (c == U'-' || c == U'.' || c == U'_' || c == U'~') return true;
  switch (QChar::category(c)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
      return true;
    default:
      return false;
  }
}

// One network manager for every post, on the main thread.
QNetworkAccessManager& network() {
  static auto* manager = new QNetworkAccessManager();
  return *manager;
}

Log& log() {
  static Log l("feedback");
  return l;
}

}  // namespace

QString rawValue(Answer answer) { return answer == Answer::fine ? QStringLiteral("fine") : QStringLiteral("off"); }

QString cleanedNote(const QString& note) {
  const QString trimmed = note.trimmed();
  if (trimmed.size() <= kNoteCharacters) return trimmed;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, trimmed);
  qsizetype end = 0;
  for (int i = 0; i < kNoteCharacters; ++i) {
    const qsizetype next = finder.toNextBoundary();
    if (next < 0) return trimmed;
    end = next;
  }
  return trimmed.left(end);
}

QByteArray percentEncoded(const QString& text) {
  QByteArray out;
  out.reserve(text.size() * 3);
  static const char* hex = "0123456789ABCDEF";
  for (char32_t c : text.toUcs4()) {
    const QByteArray utf8 = QString::fromUcs4(&c, 1).toUtf8();
    if (allowedUnescaped(c)) {
      out += utf8;
      continue;
    }
    for (char byte : utf8) {
      const auto b = static_cast<unsigned char>(byte);
      out += '%';
      out += hex[b >> 4];
      out += hex[b & 0xF];
    }
  }
  return out;
}

QByteArray formEncoded(const Fields& fields) {
  QByteArray body;
  for (const auto& [key, value] : fields) {
    if (!body.isEmpty()) body += '&';
    body += percentEncoded(key) + '=' + percentEncoded(value);
  }
  return body;
}

Fields formFields(Answer answer, const QString& note, const BuildFacts& facts, const QString& copy) {
  return {
      {QStringLiteral("form-name"), QStringLiteral("trovix-feedback")},
      {QStringLiteral("answer"), rawValue(answer)},
      {QStringLiteral("note"), note},
      {QStringLiteral("build"), facts.buildString()},
      {QStringLiteral("os"), facts.osVersion},
      {QStringLiteral("mac"), facts.hardwareModel},
      {QStringLiteral("copy"), copy},
  };
}

QString copyID(Defaults& defaults) {
  const QString key = QStringLiteral("TrovixCopyID");
  if (auto stored = defaults.string(key); stored && !stored->isEmpty()) return *stored;
  const QString made = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
  defaults.set(key, made);
  return made;
}

Endpoint configuredEndpoint() {
  Endpoint e;
  e.live = QUrl(QString::fromUtf8(TROVIX_FEEDBACK_URL));
  e.honourTestOverride = TROVIX_TEST_BUILD != 0;
  return e;
}

std::optional<QUrl> chooseEndpoint(const Endpoint& endpoint, Defaults& defaults) {
  if (endpoint.honourTestOverride) {
    if (auto text = defaults.string(QStringLiteral("TrovixTestFeedbackURL"))) {
      const QUrl url(*text, QUrl::StrictMode);
      if (isAllowedServiceAddress(url, true)) return url;
    }
  }
  if (isAllowedServiceAddress(endpoint.live, false)) return endpoint.live;
  return std::nullopt;
}

bool hasEndpoint(Defaults& defaults) { return chooseEndpoint(configuredEndpoint(), defaults).has_value(); }

void send(Answer answer, const QString& note) { send(answer, note, configuredEndpoint(), Defaults::standard()); }

void send(Answer answer, const QString& note, const Endpoint& endpoint, Defaults& defaults) {
  const QString cleaned = cleanedNote(note);
  const QByteArray body = formEncoded(formFields(answer, cleaned, BuildFacts::current(), copyID(defaults)));
  const auto url = chooseEndpoint(endpoint, defaults);
  if (!url) {
    log().error("feedback not sent: %s", "no feedback address is configured");
    return;
  }
  QNetworkRequest request(*url);
  request.setTransferTimeout(endpoint.timeoutMs);
  request.setHeader(QNetworkRequest::ContentTypeHeader,
                    QByteArrayLiteral("application/x-www-form-urlencoded; charset=utf-8"));
  QNetworkReply* reply = network().post(request, body);
  // The answer's body is never used: only its status is looked at.
  limitReplySize(reply, kMaxResponseBytes);
  const QString answerText = rawValue(answer);
  const bool withNote = !cleaned.isEmpty();
  QObject::connect(reply, &QNetworkReply::finished, reply, [reply, answerText, withNote] {
    reply->deleteLater();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) {
      const long code = status.toInt();
      if (code >= 200 && code <= 399) {
        log().info("feedback sent: %s, %s", answerText.toUtf8().constData(), withNote ? "with a note" : "no note");
      } else {
        log().error("feedback not accepted: HTTP %ld", code);
      }
      return;
    }
    if (reply->error() != QNetworkReply::NoError) {
      log().error("feedback not sent: %s", reply->errorString().toUtf8().constData());
    } else {
      log().error("feedback not accepted: HTTP %ld", 0L);
    }
  });
}

}  // namespace trovix::FeedbackReport
