#include "ScreenRecorder/timeline/TakeFiles.h"

#include <QFileInfo>
#include <QStringList>
#include <QTextBoundaryFinder>

namespace trovix {

namespace {

qsizetype graphemeCount(const QString& s) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
  qsizetype count = 0;
  while (finder.toNextBoundary() != -1) ++count;
  return count;
}

// `s` without its first `n` user-visible characters.
QString dropGraphemes(const QString& s, qsizetype n) {
  if (n <= 0) return s;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
  qsizetype pos = 0;
  for (qsizetype i = 0; i < n; ++i) {
    pos = finder.toNextBoundary();
    if (pos == -1) return QString();
  }
  return s.mid(pos);
}

QString upperFirst(const QString& s) {
  if (s.isEmpty()) return s;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
  qsizetype end = finder.toNextBoundary();
  if (end <= 0) end = s.size();
  return s.left(end).toUpper() + s.mid(end);
}

}  // namespace

QString TakeFiles::nameAfterTake(const QString& url) const {
  const QString base = QFileInfo(url).completeBaseName();
  return dropGraphemes(base, graphemeCount(take) + 1);
}

QString TakeFiles::trackName(const QString& url) const {
  const QString rest = nameAfterTake(url);
  if (rest == QLatin1String("video")) return QStringLiteral("Screen");

  QString spaced = rest;
  spaced.replace(QLatin1Char('-'), QLatin1Char(' '));
  const QStringList words = spaced.split(QLatin1Char(' '), Qt::SkipEmptyParts);

  if (!words.isEmpty() && words.front() == QLatin1String("webcam")) {
    return words.size() >= 2 ? QStringLiteral("Webcam ") + words[1] : QStringLiteral("Webcam");
  }
  if (rest == QLatin1String("mic")) return QStringLiteral("Mic");

  const QString joined = words.join(QLatin1Char(' '));
  return rest == rest.toLower() ? upperFirst(joined) : joined;
}

}  // namespace trovix
