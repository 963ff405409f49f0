#include <QApplication>
#include <QEvent>
#include <QStyleFactory>
#include <QTimer>
#include <cstdio>

#include "Platform/system/BrokenPipes.h"
#include "Platform/system/HeapTuning.h"
#include "ScreenRecorder/app/AppScenes.h"
#include "ScreenRecorder/app/AppServices.h"
#include "ScreenRecorder/app/DisplayCheck.h"
#include "ScreenRecorder/shell/BuildFacts.h"
#include "ScreenRecorder/app/MainWindow.h"
#include "ScreenRecorder/app/QuitGuard.h"
#include "ScreenRecorder/app/SingleInstance.h"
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
      std::fputs("trovix: window painted\n", stderr);
      std::fflush(stderr);
      watched->removeEventFilter(this);
    }
    return false;
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts: a log reader that goes away must not end a take.
  trovix::ignoreBrokenPipes();
  // Before anything large is allocated: see HeapTuning.h.
  trovix::keepLargeAllocationsInHeap();
  // Without a display Qt would abort: say what is missing instead.
  if (const auto missing = trovix::DisplayCheck::missingDisplaySentence(argc, argv)) {
    std::fprintf(stderr, "%s\n", missing->c_str());
    return 1;
  }
  QApplication app(argc, argv);
  // One copy per user: a second launch brings the running copy's window
  // forward and ends here, before it touches the settings or the output.
  trovix::SingleInstance instance;
  if (!instance.claim()) return 0;
  // Its folder refused: this copy runs, and says that it cannot keep others out.
  if (!instance.refusal().isEmpty()) std::fprintf(stderr, "%s\n", qPrintable(instance.refusal()));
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
