#include "ScreenRecorder/shell/SelfRemoval.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

namespace trovix {

QString SelfRemoval::confirmInformative() {
  return QStringLiteral(
      "This removes the \u201cTrovix Audio\u201d device and Trovix's settings, caches and crash reports. "
      "Sound that went to \u201cTrovix Audio\u201d goes back to your usual output.\n\n"
      "Your recordings are not touched, wherever you keep them.");
}

QString SelfRemoval::farewellInformative(const std::optional<QString>& packageCommand) {
  QString text = QStringLiteral("Your recordings are still where you left them.");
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

  QStringList failures;
  for (const Step& step : plan.steps) {
    if (!step.run) continue;
    if (auto error = step.run()) failures << step.name + QStringLiteral(": ") + *error;
  }
  if (!failures.isEmpty()) {
    if (dialogs.report) dialogs.report(failedMessage(), failures.join(QLatin1Char('\n')));
    return Outcome::failed;
  }
  if (dialogs.farewell) dialogs.farewell(farewellMessage(), farewellInformative(plan.packageRemovalCommand));
  if (plan.quit) plan.quit();
  return Outcome::removed;
}

std::optional<QString> SelfRemoval::removeFolder(const QString& path) {
  QFileInfo info(path);
  if (!info.exists() && !info.isSymLink()) return std::nullopt;
  if (info.isSymLink() || !info.isDir()) {
    if (QFile::remove(path)) return std::nullopt;
    return QStringLiteral("couldn't remove ") + path;
  }
  if (QDir(path).removeRecursively()) return std::nullopt;
  return QStringLiteral("couldn't remove ") + path;
}

std::vector<SelfRemoval::Step> SelfRemoval::standardSteps(const QString& settingsFile, const QString& cacheFolder,
                                                          const QString& crashFolder,
                                                          std::function<std::optional<QString>()> removeCompanion) {
  std::vector<Step> steps;
  if (removeCompanion) steps.push_back({QStringLiteral("The \u201cTrovix Audio\u201d device"), removeCompanion});
  steps.push_back({QStringLiteral("Settings"), [settingsFile]() -> std::optional<QString> {
                     // The settings live in a folder of their own; anything else is
                     // left alone and only the file goes.
                     const QFileInfo file(settingsFile);
                     if (file.dir().dirName() == QStringLiteral("Trovix")) return removeFolder(file.absolutePath());
                     if (!file.exists() || QFile::remove(settingsFile)) return std::nullopt;
                     return QStringLiteral("couldn't remove ") + settingsFile;
                   }});
  steps.push_back({QStringLiteral("Caches"), [cacheFolder] { return removeFolder(cacheFolder); }});
  steps.push_back({QStringLiteral("Crash reports"), [crashFolder] { return removeFolder(crashFolder); }});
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
