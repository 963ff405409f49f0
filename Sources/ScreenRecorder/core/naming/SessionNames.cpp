#include "ScreenRecorder/core/naming/SessionNames.h"

#include <chrono>
#include <cmath>
#include <cstdint>

#include "Platform/media/Clocks.h"

namespace trovix {

namespace {

QString clockString(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  if (seconds < 3600) {
    return QString::asprintf("%lld:%02lld", static_cast<long long>(seconds / 60), static_cast<long long>(seconds % 60));
  }
  return QString::asprintf("%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                           static_cast<long long>((seconds / 60) % 60), static_cast<long long>(seconds % 60));
}

bool isTrimmable(QChar c) { return c.isSpace(); }

QString trimmedWhitespace(const QString& s) {
  qsizetype b = 0, e = s.size();
  while (b < e && isTrimmable(s.at(b))) ++b;
  while (e > b && isTrimmable(s.at(e - 1))) --e;
  return s.mid(b, e - b);
}

// Cuts `s` to at most `maxBytes` UTF-8 bytes without splitting a character.
QString cutToUtf8Bytes(const QString& s, int maxBytes) {
  if (s.toUtf8().size() <= maxBytes) return s;
  QString out;
  int bytes = 0;
  for (qsizetype i = 0; i < s.size();) {
    const qsizetype len = (s.at(i).isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) ? 2 : 1;
    const QString piece = s.mid(i, len);
    const int n = int(piece.toUtf8().size());
    if (bytes + n > maxBytes) break;
    out += piece;
    bytes += n;
    i += len;
  }
  return out;
}

}  // namespace

QString generateSessionName(const QDateTime& at) {
  return QStringLiteral("session_") + at.toLocalTime().toString(QStringLiteral("yyyy-MM-dd_HHmmss"));
}

QString generateSessionName() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clocks::wallNow().time_since_epoch()).count();
  return generateSessionName(QDateTime::fromMSecsSinceEpoch(ms));
}

QString sanitizedSessionName(const QString& typed) {
  QString name = trimmedWhitespace(typed);
  name.replace(u'/', u'-');
  name.replace(u':', u'-');
  for (auto& c : name) {
    if (c.category() == QChar::Other_Control) c = u'-';
  }
  name = cutToUtf8Bytes(name, kMaxSessionNameBytes);
  // Dots and white space alternate in names like ". .x": strip both until the
  // name starts with neither, so no take file ends up hidden.
  for (;;) {
    qsizetype dots = 0;
    while (dots < name.size() && name.at(dots) == u'.') ++dots;
    if (dots == 0) break;
    name = trimmedWhitespace(name.mid(dots));
  }
  name = trimmedWhitespace(name);
  if (name.isEmpty()) return generateSessionName();
  return name;
}

QString elapsedString(const QDateTime& from, const QDateTime& to) {
  const int64_t ms = from.msecsTo(to);
  return clockString(ms / 1000);  // truncates toward zero
}

QString timecodeString(double seconds) {
  if (!std::isfinite(seconds)) return clockString(0);
  const double r = std::round(seconds);
  if (r <= 0) return clockString(0);
  constexpr double kLimit = 9.0e15;
  return clockString(static_cast<int64_t>(r > kLimit ? kLimit : r));
}

}  // namespace trovix
