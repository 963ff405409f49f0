#pragma once
#include <QObject>
#include <QString>
#include <optional>

#include "ScreenRecorder/shell/FeedbackAsk.h"
#include "ScreenRecorder/shell/UpdateNotice.h"

namespace trovix {

// What the recorder asks of the application shell.
class ShellService {
 public:
  virtual ~ShellService() = default;
  // The newest crash report of the last 24 hours, cut to `maxCharacters`
  // characters. Synchronous file reads: called off the main thread.
  virtual std::optional<QString> latestCrashReport(int maxCharacters);

  // Who and where we run, for the diagnostics text.
  struct AppIdentity {
    QString appVersion;     // "?" when unknown
    QString buildVersion;   // "?" when unknown
    QString osName;         // the operating system's name, e.g. "Debian GNU/Linux"
    QString osVersion;      // its version
    QString hardwareModel;  // "unknown" when it cannot be read
  };
  virtual AppIdentity appIdentity();

  // Build facts and the bug-report form, as the main window shows them.
  enum class ReportRoute { button, crash, afterTake };
  // The bug-report form's address for that route, pre-filled with the build
  // facts, or nothing when no form is configured.
  virtual std::optional<QString> reportURL(ReportRoute route);
  virtual QString appVersion() const;
  virtual QString buildVersion() const;
  virtual bool showsBetaBadge() const;
};

}  // namespace trovix
