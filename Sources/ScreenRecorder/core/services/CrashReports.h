#pragma once
#include <QString>
#include <optional>

namespace trovix {

// The program's crash reports: "Trovix-<time>.crash" files the shell writes
// into "crash-reports" under the XDG state folder.
struct CrashReports {
  // $XDG_STATE_HOME/Trovix/crash-reports, else ~/.local/state/Trovix/crash-reports.
  static QString folder();

  // The newest report in `folder` (name starting "Trovix", extension "crash",
  // not hidden, not a symbolic link) when it was modified less than 24 hours
  // ago, as UTF-8 text. Longer than `maxCharacters` characters, it is cut and
  // ends with a note naming the full report's path. At most 1 MiB is read; a
  // larger file is treated as longer. Nothing when there is no such report or
  // it cannot be read as UTF-8.
  static std::optional<QString> latestCrashReport(int maxCharacters);
  static std::optional<QString> latestCrashReport(const QString& folder, int maxCharacters);

  static constexpr qint64 kMaxReadBytes = 1 << 20;
  static constexpr double kMaxAgeSeconds = 86400;
};

}  // namespace trovix
