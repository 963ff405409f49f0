// Which writer and file name an editor gets, and the order of a take's files.

#include <QFileInfo>
#include <algorithm>

#include "ScreenRecorder/timeline/TimelineFile.h"

namespace trovix {

namespace {

// Unicode order of file names: by scalar value after canonical normalisation.
bool nameLess(const QString& a, const QString& b) {
  const QList<uint> ua = QFileInfo(a).fileName().normalized(QString::NormalizationForm_D).toUcs4();
  const QList<uint> ub = QFileInfo(b).fileName().normalized(QString::NormalizationForm_D).toUcs4();
  return std::lexicographical_compare(ua.begin(), ua.end(), ub.begin(), ub.end());
}

}  // namespace

QString TimelineFile::fileExtension(TimelineEditor editor) {
  switch (editor) {
    case TimelineEditor::finalCut: return QStringLiteral("fcpxml");
    case TimelineEditor::resolve: return QStringLiteral("otio");
    case TimelineEditor::premiere: return QStringLiteral("xml");
    case TimelineEditor::none: break;
  }
  return QString();
}

QString TimelineFile::document(const Take& take, TimelineEditor editor) {
  switch (editor) {
    case TimelineEditor::finalCut: return fcpxml(take);
    case TimelineEditor::resolve: return otio(take);
    case TimelineEditor::premiere: return premiereXML(take);
    case TimelineEditor::none: break;
  }
  return QString();
}

std::vector<QString> TimelineFile::nameOrder(const TakeFiles& files) {
  std::vector<QString> gathered;
  if (files.screen) gathered.push_back(*files.screen);
  gathered.insert(gathered.end(), files.cameras.begin(), files.cameras.end());
  gathered.insert(gathered.end(), files.sounds.begin(), files.sounds.end());
  std::stable_sort(gathered.begin(), gathered.end(), nameLess);
  return gathered;
}

}  // namespace trovix
