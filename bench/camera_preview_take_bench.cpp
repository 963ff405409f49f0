// What three visible camera previews cost a take: the same take recorded twice
// at real time on the simulated backend, once with no preview windows and
// once with the three cameras' floating previews shown at 360 points and
// drawing at the screen's refresh rate, printed side by side.
//
// The take: the 1920 × 1080 screen at 30 fps, the microphone, the main webcam
// and two extra cameras, each 1080p at 30 fps, for TROVIX_BENCH_TAKE_SECONDS
// (20 by default). The preview windows are the application's own
// (CameraPreviewWindows over the offscreen platform unless QT_QPA_PLATFORM
// says otherwise), fed from the capture callbacks as in the application.
//
// For each run: every drop counter of the take (the screen's, each camera's
// write-queue losses, each audio track's dropped buffers), the frames each
// simulated camera discarded because its capture callback was still busy with
// the previous one, how the camera frames reached their writers (frames that
// waited for the writer, the most waiting at once, capture-to-callback
// lateness at the median and the 99th percentile), frames written per track
// read back from the files with ffprobe (and how many the stream's duration
// at 30 fps is short of), frames each preview drew, and the CPU the process
// and its main thread (where the previews convert and paint) spent per second
// of take, with the busiest threads by name (the encoders' threads, the
// simulated sources, the capture queues, Qt's pool). The goal: every drop
// counter stays zero while the previews draw.
//
// A frame a camera discards before its callback is in no drop counter: the
// write queue fills its slot with the picture before (a "repeated" frame).
// The process CPU of a take that drops frames is what the machine gave it,
// not what it needed: a run that drops fewer frames encodes more. The main
// thread's CPU is the previews' own cost.
//
// TROVIX_BENCH_REPEATS runs the pair that many times (no previews first in
// the first pair, then in turns); the table shows every run. Run it on a
// quiet machine and again under load: the take runs at real time, so a
// machine that cannot encode four 1080p streams drops frames with or without
// previews; TROVIX_BENCH_LIGHT=1 records a lighter take (see below).
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <ctime>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/QtBench.h"
#include "Platform/capture/Platform.h"
#include "Platform/sim/SimPlatform.h"
#include "Platform/system/Defaults.h"
#include "Platform/system/Log.h"
#include "ScreenRecorder/core/manager/ScreenRecorderManager.h"
#include "ScreenRecorder/core/monitoring/CameraPreviewWindows.h"
#include "ScreenRecorder/core/monitoring/CameraMonitorState.h"
#include "ScreenRecorder/core/services/RecorderServices.h"
#include "ScreenRecorder/core/stop/TakeStop.h"
#include "ScreenRecorder/core/take/AudioTrack.h"
#include "ScreenRecorder/core/take/RecorderTake.h"
#include "ScreenRecorder/core/take/RecordingCameras.h"

using namespace trovix;

namespace {

constexpr const char* kCameras[] = {"CamA", "CamB", "CamC"};
// TROVIX_BENCH_LIGHT=1: a take a smaller machine can encode in real time (the
// screen 640 x 360, the cameras 720p30), so that what the previews add shows
// on the drop counters instead of the encoders' shortfall.
bool light = false;

double cpuSeconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

using bench::runLoopUntil;

// CPU seconds of every thread of the process so far, summed by thread name.
std::map<std::string, double> cpuByThreadName() {
  std::map<std::string, double> cpu;
  const double tick = double(sysconf(_SC_CLK_TCK));
  for (const auto& tid : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile statFile("/proc/self/task/" + tid + "/stat");
    if (!statFile.open(QIODevice::ReadOnly)) continue;
    const QByteArray stat = statFile.readAll();
    // "tid (name) state ..." — the name may hold spaces, so split after the last ')'.
    const qsizetype open = stat.indexOf('('), close = stat.lastIndexOf(')');
    if (open < 0 || close < open) continue;
    const std::string name = stat.mid(open + 1, close - open - 1).toStdString();
    const auto fields = stat.mid(close + 2).split(' ');
    if (fields.size() < 13) continue;
    cpu[name] += double(fields[11].toLongLong() + fields[12].toLongLong()) / tick;  // utime + stime
  }
  return cpu;
}

struct MovieFrames {
  long frames = -1;    // video frames in the file
  double seconds = 0;  // the video stream's duration
};

// The movie's first video stream as ffprobe reads it; -1 frames when the
// file cannot be read.
MovieFrames framesInMovie(const QString& path) {
  QProcess p;
  p.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                      "stream=nb_read_packets,duration", "-print_format", "json", path});
  if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return {};
  const auto streams = QJsonDocument::fromJson(p.readAllStandardOutput()).object()["streams"].toArray();
  if (streams.isEmpty()) return {};
  const auto stream = streams[0].toObject();
  return {stream["nb_read_packets"].toString().toLong(), stream["duration"].toString().toDouble()};
}

