#include "ScreenRecorder/shell/SelfRemoval.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

#include "Platform/system/Defaults.h"

namespace trovix {

QString SelfRemoval::confirmInformative() {
  return QStringLiteral(
      "This removes the \u201cTrovix Audio\u201d device and Trovix's settings, caches and crash reports. "
      "Sound that went to \u201cTrovix Audio\u201d goes back to your usual output.\n\n"
      "Your recordings are not touched, wherever you keep them.");
}

QString SelfRemoval::farewellInformative(const std::optional<QString>& packageCommand, const QStringList& notes) {
  QString text = QStringLiteral("Your recordings are still where you left them.");
  for (const QString& note : notes) text += QStringLiteral("\n\n") + note;
  if (packageCommand) {
    text += QStringLiteral("\n\nTo remove the program itself, run this in a terminal:\n") + *packageCommand;
  } else {
    text += QStringLiteral("\n\nThis copy of the program was not installed as a package: delete its folder "
                           "whenever you like.");
  }
  return text;
}

SelfRemoval::Outcome SelfRemoval::run(const Plan& plan, const Dialogs& dialogs) {
  if (!dialogs.confirm || !dialogs.confirm(confirmMessage(), confirmInformative())) return Outcome::cancelled;
  // Only now, once the user has said yes: a cancel leaves the routing as it was.
  if (plan.stopRelay) plan.stopRelay();

  QStringList failures, notes, removed;
  for (const Step& step : plan.steps) {
    if (!step.run) continue;
    const StepResult result = step.run();
    switch (result.kind) {
      case StepResult::Kind::failed:
        failures << step.name + QStringLiteral(": ") + result.text;
        break;
      case StepResult::Kind::note:
        notes << result.text;
        [[fallthrough]];
      case StepResult::Kind::done:
        removed << step.name;
        break;
    }
  }
  if (!failures.isEmpty()) {
    QString text = failures.join(QLatin1Char('\n'));
    if (!removed.isEmpty())
      text += QStringLiteral("\n\nRemoved all the same: ") + removed.join(QStringLiteral(", ")) + '.';
    for (const QString& note : notes) text += QStringLiteral("\n\n") + note;
    if (dialogs.report) dialogs.report(removed.isEmpty() ? failedMessage() : partlyRemovedMessage(), text);
    return Outcome::failed;
  }
  if (dialogs.farewell) dialogs.farewell(farewellMessage(), farewellInformative(plan.packageRemovalCommand, notes));
  if (plan.quit) plan.quit();
  return Outcome::removed;
}

std::optional<QString> SelfRemoval::removeOurFiles(const QString& folder, const QStringList& patterns) {
  const QDir dir(folder);
  if (!dir.exists() || patterns.isEmpty()) return std::nullopt;
  QStringList left;
  for (const QFileInfo& entry : dir.entryInfoList(patterns, QDir::Files | QDir::System | QDir::Hidden)) {
    if (entry.isDir() && !entry.isSymLink()) continue;
    if (!QFile::remove(entry.filePath())) left << entry.filePath();
  }
  if (left.isEmpty()) return std::nullopt;
  return QStringLiteral("couldn't remove ") + left.join(QStringLiteral(", "));
}

void SelfRemoval::removeIfEmpty(const QString& folder, const QString& name) {
  const QFileInfo info(folder);
  if (info.fileName() != name || info.isSymLink() || !info.isDir()) return;
  QDir().rmdir(folder);  // only an empty folder goes
}

std::vector<SelfRemoval::Step> SelfRemoval::standardSteps(Defaults& settings, const QString& cacheFolder,
                                                          const QString& crashFolder) {
  const QString trovix = QStringLiteral("Trovix");
  std::vector<Step> steps;
  steps.push_back(
      {QStringLiteral("Settings"), [&settings, trovix] {
         const QFileInfo file(settings.path());
         QString error;
         if (!settings.removeFileAndStopWriting(&error))
           return StepResult::failed(QStringLiteral("couldn't remove ") + file.filePath() + " (" + error + ")");
         // Settings files it could not read and kept aside.
         const auto left = removeOurFiles(file.absolutePath(), {file.fileName() + QStringLiteral(".unreadable-*")});
         removeIfEmpty(file.absolutePath(), trovix);
         return StepResult::from(left);
       }});
  steps.push_back({QStringLiteral("Caches"), [cacheFolder, trovix] {
                     // Trovix keeps no cache files of its own: the folder goes when empty.
                     removeIfEmpty(cacheFolder, trovix);
                     return StepResult::done();
                   }});
  steps.push_back({QStringLiteral("Crash reports"), [crashFolder, trovix] {
                     const auto left = removeOurFiles(crashFolder, {QStringLiteral("Trovix-*.crash")});
                     removeIfEmpty(crashFolder, QStringLiteral("crash-reports"));
                     removeIfEmpty(QFileInfo(crashFolder).absolutePath(), trovix);
                     return StepResult::from(left);
                   }});
  return steps;
}

std::optional<QString> SelfRemoval::packageRemovalCommand(const QString& executable, const QString& package,
                                                          const QString& dpkgInfoFolder) {
  QFile list(dpkgInfoFolder + QLatin1Char('/') + package + QStringLiteral(".list"));
  if (!list.open(QIODevice::ReadOnly)) return std::nullopt;
  const QString wanted = QFileInfo(executable).canonicalFilePath();
  const QString asGiven = QFileInfo(executable).absoluteFilePath();
  while (!list.atEnd()) {
    const QString line = QString::fromUtf8(list.readLine()).trimmed();
    if (line.isEmpty()) continue;
    if (line == asGiven || (!wanted.isEmpty() && QFileInfo(line).canonicalFilePath() == wanted)) {
      return QStringLiteral("sudo apt remove ") + package;
    }
  }
  return std::nullopt;
}

SelfRemoval::Dialogs SelfRemoval::messageBoxes(QWidget* parent) {
  Dialogs d;
  d.confirm = [parent](const QString& message, const QString& informative) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Trovix"), message, QMessageBox::NoButton, parent);
    box.setInformativeText(informative);
    auto* remove = box.addButton(QStringLiteral("Remove Trovix"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(remove);
    box.exec();
    return box.clickedButton() == remove;
  };
  d.report = [parent](const QString& message, const QString& informative) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Trovix"), message, QMessageBox::Ok, parent);
    box.setInformativeText(informative);
    box.exec();
  };
  d.farewell = [parent](const QString& message, const QString& informative) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Trovix"), message, QMessageBox::NoButton, parent);
    box.setInformativeText(informative);
    box.addButton(QStringLiteral("Quit"), QMessageBox::AcceptRole);
    box.exec();
  };
  return d;
}

}  // namespace trovix
