// Stop latency: the time from stopRecording() to "Saved" for a 10 min and a
// 1 h simulated take, and the longest stretch the main thread's event loop
// goes without running during the stop (goal: under 200 ms for the stop,
// whatever the take's length, and under 16 ms for the stretch).
//
// The take: the screen at 30 fps and eight WAV tracks (the microphone, starting
// 120 ms late, and seven channels of the audio interface, starting 250 ms
// late), each with its AAC reference track in the screen movie, so the movie
// holds about 1.46 million samples after an hour. The WAV writers line their
// files up as they write, so the padding step finds nothing to copy; the
// benchmark checks that no WAV file was replaced.
//
// The take is recorded in virtual time on the simulated backend, flat out:
// time moves on as soon as every writer has taken what it was given, so a 1 h
// take records in a few minutes.
//
// BM_ResidentAfterTakes records one and then four such takes (10 min each by
// default, TROVIX_BENCH_MEMORY_TAKE_SECONDS for another length) in one
// recorder, the window left open, and reads the process's resident memory once
// each take's stop and the freeing of its writers are over: rss_mb. Beside it,
// in the same run, heap_in_use_mb (what the allocator has handed out) and
// rss_after_full_trim_mb, the resident memory once the benchmark itself has
// asked the allocator to give back every free page: the recorder gives its
// memory back when rss_mb is close to that. The display is 160 × 90 by default: the
// picture size changes the cost of encoding but not the number of samples the
// movie's index holds; TROVIX_BENCH_FULL_HD=1 records 1920 × 1080 (slow).
//
// The stop runs on a real Qt event loop. Virtual time then follows real time,
// driven from a zero-interval timer on the main thread, so the simulated
// devices go on delivering at their real pace; the gap between two runs of
// that timer is how long the main thread was held. The gap also counts the
// simulated queue work the timer runs on the main thread (in the product it
// runs on the queues' own threads), so it is an upper bound.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <malloc.h>
#include <sys/stat.h>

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
#include "Platform/system/HeapTuning.h"
#include "Platform/system/Log.h"
#include "Platform/writer/InputTrack.h"
#include "ScreenRecorder/core/manager/ScreenRecorderManager.h"
#include "ScreenRecorder/core/monitoring/AudioMonitorSessions.h"
#include "ScreenRecorder/core/stop/TakeStop.h"
#include "ScreenRecorder/core/take/RecorderTake.h"
#include "support/Resident.h"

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

// Every writer input of the take.
std::vector<std::shared_ptr<AssetWriterInput>> takeInputs(RecorderTake& take) {
  std::vector<std::shared_ptr<AssetWriterInput>> inputs;
  auto add = [&inputs](const std::shared_ptr<AssetWriterInput>& in) {
    if (in) inputs.push_back(in);
  };
  add(take.videoInput);
  if (take.micTrack) {
    add(take.micTrack->input);
    add(take.micTrack->referenceInput);
  }
  for (const auto& group : take.extraInputGroups) {
    for (const auto& track : group->tracks) {
      add(track->input);
      add(track->referenceInput);
    }
  }
  return inputs;
}

// Waits until every writer has encoded nearly all it was given, so that
// moving time on never overfills a queue (no sample is dropped).
void waitForWriters(const std::vector<std::shared_ptr<AssetWriterInput>>& inputs) {
  for (const auto& in : inputs) {
    const size_t most = in->mediaType() == MediaType::Video ? 1 : 16;
    while (in->track_->queued() > most) QThread::usleep(100);
  }
}

// The WAV files of the take with their inode numbers (a padded file is a
// copy put in place, so it gets a new inode).
std::map<std::string, ino_t> wavInodes(const QString& folder) {
  std::map<std::string, ino_t> inodes;
  for (const auto& name : QDir(folder).entryList({"*.wav"}, QDir::Files)) {
    struct stat st {};
    const std::string path = QDir(folder).filePath(name).toStdString();
    if (::stat(path.c_str(), &st) == 0) inodes[path] = st.st_ino;
  }
  return inodes;
}

struct StepClock {
  std::mutex mutex;
  std::vector<std::pair<std::string, Clock::time_point>> steps;
};

