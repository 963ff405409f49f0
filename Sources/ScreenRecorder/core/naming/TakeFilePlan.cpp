#include "ScreenRecorder/core/naming/TakeFilePlan.h"

#include <QFileInfo>

namespace trovix {

QString TakeFilePlan::reserveTrackName(const QString& name) {
  QString candidate = name;
  for (int n = 2; reserved_.contains(candidate.toLower()); ++n) {
    candidate = name + u'-' + QString::number(n);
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
