// The main window's responsiveness on the simulated backend:
//  - Launch: the time from starting the application to its window being
//    painted (goal: under 1 s).
//  - TakeStall: the longest the main thread goes without running its events
//    during a take with 8 level meters moving (goal: under 16 ms).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>

#include "Platform/sim/SimPlatform.h"
#include "Platform/system/Defaults.h"
#include "ScreenRecorder/core/manager/ScreenRecorderManager.h"
#include "ScreenRecorder/main_window/ContentView.h"

using namespace trovix;

namespace {

QString applicationPath() {
  const QString own = QCoreApplication::applicationDirPath();
  return QDir(own).filePath(QStringLiteral("../Sources/ScreenRecorder/trovix"));
}

void Launch(benchmark::State& state) {
  QTemporaryDir home;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", home.path());
  env.insert("XDG_CONFIG_HOME", home.filePath("config"));
  env.insert("XDG_STATE_HOME", home.filePath("state"));
  env.insert("TROVIX_PLATFORM", "sim");
  env.insert("TROVIX_STARTUP_PROBE", "1");
  env.insert("TROVIX_QUIT_AFTER_MS", "3000");
  if (!env.contains("QT_QPA_PLATFORM")) env.insert("QT_QPA_PLATFORM", "offscreen");
  double worst = 0;
  for (auto _ : state) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer clock;
    clock.start();
    p.start(applicationPath(), {});
    double shown = -1;
    QByteArray err;
    while (shown < 0 && p.waitForReadyRead(30000)) {
      err += p.readAllStandardError() + p.readAllStandardOutput();
      if (err.contains("window painted")) shown = double(clock.nsecsElapsed()) / 1e9;
    }
    if (shown < 0) {
      state.SkipWithError("the application did not report its window");
      p.kill();
      p.waitForFinished();
      break;
    }
    state.SetIterationTime(shown);
    worst = std::max(worst, shown);
    p.terminate();  // a quit request, as from the desktop
    p.waitForFinished(30000);
  }
  state.counters["worst_s"] = worst;
}
BENCHMARK(Launch)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void TakeStall(benchmark::State& state) {
  QTemporaryDir home;
  Defaults::useFile(home.filePath("settings.json"));
  auto sim = SimPlatform::make(SimCatalogue::standard());
  sim->setAuthorization(MediaType::Audio, AuthorizationStatus::Authorized);
  sim->setAuthorization(MediaType::Video, AuthorizationStatus::Authorized);
  auto previous = Platform::install(sim->backends());
  double worstMs = 0;
  for (auto _ : state) {
    ScreenRecorderManager recorder;
    ContentView view(recorder);
    view.setOutputFolderPath(home.path());
    view.show();
    QElapsedTimer settleClock;
    settleClock.start();
    while (settleClock.elapsed() < 500) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // Eight meters: the microphone and seven inputs of the interface.
    recorder.setScreenEnabled(true);
    recorder.setSelectedMicDeviceID(QString(SimIDs::kMicrophoneUID));
    ExtraAudioInputList extras;
    for (int channel = 0; channel < 7; ++channel) {
      auto row = ExtraAudioInputConfig::newRow();
      row.deviceID = QString(SimIDs::kInterfaceUID);
      row.channelIndex = channel;
      extras.push_back(row);
    }
    recorder.setExtraAudioInputs(extras);
    view.toggleRecording();
    QElapsedTimer clock;
    clock.start();
    while (!recorder.isRecording() && clock.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!recorder.isRecording()) {
      state.SkipWithError("the take did not start");
      break;
    }
    // A 1 ms timer: the gap between two of its runs is how long the main
    // thread was away.
    qint64 last = clock.nsecsElapsed();
    double longest = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
      const qint64 now = clock.nsecsElapsed();
      longest = std::max(longest, double(now - last) / 1e6);
      last = now;
    });
    tick.start(1);
    const qint64 end = clock.elapsed() + 5000;
    while (clock.elapsed() < end) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    tick.stop();
    view.toggleRecording();
    while ((recorder.isRecording() || recorder.isBusy()) && clock.elapsed() < end + 30000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    state.SetIterationTime(longest / 1000);
    worstMs = std::max(worstMs, longest);
  }
  state.counters["longest_stall_ms"] = worstMs;
  Platform::install(previous);
}
BENCHMARK(TakeStall)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
