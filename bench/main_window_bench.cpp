// The main window's responsiveness on the simulated backend:
//  - Launch: the time from starting the application to its window being
//    painted (goal: under 1 s).
//  - TakeStalls: the longest the main thread goes without running its events
//    while a take starts, runs with 8 level meters moving, and stops (goal:
//    under 16 ms), with the median and the worst over several takes.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

#include "support/QtBench.h"
#include "Platform/sim/SimPlatform.h"
#include "Platform/system/Defaults.h"
#include "ScreenRecorder/core/manager/ScreenRecorderManager.h"
#include "ScreenRecorder/main_window/ContentView.h"
#include "ScreenRecorder/main_window/DesignTokens.h"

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

using bench::runLoopUntil;

// The longest gap between two runs of a 1 ms timer on the main thread: how
// long the main thread was kept from its events.
class StallWatch {
 public:
  StallWatch() {
    tick_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick_, &QTimer::timeout, [this] { mark(); });
  }
  void begin() {
    clock_.start();
    last_ = clock_.nsecsElapsed();
    lastCpu_ = threadCpuNs();
    longest_ = longestCpu_ = 0;
    tick_.start(1);
  }
  // The longest gap in wall-clock time, in ms.
  double end() {
    tick_.stop();
    mark();
    return longest_;
  }
  // The most CPU time the main thread spent in one gap, in ms: its own work,
  // without the time a loaded machine kept it waiting for a core.
  double longestCpu() const { return longestCpu_; }

 private:
  static qint64 threadCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  }
  void mark() {
    const qint64 now = clock_.nsecsElapsed();
    const qint64 cpu = threadCpuNs();
    longest_ = std::max(longest_, double(now - last_) / 1e6);
    longestCpu_ = std::max(longestCpu_, double(cpu - lastCpu_) / 1e6);
    last_ = now;
    lastCpu_ = cpu;
  }

  QTimer tick_;
  QElapsedTimer clock_;
  qint64 last_ = 0;
  qint64 lastCpu_ = 0;
  double longest_ = 0;
  double longestCpu_ = 0;
};

