#include "ScreenRecorder/core/naming/TakeFilePlan.h"

#include <QFileInfo>

#include "ScreenRecorder/core/naming/TakeFileNames.h"

namespace trovix {

QString TakeFilePlan::reserveTrackName(const QString& name, int maxBytes) {
  QString candidate = TakeFileNames::cutToUtf8Bytes(name, maxBytes);
  for (int n = 2; reserved_.contains(candidate.toLower()); ++n) {
    const QString number = u'-' + QString::number(n);
    candidate = TakeFileNames::cutToUtf8Bytes(name, maxBytes - int(number.size())) + number;
  }
  reserved_.insert(candidate.toLower());
  return candidate;
}

QString TakeFilePlan::planOutput(const QString& path) {
  planned_.append(path);
  return path;
}

QStringList TakeFilePlan::existingFiles() const {
  QStringList existing;
  for (const auto& path : planned_) {
    // A dangling symbolic link is still a name that writing would clash with.
    const QFileInfo info(path);
    if (info.exists() || info.isSymLink()) existing.append(info.fileName());
  }
  return existing;
}

void TakeFilePlan::reset() {
  reserved_.clear();
  planned_.clear();
}

}  // namespace trovix