struct CameraCounts {
  std::string label;
  int64_t written = 0;  // the camera's frame counter
  int64_t drops = 0;    // the camera's drop counter
  CameraWriteQueue::Counters queue{};
  std::string summary;
  int p50 = 0, p99 = 0;
  uint64_t sourceDiscards = 0;  // frames the camera lost before the capture callback
};

// The frames each running camera lost before its capture callback since it
// started (the simulated driver's late-frame discards), by camera output.
std::map<const CaptureOutput*, uint64_t> sourceDiscards(ScreenRecorderManager& r) {
  std::map<const CaptureOutput*, uint64_t> counts;
  auto add = [&counts](const std::shared_ptr<VideoDataOutput>& output) {
    if (auto* sim = dynamic_cast<const SimVideoDataOutput*>(output.get())) counts[sim] = sim->lateDiscards();
  };
  add(r.take().cameras.webcamDataOutput);
  for (const auto& rig : r.take().cameras.extraCameraRigs) add(rig->tap->output());
  return counts;
}

struct RunResult {
  bool previews = false;
  bool ok = false;
  std::string error;
  double seconds = 0;
  double processCpu = 0;   // CPU seconds of the process per second of take
  double mainThreadCpu = 0;
  int64_t screenDrops = 0;
  std::vector<std::pair<std::string, int64_t>> audioDrops;
  std::vector<CameraCounts> cameras;
  std::map<std::string, MovieFrames> fileFrames;  // file name → video frames read back
  std::vector<uint64_t> previewFrames;     // frames each preview drew during the take
  std::map<std::string, double> threadCpu;  // CPU s per s of take by thread name
  std::string status;
};

// "arriving N ms after capture, M ms at worst" from a write-queue summary.
void latenessFrom(const std::string& summary, int& p50, int& p99) {
  p50 = p99 = -1;
  const auto at = summary.find("arriving ");
  if (at != std::string::npos) std::sscanf(summary.c_str() + at, "arriving %dms after capture, %dms", &p50, &p99);
}

