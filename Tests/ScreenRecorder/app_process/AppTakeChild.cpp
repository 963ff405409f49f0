// The application's shell in a child process, for tests that end it from
// outside: the quit guard watching the termination signals and the display
// as the program's own entry point does, the main window on the recorder, the
// screen captured from the X server (sound and cameras simulated), computer
// audio routed, and a take started at once into the folder given as the first
// argument. Says "recording" on standard output once the take runs, and at
// its very end which output device is the default.
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "Platform/capture/Platform.h"
#include "Platform/linux/LinuxPlatform.h"
#include "Platform/sim/SimCatalogue.h"
#include "ScreenRecorder/app/AppScenes.h"
#include "ScreenRecorder/app/MainWindow.h"
#include "ScreenRecorder/app/QuitGuard.h"
#include "ScreenRecorder/core/manager/ScreenRecorderManager.h"
#include "ScreenRecorder/main_window/ContentView.h"

namespace {

void say(const char* line) {
  std::fputs(line, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// The default output as the simulated sound hardware has it when the process
// ends, however it ends.
void sayDefaultOutput() {
  auto& audio = *trovix::Platform::current()->audio;
  const auto device = audio.defaultOutputDevice();
  const auto uid = device ? audio.deviceUID(*device) : std::nullopt;
  std::printf("default output: %s\n", uid ? uid->c_str() : "none");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: app_take_child <output folder>\n", stderr);
    return 2;
  }
  using namespace trovix;
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  const QString folder = QString::fromLocal8Bit(argv[1]);
  Platform::install(LinuxPlatform::make(nullptr, LinuxPlatform::Parts{true, false, false}));

  QuitGuard quit;
  quit.watchTerminationSignals();
  quit.watchDisplayLoss();
  ScreenRecorderManager recorder;
  WindowEnvironment env;
  env.openURL = [](const QUrl&) {};
  AppScenes scenes(recorder, quit, env, nullptr, [] { return false; });
  MainWindow& window = scenes.showMainWindow();
  std::atexit(sayDefaultOutput);

  recorder.setSelectedMicDeviceID(QString(SimIDs::kMicrophoneUID));
  recorder.setCaptureSystemAudioForDaw(true);
  window.content()->setOutputFolderPath(folder);
  window.content()->setSessionName(QStringLiteral("take"));
  QObject::connect(&recorder, &ScreenRecorderManager::isRecordingChanged, [&recorder] {
    if (recorder.isRecording()) say("recording");
  });
  // What the window tells the user, on standard error too: a start that
  // cannot go ahead says why.
  QObject::connect(&recorder, &ScreenRecorderManager::lastErrorChanged, [&recorder] {
    if (const auto error = recorder.lastError())
      std::fprintf(stderr, "window: %s\n", error->toUtf8().constData());
  });
  QObject::connect(&recorder, &ScreenRecorderManager::statusMessageChanged, [&recorder] {
    std::fprintf(stderr, "status: %s\n", recorder.statusMessage().toUtf8().constData());
  });
  // Started once computer audio is routed and nothing else is under way.
  auto* starter = new QTimer(&app);
  QObject::connect(starter, &QTimer::timeout, [&] {
    if (recorder.isBusy() || !recorder.isHoldingAudioRouting()) return;
    starter->stop();
    window.content()->toggleRecording();
  });
  starter->start(50);
  return app.exec();
}
