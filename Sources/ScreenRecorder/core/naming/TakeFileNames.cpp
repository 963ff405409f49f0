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

}  // namespace

QString TakeFileNames::baseName(const QString& videoPath) {
  QString name = QFileInfo(videoPath).fileName();
  const qsizetype dot = name.lastIndexOf(u'.');
  if (dot > 0) name.truncate(dot);
  if (name.endsWith(QStringLiteral("_video"))) name.chop(6);
  return name;
}

QString TakeFileNames::folder(const QString& videoPath) { return QFileInfo(videoPath).path(); }

QString TakeFileNames::trackURL(const QString& videoPath, const QString& suffix) {
  return QDir(folder(videoPath)).filePath(baseName(videoPath) + u'_' + suffix + QStringLiteral(".wav"));
}

QString TakeFileNames::webcamURL(const QString& videoPath) {
  return QDir(folder(videoPath)).filePath(baseName(videoPath) + QStringLiteral("_webcam.mov"));
}

QString TakeFileNames::webcamURL(const QString& videoPath, int number) {
  if (number < 2) return webcamURL(videoPath);
  return QDir(folder(videoPath)).filePath(baseName(videoPath) + QStringLiteral("_webcam-") + QString::number(number) +
                                          QStringLiteral(".mov"));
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
