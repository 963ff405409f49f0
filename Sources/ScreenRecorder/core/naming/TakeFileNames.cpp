#include "ScreenRecorder/core/naming/TakeFileNames.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

namespace trovix {

namespace {

QString trimmedWhitespace(const QString& s) {
  qsizetype b = 0, e = s.size();
  while (b < e && s.at(b).isSpace()) ++b;
  while (e > b && s.at(e - 1).isSpace()) --e;
  return s.mid(b, e - b);
}

int utf8Bytes(const QString& s) { return int(s.toUtf8().size()); }

// "<folder>/<base><tail>" with the base cut so that the name fits.
QString derivedPath(const QString& videoPath, const QString& tail) {
  const QString base = TakeFileNames::cutToUtf8Bytes(TakeFileNames::baseName(videoPath),
                                                     TakeFileNames::kMaxFileNameBytes - utf8Bytes(tail));
  return QDir(TakeFileNames::folder(videoPath)).filePath(base + tail);
}

const QString kTrackExtension = QStringLiteral(".wav");

}  // namespace

QString TakeFileNames::cutToUtf8Bytes(const QString& s, int maxBytes) {
  if (utf8Bytes(s) <= maxBytes) return s;
  QString out;
  int bytes = 0;
  for (qsizetype i = 0; i < s.size();) {
    const qsizetype len = (s.at(i).isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) ? 2 : 1;
    const QString piece = s.mid(i, len);
    const int n = utf8Bytes(piece);
    if (bytes + n > maxBytes) break;
    out += piece;
    bytes += n;
    i += len;
  }
  return out;
}

int TakeFileNames::trackNameBytes(const QString& videoPath) {
  const int room = kMaxFileNameBytes - utf8Bytes(baseName(videoPath)) - 1 - utf8Bytes(kTrackExtension);
  return std::max(room, kMinTrackNameBytes);
}

QString TakeFileNames::baseName(const QString& videoPath) {
  QString name = QFileInfo(videoPath).fileName();
  const qsizetype dot = name.lastIndexOf(u'.');
  if (dot > 0) name.truncate(dot);
  if (name.endsWith(QStringLiteral("_video"))) name.chop(6);
  return name;
}

QString TakeFileNames::folder(const QString& videoPath) { return QFileInfo(videoPath).path(); }

QString TakeFileNames::trackURL(const QString& videoPath, const QString& suffix) {
  return derivedPath(videoPath, u'_' + suffix + kTrackExtension);
}

QString TakeFileNames::webcamURL(const QString& videoPath) { return derivedPath(videoPath, QStringLiteral("_webcam.mov")); }

QString TakeFileNames::webcamURL(const QString& videoPath, int number) {
  if (number < 2) return webcamURL(videoPath);
  return derivedPath(videoPath, QStringLiteral("_webcam-") + QString::number(number) + QStringLiteral(".mov"));
}

QString TakeFileNames::cleanedTrackName(const QString& name) {
  QString cleaned = trimmedWhitespace(name);
  cleaned.replace(u'/', u'-');
  return cleaned.isEmpty() ? QStringLiteral("input") : cleaned;
}

QString TakeFileNames::micTrackName(const QString& typed) {
  return typed.isEmpty() ? QStringLiteral("mic") : cleanedTrackName(typed);
}

QString TakeFileNames::extraInputTrackName(const QString& typed, const QString& deviceName, int channelIndex,
                                           int deviceChannelCount) {
  if (!typed.isEmpty()) return cleanedTrackName(typed);
  const int channels = std::max(deviceChannelCount, 1);
  const int channel = std::clamp(channelIndex, 0, channels - 1);
  return cleanedTrackName(deviceName) + QStringLiteral("_ch") + QString::number(channel + 1);
}

int TakeFileNames::extraCameraFileNumber(const QVector<QUuid>& extraCameraIDs, const QUuid& configID,
                                         int runningPosition) {
  const qsizetype index = extraCameraIDs.indexOf(configID);
  if (index >= 0) return int(index) + 2;
  return int(extraCameraIDs.size()) + runningPosition + 2;
}

}  // namespace trovix