RunResult recordTake(bool previews, double seconds, int index) {
  RunResult result;
  result.previews = previews;
  QTemporaryDir home(QDir::tempPath() + "/trovix-preview-take-XXXXXX");
  Defaults::useFile(home.filePath("settings.json"));
  Defaults::standard().set("timelineEditor", "none");
  auto catalogue = SimCatalogue::standard();
  catalogue.displays[0].widthPoints = light ? 640 : 960;
  catalogue.displays[0].heightPoints = light ? 360 : 540;
  catalogue.displays[0].scale = light ? 1.0 : 2.0;
  catalogue.cameras.clear();
  for (const char* id : kCameras) {
    auto camera = SimCatalogue::standardCamera();  // 1080p at 30 fps
    if (light) {
      camera.formats = {SimCameraSpec::standardFormats()[2]};  // 720p at 30 fps
      camera.activeFormatIndex = 0;
    }
    camera.uniqueID = id;
    camera.name = std::string("Camera ") + id[3];
    catalogue.cameras.push_back(camera);
  }
  auto sim = SimPlatform::make(catalogue);
  sim->setAuthorization(MediaType::Audio, AuthorizationStatus::Authorized);
  sim->setAuthorization(MediaType::Video, AuthorizationStatus::Authorized);
  auto previous = Platform::install(sim->backends());
  // The recorder and its windows go before the platform they run on.
  [&] {
    std::shared_ptr<CameraPreviewWindows> windows;
    RecorderServices services;
    if (previews) {
      windows = std::make_shared<CameraPreviewWindows>();
      services.cameraWindows = windows;
    } else {
      services.cameraWindows = std::make_shared<CameraWindows>();  // no windows at all
    }
    ScreenRecorderManager r(services);
    runLoopUntil([] { return false; }, 300);
    r.setScreenEnabled(true);
    r.setScreenFrameRate(30);
    r.setSelectedMicDeviceID(QString(SimIDs::kMicrophoneUID));
    for (const char* id : kCameras) r.setCameraResolution(CameraResolution::hd, id);
    r.setSelectedCameraDeviceID(QString(kCameras[0]));
    r.setExtraCameras({ExtraCameraConfig{QUuid::createUuid(), QString(kCameras[1])},
                       ExtraCameraConfig{QUuid::createUuid(), QString(kCameras[2])}});
    const bool camerasUp = runLoopUntil(
        [&] {
          return r.take().cameras.webcamSession && r.take().cameras.extraCameraRigs.size() == 2 &&
                 r.webcamFrameSize().size().has_value();
        },
        10000);
    if (!camerasUp) {
      result.error = "the cameras did not start";
      return;
    }

    // The three previews at 360 points, each drawing.
    std::vector<CameraPreviewView*> views;
    if (windows) {
      // What the size buttons do.
      r.setWebcamPreviewSize(WebcamPreviewSize::medium);
      for (const auto& row : r.extraCameras()) {
        CameraPreviewWindows::resizeExtraCameraWindow(r, row.id, WebcamPreviewSize::medium);
      }
      if (auto* w = windows->floatingPreviewWindow()) views.push_back(&w->view());
      for (const auto& row : r.extraCameras()) {
        if (auto* w = CameraPreviewWindows::extraCameraWindow(r, row.id)) views.push_back(&w->view());
      }
      const bool drawing = runLoopUntil(
          [&] {
            for (auto* v : views) {
              if (!v->isDrawing() || v->framesShown() == 0 || v->width() != 360) return false;
            }
            return views.size() == 3;
          },
          5000);
      if (!drawing) {
        result.error = "the three previews did not draw at 360 points:";
        for (auto* v : views) {
          result.error += " " + std::to_string(v->width()) + (v->isDrawing() ? " wide, drawing" : " wide, not drawing");
        }
        return;
      }
    }
    runLoopUntil([] { return false; }, 1000);

    // The stop's counters, read as its checks begin (before they are taken).
    std::map<const CaptureOutput*, uint64_t> discardsAtStart;
    TakeStop::setTrace([&](std::string_view step) {
      if (step != "checks") return;
      result.screenDrops = r.videoDrops().count();
      if (auto& mic = r.take().micTrack) result.audioDrops.push_back({"mic", mic->droppedBufferCount});
      for (const auto& group : r.take().extraInputGroups) {
        for (const auto& track : group->tracks) result.audioDrops.push_back({"extra input", track->droppedBufferCount});
      }
      for (const auto& camera : recordingCameras(r)) {
        CameraCounts c;
        c.label = camera.label.toStdString();
        const CaptureOutput* output = camera.tap ? camera.tap->output().get() : r.take().cameras.webcamDataOutput.get();
        const auto now = sourceDiscards(r);
        if (auto it = now.find(output); it != now.end()) c.sourceDiscards = it->second - discardsAtStart[output];
        c.written = camera.frames ? camera.frames->count() : 0;
        c.drops = camera.drops ? camera.drops->count() : 0;
        if (camera.writeQueue) {
          c.queue = camera.writeQueue->counters();
          c.summary = camera.writeQueue->summary();
          latenessFrom(c.summary, c.p50, c.p99);
        }
        result.cameras.push_back(std::move(c));
      }
    });

    const QString folder = home.filePath(QString("take%1").arg(index));
    QDir().mkpath(folder);
    discardsAtStart = sourceDiscards(r);
    r.startRecording(folder + "/take_video.mov");
    if (!runLoopUntil([&] { return r.isRecording() && !r.isBusy(); }, 30000)) {
      result.error = "the take did not start: " + r.lastError().value_or("no error").toStdString();
      TakeStop::setTrace({});
      return;
    }
    std::vector<uint64_t> shownBefore;
    for (auto* v : views) shownBefore.push_back(v->framesShown());
    const auto threads0 = cpuByThreadName();
    const double cpu0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const double main0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    QElapsedTimer clock;
    clock.start();
    runLoopUntil([&] { return clock.elapsed() >= qint64(seconds * 1000); }, int(seconds * 1000) + 1000);
    result.seconds = double(clock.nsecsElapsed()) / 1e9;
    result.processCpu = (cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0) / result.seconds;
    result.mainThreadCpu = (cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - main0) / result.seconds;
    for (const auto& [name, cpu] : cpuByThreadName()) {
      auto before = threads0.find(name);
      result.threadCpu[name] = (cpu - (before == threads0.end() ? 0 : before->second)) / result.seconds;
    }
    for (size_t i = 0; i < views.size(); ++i) result.previewFrames.push_back(views[i]->framesShown() - shownBefore[i]);

    r.stopRecording();
    const bool stopped = runLoopUntil([&] { return !r.isRecording() && !r.isBusy(); }, 120000);
    TakeStop::setTrace({});
    if (!stopped) {
      result.error = "the take did not stop";
      return;
    }
    result.status = r.statusMessage().toStdString();
    if (auto e = r.lastError()) result.status += " — " + e->toStdString();
    for (const auto& name : QDir(folder).entryList({"*.mov"}, QDir::Files, QDir::Name)) {
      result.fileFrames[name.toStdString()] = framesInMovie(folder + "/" + name);
    }
    result.ok = true;
  }();
  Platform::install(previous);
  return result;
}

