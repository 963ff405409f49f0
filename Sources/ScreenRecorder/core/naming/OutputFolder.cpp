#include "ScreenRecorder/core/naming/OutputFolder.h"

#include <QDir>
#include <QStandardPaths>

namespace trovix {

QString OutputFolder::defaultOutputFolder() {
  QString movies = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
  if (movies.isEmpty()) movies = QDir::homePath() + QStringLiteral("/Videos");
  return QDir(movies).filePath(QStringLiteral("Trovix"));
}

QString OutputFolder::outputFolder(const QString& storedPath) {
  return storedPath.isEmpty() ? defaultOutputFolder() : storedPath;
}

QString OutputFolder::prepareOutputFolder(const QString& storedPath) {
  const QString folder = outputFolder(storedPath);
  QDir().mkpath(folder);
  return folder;
}

}  // namespace trovix
