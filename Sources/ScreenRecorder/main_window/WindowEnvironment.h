#pragma once
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

#include "ScreenRecorder/core/services/ShellService.h"

namespace trovix {

// What the main window asks of the desktop, replaceable in tests: the folder
// chooser, opening a link or folder, and the shell's objects it shows.
struct WindowEnvironment {
  // Runs the folder chooser modally; the chosen folder's path, or nothing on
  // cancel. Default: Qt's folder dialog.
  std::function<std::optional<QString>(const QString& title)> chooseFolder;
  // Opens a link or a folder (the browser, the file manager). Default:
  // QDesktopServices.
  std::function<void(const QUrl&)> openURL;
  QPointer<UpdateNotice> updateNotice;
  QPointer<FeedbackAsk> feedbackAsk;

  // Fills every empty slot with its default.
  WindowEnvironment& completed();
};

}  // namespace trovix
