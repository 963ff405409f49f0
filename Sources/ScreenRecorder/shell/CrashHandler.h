#pragma once
#include <QString>

namespace trovix {

// When the program dies of a fatal signal, writes out the lines the log still
// holds for standard error (StderrLines::writeOutAtCrash), then
// "Trovix-<date>.crash" (signal, version, build, time and a backtrace) into
// the crash-report folder, then lets the signal end the process as it would
// have. Everything the handler
// needs is prepared at install; the handler itself only makes
// async-signal-safe calls.
class CrashHandler {
 public:
  // Installs the handler for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT (on
  // an alternate stack, so a stack overflow is reported too). Creates the
  // folder. False when the folder cannot be made.
  static bool install(const QString& folder, const QString& version, const QString& build);

  // The report's file name for a time in seconds since 1970 (UTC):
  // "Trovix-2026-12-14-101500.crash". Writes a terminating zero; `size` must
  // be at least 40.
  static void fileName(long long epochSeconds, char* out, unsigned size);
};

}  // namespace trovix
