#include "Platform/linux/pulse/PulseCompanionConfig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>
#include <cstdlib>

namespace trovix {

namespace {

bool writeAtomically(const QString& path, const QByteArray& data, std::string* error) {
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
    if (error) *error = "Couldn't create the folder of " + path.toStdString() + ".";
    return false;
  }
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
    if (error) *error = "Couldn't write " + path.toStdString() + ": " + file.errorString().toStdString();
    return false;
  }
  return true;
}

// The file's lines without the empty one after its last line break.
bool readLines(const QString& path, QStringList& lines, std::string* error) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    if (error) *error = "Couldn't read " + path.toStdString() + ".";
    return false;
  }
  lines = QString::fromUtf8(file.readAll()).split('\n');
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return true;
}

}  // namespace

PulseCompanionConfig::PulseCompanionConfig(std::string configHome) : configHome_(std::move(configHome)) {
  if (!configHome_.empty()) return;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
    configHome_ = xdg;
  else if (const char* home = std::getenv("HOME"); home && *home)
    configHome_ = std::string(home) + "/.config";
}

std::string PulseCompanionConfig::dropInPath() const {
  return configHome_ + "/pipewire/pipewire-pulse.conf.d/" + kDropInName;
}

std::string PulseCompanionConfig::defaultPaPath() const { return configHome_ + "/pulse/default.pa"; }

bool PulseCompanionConfig::write(bool pipeWire, const std::string& moduleArguments, std::string* error) const {
  if (configHome_.empty()) {
    if (error) *error = "There is no configuration folder (neither XDG_CONFIG_HOME nor HOME is set).";
    return false;
  }
  if (pipeWire) {
    const QString args = QString::fromStdString(moduleArguments).replace('"', "\\\"");
    const QString text =
        "# Trovix Audio, the companion output of Trovix. Removing it from Trovix deletes this file.\n"
        "pulse.cmd = [\n  { cmd = \"load-module\" args = \"module-null-sink " +
        args + "\" flags = [ \"nofail\" ] }\n]\n";
    return writeAtomically(QString::fromStdString(dropInPath()), text.toUtf8(), error);
  }
  const QString path = QString::fromStdString(defaultPaPath());
  QStringList lines;
  if (QFileInfo::exists(path)) {
    if (!readLines(path, lines, error)) return false;
    if (lines.contains(kBlockBegin)) return true;  // already there
  } else {
    // A per-user default.pa replaces the system's: include it first.
    lines << kCreatedLine << kSystemInclude;
  }
  lines << kBlockBegin << ".nofail"
        << "load-module module-null-sink " + QString::fromStdString(moduleArguments) << ".fail" << kBlockEnd;
  return writeAtomically(path, (lines.join('\n') + '\n').toUtf8(), error);
}

bool PulseCompanionConfig::remove(std::string* error) const {
  if (configHome_.empty()) return true;
  // Both kinds, whichever server wrote them; the block is looked at even when
  // the drop-in could not be removed.
  std::string dropInError;
  const QString dropIn = QString::fromStdString(dropInPath());
  const bool dropInOk = !QFileInfo(dropIn).exists() || QFile::remove(dropIn);
  if (!dropInOk) dropInError = "Couldn't remove " + dropIn.toStdString() + ".";
  std::string blockError;
  const bool blockOk = removeBlock(&blockError);
  if (error) {
    *error = dropInError;
    if (!dropInError.empty() && !blockError.empty()) *error += " ";
    *error += blockError;
  }
  return dropInOk && blockOk;
}

bool PulseCompanionConfig::removeBlock(std::string* error) const {
  const QString path = QString::fromStdString(defaultPaPath());
  if (!QFileInfo::exists(path)) return true;
  QStringList lines;
  if (!readLines(path, lines, error)) return false;
  // Every block must be whole before any line is taken out.
  std::vector<std::pair<qsizetype, qsizetype>> blocks;
  for (qsizetype from = 0;;) {
    const qsizetype begin = lines.indexOf(kBlockBegin, from);
    if (begin < 0) break;
    const qsizetype end = lines.indexOf(kBlockEnd, begin + 1);
    if (end < 0) {
      if (error) {
        *error = path.toStdString() +
                 " has the line that starts Trovix's part but not the one that ends it, so it was left as it is. "
                 "Remove the \u201cTrovix Audio\u201d lines from it yourself.";
      }
      return false;
    }
    blocks.emplace_back(begin, end);
    from = end + 1;
  }
  if (blocks.empty()) return true;
  for (auto it = blocks.rbegin(); it != blocks.rend(); ++it)
    lines.erase(lines.begin() + it->first, lines.begin() + it->second + 1);
  if (lines == QStringList{kCreatedLine, kSystemInclude}) {
    if (QFile::remove(path)) return true;
    if (error) *error = "Couldn't remove " + path.toStdString() + ".";
    return false;
  }
  return writeAtomically(path, (lines.join('\n') + '\n').toUtf8(), error);
}

}  // namespace trovix
