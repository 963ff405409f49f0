#pragma once
#include <QObject>
#include <QString>
#include <optional>

#include "ScreenRecorder/shell/FeedbackAsk.h"

namespace trovix {

// What the recorder asks of the application shell.
class ShellService {
 public:
  virtual ~ShellService() = default;
  // The newest crash report of the last 24 hours, cut to `maxCharacters`
  // characters. Synchronous file reads: called off the main thread.
  virtual std::optional<QString> latestCrashReport(int maxCharacters);
};

}  // namespace trovix
