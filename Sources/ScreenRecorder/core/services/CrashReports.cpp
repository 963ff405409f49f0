#include "ScreenRecorder/core/services/CrashReports.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <chrono>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/media/Clocks.h"

namespace trovix {

namespace {

// Drops an incomplete UTF-8 sequence at the end of a prefix cut from a larger
// file, so that the cut itself does not read as invalid text.
QByteArray withoutTrailingPartialCharacter(QByteArray bytes) {
  int i = int(bytes.size()) - 1;
  int continuation = 0;
  while (i >= 0 && (uchar(bytes[i]) & 0xC0) == 0x80 && continuation < 3) {
    --i;
    ++continuation;
  }
  if (i < 0) return bytes;
  const uchar lead = uchar(bytes[i]);
  const int needed = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (needed > continuation + 1) bytes.truncate(i);
  return bytes;
}

// The first `count` user-perceived characters of `text`, or nothing when it
// has no more than that.
std::optional<QString> firstCharacters(const QString& text, int count) {
  if (text.size() <= count) return std::nullopt;  // never more characters than code units
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  int seen = 0;
  qsizetype pos = 0;
  while (seen < count) {
    const qsizetype next = finder.toNextBoundary();
    if (next < 0) return std::nullopt;
    pos = next;
    ++seen;
  }
  if (pos >= text.size()) return std::nullopt;
  return text.left(pos);
}

}  // namespace

QString CrashReports::folder() {
  QString state = qEnvironmentVariable("XDG_STATE_HOME");
  if (state.isEmpty() || !QDir::isAbsolutePath(state)) state = QDir::homePath() + QStringLiteral("/.local/state");
  return state + QStringLiteral("/Trovix/crash-reports");
}

std::optional<QString> CrashReports::latestCrashReport(int maxCharacters) {
  return latestCrashReport(folder(), maxCharacters);
}

std::optional<QString> CrashReports::latestCrashReport(const QString& folderPath, int maxCharacters) {
  QDir dir(folderPath);
  if (!dir.exists()) return std::nullopt;
  // Hidden files are not listed; symbolic links are listed so they can be refused.
  const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::System, QDir::NoSort);
  struct Candidate {
    QFileInfo info;
    QDateTime modified;
  };
  std::vector<Candidate> candidates;
  for (const QFileInfo& info : entries) {
    if (!info.fileName().startsWith(QStringLiteral("Trovix")) || info.suffix() != QStringLiteral("crash")) continue;
    if (info.isSymLink()) continue;  // a link could point anywhere
    // Only regular files: opening a FIFO or a device named like a report could
    // block start-up for good.
    if (!info.isFile()) continue;
    const QDateTime modified = info.fileTime(QFileDevice::FileModificationTime);
    if (!modified.isValid()) continue;
    candidates.push_back({info, modified});
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.modified > b.modified; });
  if (candidates.empty()) return std::nullopt;
  const Candidate& newest = candidates.front();

  const auto nowMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clocks::wallNow().time_since_epoch()).count();
  const double ageSeconds = double(nowMs - newest.modified.toMSecsSinceEpoch()) / 1000.0;
  if (ageSeconds >= kMaxAgeSeconds) return std::nullopt;

  // Opened without following a link that may have replaced the file since it
  // was listed, and without waiting (a FIFO put there since would block the
  // open); only a regular file is read.
  const int fd = ::open(QFile::encodeName(newest.info.filePath()).constData(),
                        O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  QFile file;
  if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    return std::nullopt;
  }
  QByteArray bytes = file.read(kMaxReadBytes + 1);
  const bool cutShort = bytes.size() > kMaxReadBytes;
  if (cutShort) bytes = withoutTrailingPartialCharacter(bytes.left(kMaxReadBytes));

  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = decoder.decode(bytes);
  if (decoder.hasError()) return std::nullopt;

  const QString note =
      QStringLiteral("\n\n[truncated — full report at ") + newest.info.absoluteFilePath() + QStringLiteral("]");
  const int count = std::max(maxCharacters, 0);
  if (auto head = firstCharacters(text, count)) return *head + note;
  if (cutShort) return text + note;
  return text;
}

}  // namespace trovix
