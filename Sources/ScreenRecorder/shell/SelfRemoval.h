#pragma once
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace trovix {

class Defaults;

// "Remove Trovix…": after the user confirms, removes what Trovix set up for
// this user (the "Trovix Audio" device and its configuration, its settings,
// caches and crash reports). Only what Trovix made is removed, by name, and a
// folder only once it is empty. A program installed as a package is left to
// the package manager: the farewell names the command. Nothing here builds a
// command line; every step is a plain file operation or a function given to
// it. Main thread; returns when the user has answered.
class SelfRemoval {
 public:
  // What one step did. A note is a success the user should still hear about.
  struct StepResult {
    enum class Kind { done, note, failed };
    Kind kind = Kind::done;
    QString text;  // the note, or what went wrong
    static StepResult done() { return {}; }
    static StepResult note(QString text) { return {Kind::note, std::move(text)}; }
    static StepResult failed(QString why) { return {Kind::failed, std::move(why)}; }
    // Failed with `why` when it is set, else done.
    static StepResult from(const std::optional<QString>& why) { return why ? failed(*why) : done(); }
    friend bool operator==(const StepResult&, const StepResult&) = default;
  };
  struct Step {
    QString name;
    std::function<StepResult()> run;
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

  // Every step runs, whatever the others did. Any failure: the report alert
  // names each failed step with its reason and what was removed all the same,
  // and the program keeps running. Otherwise the farewell, with the notes,
  // then quit.
  static Outcome run(const Plan& plan, const Dialogs& dialogs);

  // The settings (the file of `settings`, which then writes no more, and the
  // unreadable files it set aside), the caches folder and the crash reports
  // ("Trovix-….crash" files). Folders go only when nothing else is left in
  // them; a parent folder only when it is named "Trovix" as well.
  static std::vector<Step> standardSteps(Defaults& settings, const QString& cacheFolder, const QString& crashFolder);
  // "sudo apt remove <package>" when the package manager's file list for
  // `package` names `executable`; nothing for a copy that is not a package's.
  static std::optional<QString> packageRemovalCommand(const QString& executable, const QString& package,
                                                      const QString& dpkgInfoFolder = QStringLiteral(
                                                          "/var/lib/dpkg/info"));
  // Removes the files of `folder` whose names match one of `patterns`
  // (wildcards; links are removed, never followed; folders are left alone).
  // A folder that is not there has nothing to remove.
  static std::optional<QString> removeOurFiles(const QString& folder, const QStringList& patterns);
  // Removes `folder` when it is named `name` and nothing is left in it.
  static void removeIfEmpty(const QString& folder, const QString& name);

  // Alerts shown with the application's message boxes.
  static Dialogs messageBoxes(QWidget* parent);

  static QString confirmMessage() { return QStringLiteral("Remove Trovix from this computer?"); }
  static QString confirmInformative();
  static QString failedMessage() { return QStringLiteral("Trovix could not be removed."); }
  static QString partlyRemovedMessage() { return QStringLiteral("Trovix could only be partly removed."); }
  static QString farewellMessage() { return QStringLiteral("Trovix has been removed."); }
  static QString farewellInformative(const std::optional<QString>& packageCommand, const QStringList& notes = {});
};

}  // namespace trovix
