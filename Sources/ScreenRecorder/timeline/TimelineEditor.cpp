#include "ScreenRecorder/timeline/TimelineEditor.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "Platform/system/Defaults.h"

namespace trovix {

QString TimelineEditor::rawValue() const {
  switch (case_) {
    case finalCut: return QStringLiteral("finalCut");
    case resolve: return QStringLiteral("resolve");
    case premiere: return QStringLiteral("premiere");
    case none: break;
  }
  return QStringLiteral("none");
}

QString TimelineEditor::displayName() const {
  switch (case_) {
    case finalCut: return QStringLiteral("Final Cut");
    case resolve: return QStringLiteral("Resolve");
    case premiere: return QStringLiteral("Premiere");
    case none: break;
  }
  return QStringLiteral("None");
}

std::optional<TimelineEditor> TimelineEditor::fromRawValue(const QString& raw) {
  for (Case c : allCases) {
    if (TimelineEditor(c).rawValue() == raw) return TimelineEditor(c);
  }
  return std::nullopt;
}

TimelineEditor TimelineEditor::chosen(const std::optional<QString>& stored, TimelineEditor fallback) {
  if (stored) {
    if (auto editor = fromRawValue(*stored)) return *editor;
  }
  return fallback;
}

TimelineEditor TimelineEditor::current() {
  const auto stored = Defaults::standard().string(QStringLiteral("timelineEditor"));
  if (stored) {
    if (auto editor = fromRawValue(*stored)) return *editor;
  }
  return installedDefault();
}

TimelineEditor TimelineEditor::installedDefault() {
  // A function-local static is initialised once, safely against concurrent
  // first use; an editor installed later is noticed at the next launch.
  static const TimelineEditor found = findInstalled(EditorSearch::system());
  return found;
}

EditorSearch EditorSearch::system() {
  EditorSearch search;
  search.applicationFolders = QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
  search.installFolders = {QStringLiteral("/opt/resolve")};
  return search;
}

namespace {

// The program an Exec line starts: its first word, quotes removed.
QString execProgram(const QString& exec) {
  const QString s = exec.trimmed();
  if (s.startsWith(QLatin1Char('"'))) {
    const qsizetype close = s.indexOf(QLatin1Char('"'), 1);
    return close > 0 ? s.mid(1, close - 1) : s.mid(1);
  }
  const qsizetype space = s.indexOf(QLatin1Char(' '));
  return space < 0 ? s : s.left(space);
}

// Whether a desktop entry is DaVinci Resolve's: its name says "DaVinci
// Resolve", or the program it starts is called "resolve" or lives in
// Resolve's install folder.
bool namesResolve(const QString& desktopFile) {
  QFile file(desktopFile);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
  bool inEntry = false;
  bool hidden = false;
  bool matches = false;
  while (!file.atEnd()) {
    const QString line = QString::fromUtf8(file.readLine()).trimmed();
    if (line.startsWith(QLatin1Char('['))) {
      inEntry = line == QLatin1String("[Desktop Entry]");
      continue;
    }
    if (!inEntry) continue;
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq <= 0) continue;
    const QString key = line.left(eq).trimmed();
    const QString value = line.mid(eq + 1).trimmed();
    if (key == QLatin1String("Name") &&
        value.contains(QLatin1String("DaVinci Resolve"), Qt::CaseInsensitive)) {
      matches = true;
    } else if (key == QLatin1String("Exec")) {
      const QString program = execProgram(value);
      if (QFileInfo(program).fileName().compare(QLatin1String("resolve"), Qt::CaseInsensitive) == 0 ||
          program.startsWith(QLatin1String("/opt/resolve/"))) {
        matches = true;
      }
    } else if (key == QLatin1String("Hidden") && value == QLatin1String("true")) {
      hidden = true;  // an entry the user deleted
    }
  }
  return matches && !hidden;
}

bool resolveInstalled(const EditorSearch& search) {
  for (const QString& folder : search.installFolders) {
    if (QFileInfo(folder).isDir()) return true;
  }
  for (const QString& folder : search.applicationFolders) {
    QDirIterator it(folder, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      if (namesResolve(it.next())) return true;
    }
  }
  return false;
}

}  // namespace

TimelineEditor TimelineEditor::findInstalled(const EditorSearch& search) {
  // Final Cut Pro and Premiere Pro are never found on Linux; the order of the
  // groups still holds: Final Cut, Resolve, Premiere, none.
  if (resolveInstalled(search)) return resolve;
  return none;
}

}  // namespace trovix