// The take's drop counters added up: the screen's, each audio track's and
// each camera's (its write queue's losses).
int64_t allDrops(const RunResult& r) {
  int64_t all = r.screenDrops;
  for (const auto& [_, d] : r.audioDrops) all += d;
  for (const auto& c : r.cameras) all += c.drops;
  return all;
}

std::string column(const RunResult& r) { return r.previews ? "3 previews" : "no previews"; }

void printTable(const std::vector<RunResult>& runs) {
  auto row = [&](const std::string& name, const std::function<std::string(const RunResult&)>& cell) {
    std::printf("%-44s", name.c_str());
    for (const auto& r : runs) std::printf(" %16s", r.ok ? cell(r).c_str() : "-");
    std::printf("\n");
  };
  auto num = [](double v, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return std::string(text);
  };
  std::printf("%-44s", "");
  for (const auto& r : runs) std::printf(" %16s", column(r).c_str());
  std::printf("\n");
  row("take seconds", [&](const RunResult& r) { return num(r.seconds, 2); });
  row("process CPU s per s of take", [&](const RunResult& r) { return num(r.processCpu, 3); });
  row("main thread CPU s per s of take", [&](const RunResult& r) { return num(r.mainThreadCpu, 3); });
  row("other threads CPU s per s of take", [&](const RunResult& r) { return num(r.processCpu - r.mainThreadCpu, 3); });
  // The threads that took the most CPU in any run, by name.
  std::map<std::string, double> most;
  for (const auto& r : runs) {
    for (const auto& [name, cpu] : r.threadCpu) most[name] = std::max(most[name], cpu);
  }
  std::vector<std::pair<double, std::string>> busiest;
  for (const auto& [name, cpu] : most) busiest.push_back({cpu, name});
  std::sort(busiest.rbegin(), busiest.rend());
  if (busiest.size() > 12) busiest.resize(12);
  for (const auto& [_, name] : busiest) {
    row("  threads \"" + name + "\" CPU s per s", [&, name = name](const RunResult& r) {
      auto it = r.threadCpu.find(name);
      return it == r.threadCpu.end() ? std::string("0") : num(it->second, 3);
    });
  }
  row("screen drops", [](const RunResult& r) { return std::to_string(r.screenDrops); });
  const size_t audioTracks = runs.empty() ? 0 : runs.front().audioDrops.size();
  for (size_t i = 0; i < audioTracks; ++i) {
    row(runs.front().audioDrops[i].first + " dropped buffers", [i](const RunResult& r) {
      return i < r.audioDrops.size() ? std::to_string(r.audioDrops[i].second) : std::string("?");
    });
  }
  const size_t cameras = runs.empty() ? 0 : runs.front().cameras.size();
  for (size_t i = 0; i < cameras; ++i) {
    const std::string label = runs.front().cameras[i].label;
    auto cam = [i](const RunResult& r) -> const CameraCounts* { return i < r.cameras.size() ? &r.cameras[i] : nullptr; };
    auto field = [&](const std::string& what, const std::function<std::string(const CameraCounts&)>& f) {
      row(label + " " + what, [&](const RunResult& r) { return cam(r) ? f(*cam(r)) : std::string("?"); });
    };
    field("drops", [](const CameraCounts& c) { return std::to_string(c.drops); });
    field("lost before its callback", [](const CameraCounts& c) { return std::to_string(c.sourceDiscards); });
    field("frames written", [](const CameraCounts& c) { return std::to_string(c.written); });
    field("delivered", [](const CameraCounts& c) { return std::to_string(c.queue.frames); });
    field("repeated/left out/skipped", [](const CameraCounts& c) {
      return std::to_string(c.queue.repeated) + "/" + std::to_string(c.queue.leftOut) + "/" +
             std::to_string(c.queue.skipped);
    });
    field("waited (most at once)", [](const CameraCounts& c) {
      return std::to_string(c.queue.waited) + " (" + std::to_string(c.queue.mostWaiting) + ")";
    });
    field("late ms p50/p99", [](const CameraCounts& c) { return std::to_string(c.p50) + "/" + std::to_string(c.p99); });
  }
  std::vector<std::string> files;
  for (const auto& r : runs) {
    for (const auto& [name, _] : r.fileFrames) {
      if (std::find(files.begin(), files.end(), name) == files.end()) files.push_back(name);
    }
  }
  for (const auto& name : files) {
    row(name + " frames (ffprobe)", [&](const RunResult& r) {
      auto it = r.fileFrames.find(name);
      return it == r.fileFrames.end() ? std::string("none") : std::to_string(it->second.frames);
    });
    row(name + " missing of duration x 30", [&](const RunResult& r) {
      auto it = r.fileFrames.find(name);
      if (it == r.fileFrames.end() || it->second.frames < 0) return std::string("none");
      return std::to_string(std::lround(it->second.seconds * 30) - it->second.frames);
    });
  }
  row("preview frames drawn per s (each)", [&](const RunResult& r) {
    if (r.previewFrames.empty()) return std::string("none");
    std::string s;
    for (auto f : r.previewFrames) s += (s.empty() ? "" : "/") + num(double(f) / r.seconds, 0);
    return s;
  });
  row("all drop counters zero", [](const RunResult& r) { return std::string(allDrops(r) == 0 ? "yes" : "NO"); });
  row("frames lost before a camera callback", [](const RunResult& r) {
    uint64_t all = 0;
    for (const auto& c : r.cameras) all += c.sourceDiscards;
    return std::to_string(all);
  });
  for (const auto& r : runs) {
    if (!r.ok) std::printf("%s run failed: %s\n", column(r).c_str(), r.error.c_str());
  }
}