// The microphone and seven channels of the interface: eight audio rows, each
// with its level meter.
void armEightAudioRows(ScreenRecorderManager& recorder) {
  recorder.setSelectedMicDeviceID(QString(SimIDs::kMicrophoneUID));
  ExtraAudioInputList extras;
  for (int channel = 0; channel < 7; ++channel) {
    auto row = ExtraAudioInputConfig::newRow();
    row.deviceID = QString(SimIDs::kInterfaceUID);
    row.channelIndex = channel;
    extras.push_back(row);
  }
  recorder.setExtraAudioInputs(extras);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The longest main-thread stall in each phase of a take made from the main
// window on the application's own event loop: the start (record button to
// "recording"), 5 s of a running take with eight level meters moving (the
// microphone and seven inputs of the interface, plus the screen), and the stop
// (record button to idle with every file finished). Each iteration is one
// take; the counters give the median and the worst of each phase over the
// iterations. /0 makes a fresh recorder and window for every take, so every
// take is a first one; /1 keeps one recorder and window for all, as the
// application does: a window that has once been as tall as a take makes it
// keeps its backing store, whose first filling is costly (the system maps in
// every page of it).
void TakeStalls(benchmark::State& state) {
  const bool oneWindow = state.range(0) != 0;
  QTemporaryDir home;
  Defaults::useFile(home.filePath("settings.json"));
  auto sim = SimPlatform::make(SimCatalogue::standard());
  sim->setAuthorization(MediaType::Audio, AuthorizationStatus::Authorized);
  sim->setAuthorization(MediaType::Video, AuthorizationStatus::Authorized);
  auto previous = Platform::install(sim->backends());
  std::vector<double> starts, runs, stops, startsCpu, runsCpu, stopsCpu;
  int take = 0;
  std::unique_ptr<ScreenRecorderManager> kept;
  std::unique_ptr<ContentView> keptView;
  for (auto _ : state) {
    QDir folder(home.filePath(QString("take%1").arg(take++)));
    folder.mkpath(".");
    if (!oneWindow || !kept) {
      keptView.reset();
      kept = std::make_unique<ScreenRecorderManager>();
      keptView = std::make_unique<ContentView>(*kept);
      keptView->show();
      runLoopUntil([] { return false; }, 500);
      kept->setScreenEnabled(true);
      armEightAudioRows(*kept);
    }
    ScreenRecorderManager& recorder = *kept;
    ContentView& view = *keptView;
    view.setOutputFolderPath(folder.path());
    // The monitor sessions the new inputs open settle before the take.
    runLoopUntil([] { return false; }, 500);

    StallWatch watch;
    watch.begin();
    QTimer::singleShot(0, [&view] { view.toggleRecording(); });
    const bool started = runLoopUntil([&] { return recorder.isRecording() && !recorder.isBusy(); }, 30000);
    const double startStall = watch.end();
    startsCpu.push_back(watch.longestCpu());
    if (!started) {
      const std::string why = ("the take did not start: " + recorder.lastError().value_or("no error")).toStdString();
      state.SkipWithError(why.c_str());
      break;
    }
    watch.begin();
    runLoopUntil([] { return false; }, 5000);
    const double runStall = watch.end();
    runsCpu.push_back(watch.longestCpu());
    watch.begin();
    QTimer::singleShot(0, [&view] { view.toggleRecording(); });
    const bool stopped = runLoopUntil([&] { return !recorder.isRecording() && !recorder.isBusy(); }, 60000);
    const double stopStall = watch.end();
    stopsCpu.push_back(watch.longestCpu());
    if (!stopped) {
      state.SkipWithError("the take did not stop");
      break;
    }
    starts.push_back(startStall);
    runs.push_back(runStall);
    stops.push_back(stopStall);
    state.SetIterationTime(std::max({startStall, runStall, stopStall}) / 1000);
  }
  if (!starts.empty()) {
    state.counters["start_median_ms"] = median(starts);
    state.counters["start_max_ms"] = *std::max_element(starts.begin(), starts.end());
    state.counters["run_median_ms"] = median(runs);
    state.counters["run_max_ms"] = *std::max_element(runs.begin(), runs.end());
    state.counters["stop_median_ms"] = median(stops);
    state.counters["stop_max_ms"] = *std::max_element(stops.begin(), stops.end());
    state.counters["start_cpu_median_ms"] = median(startsCpu);
    state.counters["start_cpu_max_ms"] = *std::max_element(startsCpu.begin(), startsCpu.end());
    state.counters["run_cpu_median_ms"] = median(runsCpu);
    state.counters["run_cpu_max_ms"] = *std::max_element(runsCpu.begin(), runsCpu.end());
    state.counters["stop_cpu_median_ms"] = median(stopsCpu);
    state.counters["stop_cpu_max_ms"] = *std::max_element(stopsCpu.begin(), stopsCpu.end());
  }
  keptView.reset();
  kept.reset();
  Platform::install(previous);
}
BENCHMARK(TakeStalls)->Arg(0)->Arg(1)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// One full refresh of the window (what every published change of the
// recorder costs the main thread) with eight audio rows, idle and recording.
void WindowRefresh(benchmark::State& state) {
  QTemporaryDir home;
  Defaults::useFile(home.filePath("settings.json"));
  auto sim = SimPlatform::make(SimCatalogue::standard());
  sim->setAuthorization(MediaType::Audio, AuthorizationStatus::Authorized);
  sim->setAuthorization(MediaType::Video, AuthorizationStatus::Authorized);
  auto previous = Platform::install(sim->backends());
  {
    ScreenRecorderManager recorder;
    ContentView view(recorder);
    view.setOutputFolderPath(home.path());
    armEightAudioRows(recorder);
    view.show();
    runLoopUntil([] { return false; }, 300);
    recorder.setIsRecording(state.range(0) != 0);
    runLoopUntil([] { return false; }, 100);
    for (auto _ : state) {
      view.refresh();
      QCoreApplication::processEvents();  // the layout and paint it causes
    }
    recorder.setIsRecording(false);
  }
  Platform::install(previous);
}
BENCHMARK(WindowRefresh)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Painting the window's backdrop over a meter's rectangle (what each meter
// update repaints under it) and over the whole window (a resize), at a size
// that changes every time as the window's does when a take starts or stops.
void WindowBackdrop(benchmark::State& state) {
  const bool whole = state.range(0) != 0;
  QImage target(660, 1400, QImage::Format_RGB32);
  int height = 1000;
  for (auto _ : state) {
    height = 1000 + (height + 7) % 400;
    QPainter p(&target);
    if (!whole) p.setClipRect(QRect(200, 600, 120, 8));
    DesignColor::paintWindowBackground(p, QRectF(0, 0, 660, height));
  }
}
BENCHMARK(WindowBackdrop)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return trovix::bench::runWidgetBenchmarks(argc, argv); }
