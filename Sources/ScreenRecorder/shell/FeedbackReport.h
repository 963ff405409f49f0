#pragma once
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <optional>

#include "ScreenRecorder/shell/BuildFacts.h"

namespace trovix {

class Defaults;

// Sends one answer of the after-take feedback prompt to the feedback endpoint
// as a form post. Fire-and-forget: the outcome is only logged (category
// "feedback").
namespace FeedbackReport {

enum class Answer { fine, off };
QString rawValue(Answer answer);  // "fine", "off"

using Fields = QList<QPair<QString, QString>>;

// White space and line breaks trimmed from both ends, cut to 2000
// user-perceived characters.
QString cleanedNote(const QString& note);
// Letters, marks and digits of any script and "-._~" stay; every other
// character becomes the percent-escapes of its UTF-8 bytes (upper case).
QByteArray percentEncoded(const QString& text);
// key=value pairs joined with "&".
QByteArray formEncoded(const Fields& fields);
// form-name, answer, note, build, os, mac, copy.
Fields formFields(Answer answer, const QString& cleanedNote, const BuildFacts& facts, const QString& copyID);

// The installation's anonymous identifier, made and stored on first use.
QString copyID(Defaults& defaults);

// Where posts go. Outside test builds only the configured address is used and
// only over HTTPS; a test build honours "TrovixTestFeedbackURL" when it is an
// HTTPS address or one on the loopback interface.
struct Endpoint {
  QUrl live;                       // empty: no endpoint configured
  bool honourTestOverride = false;
  int timeoutMs = 20000;
};
Endpoint configuredEndpoint();
std::optional<QUrl> chooseEndpoint(const Endpoint& endpoint, Defaults& defaults);
// Whether this build has somewhere to post to (an empty address turns the
// feedback off).
bool hasEndpoint(Defaults& defaults);

// Most of the endpoint's answer that is read; a longer one is cut off (its
// status still counts).
constexpr qint64 kMaxResponseBytes = 64 * 1024;

// Posts the answer on the main thread's event loop; returns at once.
void send(Answer answer, const QString& note);
void send(Answer answer, const QString& note, const Endpoint& endpoint, Defaults& defaults);

}  // namespace FeedbackReport
}  // namespace trovix
