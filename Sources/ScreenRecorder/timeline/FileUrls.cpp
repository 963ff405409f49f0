#include "ScreenRecorder/timeline/FileUrls.h"

#include <QDir>
#include <QFileInfo>

namespace trovix::timeline {

QString FileUrls::resolvedPath(const QString& path) {
  const QFileInfo info(path);
  const QString canonical = info.canonicalFilePath();
  if (!canonical.isEmpty()) return canonical;
  return QDir::cleanPath(info.absoluteFilePath());
}

QString FileUrls::encodedPath(const QString& path) {
  // toPercentEncoding keeps letters, digits and "-._~" by default.
  static const QByteArray pathAllowed = QByteArrayLiteral("!$&'()*+,;=:@/");
  return QString::fromLatin1(path.toUtf8().toPercentEncoding(pathAllowed));
}

QString FileUrls::fileURL(const QString& path) {
  return QStringLiteral("file://") + encodedPath(resolvedPath(path));
}

}  // namespace trovix::timeline
