// Stop latency: the time from stopRecording() to the final status for a 1 min
// and a 10 min simulated take (screen at 30 fps, the microphone starting
// 120 ms late, two extra inputs starting 250 ms late: the WAV writers line
// their files up as they write, so the padding step finds nothing to copy),
// broken down by step, and the longest stretch the stop holds the main thread
// without awaiting (goal: under 16 ms).
//
// The take is recorded in virtual time on the simulated backend, paced to the
// screen encoder so that no frame is dropped; only the stop is timed, in real
// time. The display is 640 × 360 by default so a 10 min take records in
// reasonable time; TROVIX_BENCH_FULL_HD=1 records 1920 × 1080.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/capture/Platform.h"
#include "Platform/dispatch/VirtualTimeExecutor.h"
#include "Platform/sim/SimPlatform.h"
#include "Platform/system/Defaults.h"
#include "Platform/system/Log.h"
#include "ScreenRecorder/core/manager/ScreenRecorderManager.h"
#include "ScreenRecorder/core/monitoring/AudioMonitorSessions.h"
#include "ScreenRecorder/core/stop/TakeStop.h"
#include "ScreenRecorder/core/take/RecorderTake.h"

using namespace trovix;
using Clock = std::chrono::steady_clock;

namespace {

// The always-running audio sessions the take records from.
class AudioOnlyMonitoring : public MonitoringService {
 public:
  QCoro::Task<> configureMicPreview(ScreenRecorderManager& r) override {
    co_await AudioMonitorSessions::configureMicPreview(r);
  }
  QCoro::Task<> configureDawPreview(ScreenRecorderManager& r) override {
    co_await AudioMonitorSessions::configureDawPreview(r);
  }
  QCoro::Task<> configureExtraPreviews(ScreenRecorderManager& r) override {
    co_await AudioMonitorSessions::configureExtraPreviews(r);
  }
  void syncRoutingCache(ScreenRecorderManager& r) override { AudioMonitorSessions::syncRoutingCache(r); }
};

ExtraAudioInputConfig extraRow(int channel) {
  auto row = ExtraAudioInputConfig::newRow();
  row.deviceID = QString(SimIDs::kInterfaceUID);
  row.channelIndex = channel;
  return row;
}

// Steps of the stop with their real start times.
struct StepClock {
  std::mutex mutex;
  std::vector<std::pair<std::string, Clock::time_point>> steps;
};

// Awaits that leave the main thread free follow these steps; the others run
// straight through to the next step.
bool awaitsAfter(const std::string& step) {
  return step == "stream stop" || step == "detach" || step == "screen grid" || step.rfind("finish ", 0) == 0 ||
         step == "padding" || step == "timeline";
}

void BM_StopLatency(benchmark::State& state) {
  const double takeSeconds = double(state.range(0));
  const bool fullHD = qEnvironmentVariableIntValue("TROVIX_BENCH_FULL_HD") == 1;
  for (auto _ : state) {
    state.PauseTiming();
    QTemporaryDir home;
    Defaults::useFile(home.filePath("settings.json"));
    Defaults::standard().set("timelineEditor", "resolve");
    auto vt = VirtualTimeExecutor::install();
    auto catalogue = SimCatalogue::standard();
    catalogue.cameras.clear();
    catalogue.displays[0].widthPoints = fullHD ? 960 : 640;
    catalogue.displays[0].heightPoints = fullHD ? 540 : 360;
    catalogue.displays[0].scale = fullHD ? 2.0 : 1.0;
    auto sim = SimPlatform::make(catalogue);
    sim->setAuthorization(MediaType::Audio, AuthorizationStatus::Authorized);
    auto previous = Platform::install(sim->backends());
    {
      RecorderServices services;
      services.monitoring = std::make_shared<AudioOnlyMonitoring>();
      ScreenRecorderManager r(services);
      vt->runUntilIdle();
      r.setScreenFrameRate(30);
      r.setSelectedMicDeviceID(QString(SimIDs::kMicrophoneUID));
      r.setSelectedMicChannelIndex(1);
      r.setExtraAudioInputs({extraRow(2), extraRow(3)});
      vt->runUntilIdle();

      const int64_t t0 = vt->now();
      sim->stall(SimIDs::kMicrophoneUID, t0, 120'000'000);
      sim->stall(SimIDs::kInterfaceUID, t0, 250'000'000);
      r.startRecording(home.filePath("take_video.mov"));
      vt->runUntilIdle();
      if (!r.isRecording()) {
        state.SkipWithError("the take did not start");
        break;
      }
      const int64_t end = t0 + int64_t(takeSeconds * 1e9);
      while (vt->now() < end) {
        if (auto input = r.take().videoInput) {
          while (!input->isReadyForMoreMediaData()) QThread::usleep(200);
        }
        vt->advanceTo(std::min(end, vt->now() + 10'000'000));
      }

      StepClock steps;
      TakeStop::setTrace([&steps](std::string_view step) {
        std::lock_guard lock(steps.mutex);
        steps.steps.emplace_back(std::string(step), Clock::now());
      });
      state.ResumeTiming();
      const auto began = Clock::now();
      r.stopRecording();
      while (r.isBusy()) {
        if (!vt->runNext()) QThread::usleep(100);
        QCoreApplication::processEvents();
      }
      const auto ended = Clock::now();
      state.PauseTiming();
      TakeStop::setTrace({});

      std::map<std::string, double> byStep;
      double longestHold = 0;
      for (size_t i = 0; i + 1 < steps.steps.size(); ++i) {
        const auto& [name, at] = steps.steps[i];
        const double ms = std::chrono::duration<double, std::milli>(steps.steps[i + 1].second - at).count();
        byStep[name] += ms;
        if (!awaitsAfter(name)) longestHold = std::max(longestHold, ms);
      }
      state.counters["total_ms"] = std::chrono::duration<double, std::milli>(ended - began).count();
      for (const auto& [name, ms] : byStep) {
        if (name != "end") state.counters[name + "_ms"] = ms;
      }
      state.counters["longest_main_thread_hold_ms"] = longestHold;
      state.counters["saved"] = r.statusMessage() == "Saved" ? 1 : 0;
    }
    sim.reset();
    Platform::install(previous);
    VirtualTimeExecutor::uninstall();
    state.ResumeTiming();
  }
}

// The take's length in seconds; one stop each (a take is costly to record).
BENCHMARK(BM_StopLatency)->Arg(60)->Arg(600)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  Log::setStderrEnabled(false);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
