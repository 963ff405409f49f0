#include <QApplication>
#include <QEvent>
#include <QStyleFactory>
#include <QTimer>

#include "Platform/system/BrokenPipes.h"
#include "Platform/system/HeapTuning.h"
#include "Platform/system/StandardDescriptors.h"
#include "Platform/system/StderrLines.h"
#include "ScreenRecorder/app/AppScenes.h"
#include "ScreenRecorder/app/AppServices.h"
#include "ScreenRecorder/app/DisplayCheck.h"
#include "ScreenRecorder/shell/BuildFacts.h"
#include "ScreenRecorder/app/MainWindow.h"
#include "ScreenRecorder/app/QuitGuard.h"
#include "ScreenRecorder/app/SingleInstance.h"
#include "ScreenRecorder/app/ToolkitMessages.h"
#include "ScreenRecorder/core/manager/ScreenRecorderManager.h"
#include "ScreenRecorder/main_window/ContentView.h"
#include "ScreenRecorder/main_window/DesignTokens.h"

namespace {

// Says on standard error when the window has been painted for the first time
// (the launch benchmark waits for it).
class FirstPaintProbe : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::Paint) {
      trovix::StderrLines::push({"trovix: window painted"});
      watched->removeEventFilter(this);
    }
    return false;
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Before anything opens a file: a descriptor 0, 1 or 2 left closed by whoever
  // started us would go to the first file or socket opened, and the log's
  // lines with it.
  trovix::openClosedStandardDescriptors();
  // Before any thread starts: a log reader that goes away must not end a take.
  trovix::ignoreBrokenPipes();
  // Whatever the toolkit says goes through the program's standard-error
  // queue, which never holds a caller on a reader that stopped reading.
  trovix::ToolkitMessages::route();
  // Before anything large is allocated: see HeapTuning.h.
  trovix::keepLargeAllocationsInHeap();
  // Without a display Qt would abort: say what is missing instead.
  if (const auto missing = trovix::DisplayCheck::missingDisplaySentence(argc, argv)) {
    trovix::StderrLines::push({*missing});
    return 1;
  }
  QApplication app(argc, argv);
  // One copy per user: a second launch brings the running copy's window
  // forward and ends here, before it touches the settings or the output.
  trovix::SingleInstance instance;
  if (!instance.claim()) return 0;
  // Its folder refused: this copy runs, and says that it cannot keep others out.
  if (!instance.refusal().isEmpty()) trovix::StderrLines::push({instance.refusal().toLocal8Bit().toStdString()});
  QApplication::setApplicationName("Trovix");
  QApplication::setOrganizationName("Trovix");
  QApplication::setApplicationVersion(trovix::BuildFacts::current().appVersion);
  // The dark appearance, whatever the desktop's setting.
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  QPalette dark;
  dark.setColor(QPalette::Window, trovix::DesignColor::bg());
  dark.setColor(QPalette::WindowText, trovix::DesignColor::text());
  dark.setColor(QPalette::Base, trovix::DesignColor::surface());
  dark.setColor(QPalette::Text, trovix::DesignColor::text());
  dark.setColor(QPalette::Button, trovix::DesignColor::surface());
  dark.setColor(QPalette::ButtonText, trovix::DesignColor::text());
  dark.setColor(QPalette::ToolTipBase, trovix::DesignColor::surface());
  dark.setColor(QPalette::ToolTipText, trovix::DesignColor::text());
  dark.setColor(QPalette::Highlight, trovix::DesignColor::accent());
  QApplication::setPalette(dark);
  app.setQuitOnLastWindowClosed(false);
  trovix::AppFont::loadBundledFonts();

  trovix::AppServices::installCrashHandler();
  trovix::QuitGuard quit;
  quit.watchTerminationSignals();
  quit.watchDisplayLoss();
  trovix::ScreenRecorderManager recorder;
  if (!instance.refusal().isEmpty()) recorder.setLastError(instance.refusal());
  trovix::FeedbackAsk feedbackAsk;
  trovix::UpdateNotice updateNotice;
  trovix::WindowEnvironment env;
  env.feedbackAsk = &feedbackAsk;
  env.updateNotice = &updateNotice;
  trovix::AppServices services(recorder, quit, updateNotice);
  // The tray icon (or, without a tray, the main window's panel command) and
  // the main window.
  trovix::AppScenes scenes(recorder, quit, env, &services);
  FirstPaintProbe probe;
  trovix::MainWindow& window = scenes.showMainWindow();
  if (qEnvironmentVariableIsSet("TROVIX_STARTUP_PROBE")) window.content()->installEventFilter(&probe);
  QObject::connect(&instance, &trovix::SingleInstance::showRequested, &scenes, [&scenes] { scenes.showMainWindow(); });

  // Smoke runs: TROVIX_QUIT_AFTER_MS asks to quit (finishing a take first).
  bool ok = false;
  const int quitAfter = qEnvironmentVariableIntValue("TROVIX_QUIT_AFTER_MS", &ok);
  if (ok) QTimer::singleShot(quitAfter, &quit, &trovix::QuitGuard::requestQuit);
  return app.exec();
}
