#include "ScreenRecorder/app/AppServices.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QStandardPaths>

#include "Platform/system/Defaults.h"
#include "ScreenRecorder/app/MainWindow.h"
#include "ScreenRecorder/app/QuitGuard.h"
#include "ScreenRecorder/core/manager/ScreenRecorderManager.h"
#include "ScreenRecorder/core/services/CrashReports.h"
#include "ScreenRecorder/core/services/RecorderServices.h"
#include "ScreenRecorder/main_window/DesignTokens.h"
#include "ScreenRecorder/shell/AboutBox.h"
#include "ScreenRecorder/shell/AcknowledgementsView.h"
#include "ScreenRecorder/shell/Acknowledgements.h"
#include "ScreenRecorder/shell/BuildFacts.h"
#include "ScreenRecorder/shell/CompanionRemoval.h"
#include "ScreenRecorder/shell/CrashHandler.h"
#include "ScreenRecorder/shell/FeedUpdater.h"
#include "ScreenRecorder/shell/SelfRemoval.h"

#ifndef TROVIX_PACKAGE_NAME
#define TROVIX_PACKAGE_NAME "trovix"
#endif

namespace trovix {

AppServices::AppServices(ScreenRecorderManager& recorder, QuitGuard& quit, UpdateNotice& notice, QObject* parent)
    : QObject(parent), recorder_(recorder), quit_(quit) {
  auto alert = [](const QString& message, const QString& informative) {
    QMessageBox box(QMessageBox::Information, QStringLiteral("Trovix"), message, QMessageBox::Ok);
    box.setInformativeText(informative);
    box.exec();
  };
  updater_ = std::make_unique<FeedUpdater>(FeedUpdater::configured(Defaults::standard()), &notice,
                                           [](const QUrl& page) { return QDesktopServices::openUrl(page); }, alert);
  notice.controller = updater_.get();
  notice.activateApplication = [] {
    if (auto* w = MainWindow::current()) {
      w->show();
      w->raise();
      w->activateWindow();
    }
  };
  updater_->startSchedule();
}

AppServices::~AppServices() = default;

void AppServices::installCrashHandler() {
  const auto& facts = BuildFacts::current();
  CrashHandler::install(CrashReports::folder(), facts.appVersion, facts.buildVersion);
}

void AppServices::attach(MainWindow& window) {
  window.onAbout = [&window] { AboutBox::show(&window); };
  window.onAcknowledgements = [this] { showAcknowledgements(); };
  window.onRemove = [this, &window] { removeTrovix(&window); };
}

void AppServices::showAcknowledgements() {
  if (!acknowledgements_) {
    AcknowledgementsView::Look look;
    look.background = DesignColor::bg();
    look.text = DesignColor::text();
    acknowledgements_ = new AcknowledgementsView(Acknowledgements::load(), look);
    acknowledgements_->setAttribute(Qt::WA_DeleteOnClose);
  }
  acknowledgements_->show();
  acknowledgements_->raise();
  acknowledgements_->activateWindow();
}

void AppServices::removeTrovix(QWidget* parent) {
  // Removing undoes what a take relies on: never during one or while it finishes.
  if (recorder_.isRecording() || recorder_.isBusy()) return;
  SelfRemoval::Plan plan;
  plan.steps =
      CompanionRemoval::steps(PulseCompanionConfig(), [](std::string* why) { return PulseConnection::connect(why); });
  for (auto& step : SelfRemoval::standardSteps(
           Defaults::standard(),
           QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/Trovix"),
           CrashReports::folder()))
    plan.steps.push_back(std::move(step));
  plan.stopRelay = [this] { recorder_.services().routing->stopSystemAudioRelay(recorder_); };
  plan.quit = [this] { quit_.requestQuit(); };
  plan.packageRemovalCommand =
      SelfRemoval::packageRemovalCommand(QCoreApplication::applicationFilePath(), QStringLiteral(TROVIX_PACKAGE_NAME));
  SelfRemoval::run(plan, SelfRemoval::messageBoxes(parent));
}

}  // namespace trovix