void BM_StopLatency(benchmark::State& state) {
  const double takeSeconds = double(state.range(0));
  const bool fullHD = qEnvironmentVariableIntValue("TROVIX_BENCH_FULL_HD") == 1;
  for (auto _ : state) {
    state.PauseTiming();
    QTemporaryDir home(QDir::tempPath() + "/trovix-stop-bench-XXXXXX");
    Defaults::useFile(home.filePath("settings.json"));
    Defaults::standard().set("timelineEditor", "resolve");
    auto vt = VirtualTimeExecutor::install();
    auto catalogue = SimCatalogue::standard();
    catalogue.cameras.clear();
    catalogue.displays[0].widthPoints = fullHD ? 960 : 160;
    catalogue.displays[0].heightPoints = fullHD ? 540 : 90;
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
      ExtraAudioInputList rows;
      for (int channel = 1; channel <= 7; ++channel) rows.push_back(extraRow(channel));
      r.setExtraAudioInputs(rows);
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
      const auto inputs = takeInputs(r.take());
      const int64_t end = t0 + int64_t(takeSeconds * 1e9);
      while (vt->now() < end) {
        waitForWriters(inputs);
        vt->advanceTo(std::min(end, vt->now() + 20'000'000));
      }
      waitForWriters(inputs);
      const auto wavsBefore = wavInodes(home.path());

      StepClock steps;
      TakeStop::setTrace([&steps](std::string_view step) {
        std::lock_guard lock(steps.mutex);
        steps.steps.emplace_back(std::string(step), Clock::now());
      });

      // The stop on a real event loop; virtual time follows real time.
      QEventLoop loop;
      QTimer pump;
      pump.setInterval(0);
      const int64_t virtualBase = vt->now();
      Clock::time_point began, ended, lastRun;
      double longestGap = 0, longestVirtualWork = 0;
      std::string stallStep;
      bool stopping = false;
      QObject::connect(&pump, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        if (stopping) {
          const double gap = std::chrono::duration<double, std::milli>(now - lastRun).count();
          if (gap > longestGap) {
            longestGap = gap;
            std::lock_guard lock(steps.mutex);
            stallStep = steps.steps.empty() ? "" : steps.steps.back().first;
          }
        }
        vt->advanceTo(virtualBase + std::chrono::duration_cast<std::chrono::nanoseconds>(now - began).count());
        lastRun = Clock::now();
        if (stopping) {
          longestVirtualWork =
              std::max(longestVirtualWork, std::chrono::duration<double, std::milli>(lastRun - now).count());
        }
        if (stopping && !r.isBusy()) {
          ended = now;
          loop.quit();
        }
      });
      QTimer::singleShot(0, [&] {
        state.ResumeTiming();
        began = Clock::now();
        lastRun = began;
        stopping = true;
        r.stopRecording();
      });
      pump.start();
      loop.exec();
      pump.stop();
      state.PauseTiming();
      TakeStop::setTrace({});

      // The writers are all asked to finish at once, one step each, and the
      // stop waits for them together: their steps count as one.
      std::map<std::string, double> byStep;
      for (size_t i = 0; i + 1 < steps.steps.size(); ++i) {
        const auto& [name, at] = steps.steps[i];
        const std::string step = name.rfind("finish ", 0) == 0 ? "finish writers" : name;
        byStep[step] += std::chrono::duration<double, std::milli>(steps.steps[i + 1].second - at).count();
      }
      // The stop ends at its last step; the loop may notice a little later.
      if (!steps.steps.empty() && steps.steps.back().first == "end") ended = steps.steps.back().second;
      state.counters["total_ms"] = std::chrono::duration<double, std::milli>(ended - began).count();
      for (const auto& [name, ms] : byStep) {
        if (name != "end") state.counters[name + "_ms"] = ms;
      }
      state.counters["longest_main_thread_stall_ms"] = longestGap;
      // Of which the simulated queues' work on the main thread, at most.
      state.counters["longest_simulated_work_ms"] = longestVirtualWork;
      state.SetLabel("longest stall during \"" + stallStep + "\"");
      state.counters["saved"] = r.statusMessage() == "Saved" ? 1 : 0;
      const auto wavsAfter = wavInodes(home.path());
      int copied = 0;
      for (const auto& [path, inode] : wavsBefore) {
        auto it = wavsAfter.find(path);
        if (it == wavsAfter.end() || it->second != inode) ++copied;
      }
      state.counters["wav_files"] = double(wavsBefore.size());
      state.counters["wav_files_copied"] = copied;
    }
    sim.reset();
    Platform::install(previous);
    VirtualTimeExecutor::uninstall();
    state.ResumeTiming();
  }
}