// The mean of each run kind's figure, and what the previews add.
void printDifference(const std::vector<RunResult>& runs) {
  double cpu[2] = {0, 0}, mainCpu[2] = {0, 0}, drawn = 0;
  int64_t drops[2] = {0, 0};
  int n[2] = {0, 0};
  for (const auto& r : runs) {
    if (!r.ok) continue;
    const int k = r.previews ? 1 : 0;
    cpu[k] += r.processCpu;
    mainCpu[k] += r.mainThreadCpu;
    drops[k] += allDrops(r);
    for (auto f : r.previewFrames) drawn += double(f) / r.seconds;
    ++n[k];
  }
  if (!n[0] || !n[1]) return;
  std::printf("\nwhat three previews add (mean of %d and %d runs):\n", n[0], n[1]);
  std::printf("  process CPU     %+.3f s per s of take (%.3f → %.3f)\n", cpu[1] / n[1] - cpu[0] / n[0], cpu[0] / n[0],
              cpu[1] / n[1]);
  std::printf("  main thread CPU %+.3f s per s of take (%.3f → %.3f)\n", mainCpu[1] / n[1] - mainCpu[0] / n[0],
              mainCpu[0] / n[0], mainCpu[1] / n[1]);
  if (drawn > 0) {
    std::printf("  main thread     %.2f ms per drawn preview frame (%.0f frames a second over the three)\n",
                (mainCpu[1] / n[1] - mainCpu[0] / n[0]) / (drawn / n[1]) * 1000, drawn / n[1]);
  }
  std::printf("  drops           %lld without previews, %lld with (goal: 0 while previews draw)\n",
              static_cast<long long>(drops[0]), static_cast<long long>(drops[1]));
}

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  Log::setStderrEnabled(false);
  const int takeSeconds = qEnvironmentVariableIntValue("TROVIX_BENCH_TAKE_SECONDS");
  const double seconds = takeSeconds > 0 ? takeSeconds : 20;
  const int repeats = std::max(1, qEnvironmentVariableIntValue("TROVIX_BENCH_REPEATS"));
  light = qEnvironmentVariableIntValue("TROVIX_BENCH_LIGHT") == 1;
  std::printf("a %.0f s take: screen %s@30, microphone, three cameras %s30; previews 360 points wide\n\n", seconds,
              light ? "640x360" : "1920x1080", light ? "720p" : "1080p");
  std::vector<RunResult> runs;
  int index = 0;
  for (int i = 0; i < repeats; ++i) {
    // Every other pair starts with the previews, so that a load that grows or
    // falls during the runs does not favour one kind.
    for (bool previews : {i % 2 == 1, i % 2 == 0}) {
      runs.push_back(recordTake(previews, seconds, index++));
      std::fflush(stdout);
    }
  }
  printTable(runs);
  printDifference(runs);
  for (const auto& r : runs) {
    if (r.ok && !r.status.empty()) std::printf("%s: %s\n", column(r).c_str(), r.status.c_str());
  }
  bool anyFailed = false;
  for (const auto& r : runs) anyFailed |= !r.ok;
  return anyFailed ? 1 : 0;
}
