#pragma once
#include <QString>
#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace trovix {

// "Remove Trovix…": after the user confirms, removes what Trovix set up for
// this user (the "Trovix Audio" device's configuration, its settings, caches
// and crash reports). A program installed as a package is left to the
// package manager: the farewell names the command. Nothing here builds a
// command line; every step is a plain file operation or a function given to
// it. Main thread; returns when the user has answered.
class SelfRemoval {
 public:
  // One removal step: nothing when it succeeded, else what went wrong.
  struct Step {
    QString name;
    std::function<std::optional<QString>()> run;
  };
  struct Dialogs {
    // True only for "Remove Trovix".
    std::function<bool(const QString& message, const QString& informative)> confirm;
    std::function<void(const QString& message, const QString& informative)> report;
    // One button, "Quit".
    std::function<void(const QString& message, const QString& informative)> farewell;
  };
  struct Plan {
    std::vector<Step> steps;
    std::function<void()> stopRelay;  // gives the default output back first
    std::function<void()> quit;
    std::optional<QString> packageRemovalCommand;
  };
  enum class Outcome { cancelled, failed, removed };

  static Outcome run(const Plan& plan, const Dialogs& dialogs);

  // The standard steps: the companion device (when a remover is given), the
  // settings folder, the caches folder and the crash-report folder.
  static std::vector<Step> standardSteps(const QString& settingsFile, const QString& cacheFolder,
                                         const QString& crashFolder,
                                         std::function<std::optional<QString>()> removeCompanion);
  // "sudo apt remove <package>" when the package manager's file list for
  // `package` names `executable`; nothing for a copy that is not a package's.
  static std::optional<QString> packageRemovalCommand(const QString& executable, const QString& package,
                                                      const QString& dpkgInfoFolder = QStringLiteral(
                                                          "/var/lib/dpkg/info"));
  // Removes a folder of ours with what is inside (links are removed, never
  // followed); a folder that is not there counts as removed.
  static std::optional<QString> removeFolder(const QString& path);

  // Alerts shown with the application's message boxes.
  static Dialogs messageBoxes(QWidget* parent);

  static QString confirmMessage() { return QStringLiteral("Remove Trovix from this computer?"); }
  static QString confirmInformative();
  static QString failedMessage() { return QStringLiteral("Trovix could not be removed."); }
  static QString farewellMessage() { return QStringLiteral("Trovix has been removed."); }
  static QString farewellInformative(const std::optional<QString>& packageCommand);
};

}  // namespace trovix