// A recorder on the simulated backend, as the stop benchmark's, that records
// takes in virtual time and stops them there.
struct TakeRig {
  explicit TakeRig(const QString& folder) : folder(folder) {
    vt = VirtualTimeExecutor::install();
    auto catalogue = SimCatalogue::standard();
    catalogue.cameras.clear();
    catalogue.displays[0].widthPoints = 160;
    catalogue.displays[0].heightPoints = 90;
    catalogue.displays[0].scale = 1.0;
    sim = SimPlatform::make(catalogue);
    sim->setAuthorization(MediaType::Audio, AuthorizationStatus::Authorized);
    previous = Platform::install(sim->backends());
    RecorderServices services;
    services.monitoring = std::make_shared<AudioOnlyMonitoring>();
    recorder = std::make_unique<ScreenRecorderManager>(services);
    vt->runUntilIdle();
    recorder->setScreenFrameRate(30);
    recorder->setSelectedMicDeviceID(QString(SimIDs::kMicrophoneUID));
    recorder->setSelectedMicChannelIndex(1);
    ExtraAudioInputList rows;
    for (int channel = 1; channel <= 7; ++channel) rows.push_back(extraRow(channel));
    recorder->setExtraAudioInputs(rows);
    vt->runUntilIdle();
  }
  ~TakeRig() {
    recorder.reset();
    sim.reset();
    Platform::install(previous);
    VirtualTimeExecutor::uninstall();
  }

  // One whole take of `seconds`; false when it did not start or end saved.
  bool take(double seconds) {
    auto& r = *recorder;
    r.startRecording(QDir(folder).filePath(QStringLiteral("take%1_video.mov").arg(++takes)));
    vt->runUntilIdle();
    if (!r.isRecording()) return false;
    const auto inputs = takeInputs(r.take());
    const int64_t end = vt->now() + int64_t(seconds * 1e9);
    while (vt->now() < end) {
      waitForWriters(inputs);
      vt->advanceTo(std::min(end, vt->now() + 20'000'000));
    }
    waitForWriters(inputs);
    r.stopRecording();
    while (r.isBusy()) {
      vt->runUntil([&r] { return !r.isBusy(); }, std::chrono::milliseconds(20));
      QCoreApplication::processEvents();
    }
    // The writers are freed on a worker thread after the stop.
    QThreadPool::globalInstance()->waitForDone();
    return r.statusMessage() == "Saved";
  }

  QString folder;
  std::shared_ptr<VirtualTimeExecutor> vt;
  std::shared_ptr<SimPlatform> sim;
  std::shared_ptr<PlatformBackends> previous;
  std::unique_ptr<ScreenRecorderManager> recorder;
  int takes = 0;
};

void BM_ResidentAfterTakes(benchmark::State& state) {
  const int takes = int(state.range(0));
  const int seconds = qEnvironmentVariableIntValue("TROVIX_BENCH_MEMORY_TAKE_SECONDS");
  const double takeSeconds = seconds > 0 ? seconds : 600;
  for (auto _ : state) {
    QTemporaryDir home(QDir::tempPath() + "/trovix-memory-bench-XXXXXX");
    Defaults::useFile(home.filePath("settings.json"));
    Defaults::standard().set("timelineEditor", "none");
    TakeRig rig(home.path());
    int saved = 0;
    for (int i = 0; i < takes; ++i) saved += rig.take(takeSeconds) ? 1 : 0;
    // Each take's files go, as a user would move them away.
    for (const auto& name : QDir(home.path()).entryList({"take*"}, QDir::Files)) QFile::remove(home.filePath(name));
    const struct mallinfo2 heap = mallinfo2();
    state.counters["rss_mb"] = double(bench::residentKiB("VmRSS:")) / 1024.0;
    state.counters["heap_in_use_mb"] = double(heap.uordblks + heap.hblkhd) / (1024.0 * 1024.0);
    malloc_trim(0);
    state.counters["rss_after_full_trim_mb"] = double(bench::residentKiB("VmRSS:")) / 1024.0;
    state.counters["takes_saved"] = saved;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // As the application does; TROVIX_BENCH_DEFAULT_HEAP=1 leaves the allocator
  // as it is, for a reference run.
  if (qEnvironmentVariableIntValue("TROVIX_BENCH_DEFAULT_HEAP") != 1) keepLargeAllocationsInHeap();
  QCoreApplication app(argc, argv);
  Log::setStderrEnabled(false);
  // The take's length in seconds (TROVIX_BENCH_TAKE_SECONDS for another one);
  // one stop each, as a take is costly to record.
  auto* bench = benchmark::RegisterBenchmark("BM_StopLatency", BM_StopLatency);
  if (const int seconds = qEnvironmentVariableIntValue("TROVIX_BENCH_TAKE_SECONDS"); seconds > 0) {
    bench->Arg(seconds);
  } else {
    bench->Arg(600)->Arg(3600);
  }
  bench->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
  // Resident memory after one take and after four, a benchmark of its own
  // (--benchmark_filter=BM_ResidentAfterTakes).
  benchmark::RegisterBenchmark("BM_ResidentAfterTakes", BM_ResidentAfterTakes)
      ->Arg(1)
      ->Arg(4)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
