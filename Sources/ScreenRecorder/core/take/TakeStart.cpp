#include "ScreenRecorder/core/take/TakeStart.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <cmath>

#include "Platform/dispatch/QueueTasks.h"
#include "Platform/media/Clocks.h"
#include "Platform/screen/ScreenCaptureService.h"
#include "Platform/system/Defaults.h"
#include "ScreenRecorder/core/capture/AssetWriterFrameSink.h"
#include "ScreenRecorder/core/capture/RecordingError.h"
#include "ScreenRecorder/core/capture/ScreenFrameFilter.h"
#include "ScreenRecorder/core/manager/ScreenRecorderManager.h"
#include "ScreenRecorder/core/monitoring/CameraMonitorSessions.h"
#include "ScreenRecorder/core/stop/TakeFaultWatch.h"
#include "ScreenRecorder/core/stop/TakeStop.h"
#include "ScreenRecorder/core/take/AudioTrackMakers.h"
#include "ScreenRecorder/core/take/PlatformFailure.h"
#include "ScreenRecorder/core/take/RecorderTake.h"
#include "ScreenRecorder/core/take/SessionControl.h"
#include "ScreenRecorder/core/take/TakeCameras.h"

namespace trovix {

namespace {

const QString kFailedToStart = QStringLiteral("Failed to start");

std::shared_ptr<CaptureDevice> listedDevice(const ScreenRecorderManager& r, const std::optional<QString>& id) {
  if (!id) return nullptr;
  const std::string uid = id->toStdString();
  for (const auto& d : r.availableAudioInputDevices()) {
    if (d && d->uniqueID() == uid) return d;
  }
  return nullptr;
}

int evenAtLeastTwo(double v) {
  int64_t n = std::max<int64_t>(2, int64_t(std::floor(v)));
  return int(n - (n % 2));
}

// What the first half of the screen set-up makes, held until the second half.
struct ScreenPlan {
  std::shared_ptr<AssetWriter> writer;
  std::shared_ptr<AssetWriterInput> input;
  std::shared_ptr<Stream> stream;
};

// The display to capture: the chosen one when the content lists it, else the
// first; and the screen showing it, if any.
struct CaptureTarget {
  const ShareableDisplay* display = nullptr;
  std::optional<Screen> screen;
};

CaptureTarget captureTarget(ScreenRecorderManager& r, const ShareableContent& content) {
  CaptureTarget target;
  if (auto chosen = r.effectiveDisplay()) {
    for (const auto& d : content.displays) {
      if (d.displayID == chosen->id) {
        target.display = &d;
        break;
      }
    }
  }
  if (!target.display && !content.displays.empty()) target.display = &content.displays.front();
  if (!target.display) throw RecordingError::noDisplay();
  for (const auto& s : r.platform()->screen->screens()) {
    if (s.screenNumber && *s.screenNumber == target.display->displayID) {
      target.screen = s;
      break;
    }
  }
  return target;
}

// With click highlighting on (and not capturing a window), the highlight
// window goes over the captured screen and stays in the picture: a second
// content query finds it among the on-screen windows. A failed query leaves
// no excepted window.
QCoro::Task<std::optional<ShareableWindow>> clickHighlightException(ScreenRecorderManager& r,
                                                                   const ShareableContent& content) {
  if (!r.showMouseClicks() || r.effectiveCaptureMode() == CaptureModeChoice::window) co_return std::nullopt;
  const auto screen = captureTarget(r, content).screen;
  if (!screen) co_return std::nullopt;
  auto& overlays = *r.services().overlays;
  const auto windowNumber = overlays.showClickHighlightWindow(r, screen->frame);
  auto query = awaitCurrentContent(*r.platform()->screen, {false, true});
  auto fresh = co_await query;
  std::optional<ShareableWindow> excepted;
  if (auto* found = std::get_if<ShareableContent>(&fresh); found && windowNumber) {
    for (const auto& w : found->windows) {
      if (w.windowID == *windowNumber) {
        excepted = w;
        break;
      }
    }
  }
  overlays.installClickMonitorIfNeeded(r);
  co_return excepted;
}

// The first half of the screen set-up on the result of the content query.
ScreenPlan planScreen(ScreenRecorderManager& r, RecorderTake& take, const ShareableContent& content,
                      const QString& videoURL, const std::optional<ShareableWindow>& exceptedWindow) {
  const auto [display, screen] = captureTarget(r, content);
  std::optional<RunningApplication> ownApplication;
  const auto pid = int32_t(QCoreApplication::applicationPid());
  for (const auto& app : content.applications) {
    if (app.processID == pid) {
      ownApplication = app;
      break;
    }
  }

  const ShareableWindow* window = nullptr;
  if (r.effectiveCaptureMode() == CaptureModeChoice::window && r.selectedWindowID()) {
    for (const auto& w : content.windows) {
      if (w.windowID == *r.selectedWindowID()) {
        window = &w;
        break;
      }
    }
  }
  if (r.screenCaptureMode() == CaptureModeChoice::window && !window) throw RecordingError::windowUnavailable();

  ContentFilter filter =
      window ? ContentFilter::desktopIndependentWindow(*window)
             : ContentFilter::displayExcluding(*display,
                                               ownApplication ? std::vector<RunningApplication>{*ownApplication}
                                                              : std::vector<RunningApplication>{},
                                               exceptedWindow ? std::vector<ShareableWindow>{*exceptedWindow}
                                                              : std::vector<ShareableWindow>{});
  const double scale = screen ? screen->backingScaleFactor : 2.0;
  StreamConfiguration config;
  const auto region = r.captureRegion();
  if (window) {
    take.recordingWindowSize = window->frame.size();
    take.wasWindowCapture = true;
    config.width = evenAtLeastTwo(scale * window->frame.width);
    config.height = evenAtLeastTwo(scale * window->frame.height);
  } else if (r.effectiveCaptureMode() == CaptureModeChoice::region && region &&
             region->displayID == display->displayID) {
    const auto px = region->pixelSize(scale, r.aspectPreset());
    config.sourceRect = Rect{region->rect.x(), region->rect.y(), double(px.width) / scale, double(px.height) / scale};
    config.width = int32_t(px.width);
    config.height = int32_t(px.height);
  } else {
    config.width = int32_t(scale * display->width);
    config.height = int32_t(scale * display->height);
  }
  const auto [w, h] = ScreenRecorderManager::cappedCaptureSize(config.width, config.height);
  config.width = w;
  config.height = h;
  const int rate = r.screenFrameRate();
  config.minimumFrameInterval = MediaTime(1, rate);
  config.pixelFormat = PixelFormat::BGRA;
  config.showsCursor = true;
  config.queueDepth = 8;

  r.planOutput(videoURL);
  PlatformError error;
  ScreenPlan plan;
  plan.writer = AssetWriter::create(videoURL, FileType::QuickTimeMovie, &error);
  if (!plan.writer) throw PlatformFailure(error);
  VideoOutputSettings settings;
  settings.codec = Defaults::standard().string(QStringLiteral("screenCodec")) == QStringLiteral("hevc")
                       ? VideoCodec::HEVC
                       : VideoCodec::H264;
  settings.width = w;
  settings.height = h;
  settings.colorPrimaries = settings.transferFunction = settings.yCbCrMatrix = ColorStandard::BT709;
  settings.averageBitRate = TakeStart::screenBitRate(w, h, rate);
  plan.input = AssetWriterInput::makeVideo(settings);
  plan.input->expectsMediaDataInRealTime = true;
  if (!plan.writer->canAdd(*plan.input)) throw RecordingError::cannotConfigureWriter("the screen recording file");
  plan.writer->add(plan.input);

  plan.stream = r.platform()->screen->makeStream(filter, config);
  if (!plan.stream) throw PlatformFailure({"screen", 1, "The screen capture stream could not be made."});
  auto& videoSink = r.videoSink();
  auto beat = r.screenBeat();
  if (!plan.stream->addOutput([&videoSink, beat](const Ref<SampleBuffer>& b) { deliverScreenFrame(b, videoSink, *beat); },
                              r.videoOutputQueue(), &error)) {
    throw PlatformFailure(error);
  }
  return plan;
}

// How far the writers' opening went: the first `opened` writers are writing;
// when `failed`, the next one could not start.
struct WriterOpening {
  size_t opened = 0;
  bool failed = false;
  std::optional<std::string> error;
};

// Any thread: the writers are not yet reachable from anything else.
WriterOpening openWriters(const std::vector<std::shared_ptr<AssetWriter>>& writers) {
  WriterOpening result;
  for (const auto& writer : writers) {
    if (!writer->startWriting()) {
      result.failed = true;
      if (const auto error = writer->error()) result.error = error->description;
      return result;
    }
    ++result.opened;
  }
  return result;
}

void resetTakeCounters(ScreenRecorderManager& r) {
  r.videoDrops().reset();
  r.webcamDrops().reset();
  r.webcamFrames().reset();
  r.lastScreenFrameTime().take();
}

}  // namespace

int64_t TakeStart::screenBitRate(int width, int height, int rate) {
  return int64_t(std::sqrt(double(rate) / 30.0) * (double(width) * double(height) * 4.5));
}

QString TakeStart::recordingStatus(bool screen, bool mic, bool daw, bool computerAudio, int cameras,
                                   int extraInputs) {
  QStringList parts;
  if (screen) parts << "screen";
  if (mic) parts << "mic";
  if (daw) parts << (computerAudio ? "system audio" : "virtual input");
  if (cameras == 1) parts << "webcam";
  if (cameras >= 2) parts << QString::number(cameras) + " webcams";
  if (extraInputs >= 1) parts << QString::number(extraInputs) + " extra input" + (extraInputs == 1 ? "" : "s");
  return "Recording " + parts.join(" + ") + QString::fromUtf8("…");
}

QCoro::Task<> TakeStart::startRecording(ScreenRecorderManager& r, const QString& url) {
  // The task runs at once up to its first suspension: copy what the caller lent.
  const QString videoURL = url;
  if (r.isBusy() || r.isRecording()) co_return;
  r.setIsBusy(true);
  r.setLastError(std::nullopt);
  if (auto* ask = r.feedbackAsk()) ask->recordingStarted();
  auto& take = r.take();
  r.filePlan().reset();
  co_await r.services().routing->startSystemAudioRelayIfNeeded(r);

  std::optional<QString> failure;
  std::vector<std::shared_ptr<AssetWriter>> started;
  std::shared_ptr<Stream> startedStream;
  try {
    const bool computerAudio = r.captureSystemAudioForDaw();
    auto micDevice = listedDevice(r, r.selectedMicDeviceID());
    std::shared_ptr<CaptureDevice> dawDevice;
    if (computerAudio) {
      auto companion = r.virtualAudioCaptureDevice();
      if (companion && r.services().routing->isRelayRunning(r)) dawDevice = companion;
    } else {
      dawDevice = listedDevice(r, r.selectedDawDeviceID());
    }
    if (micDevice && dawDevice && micDevice->uniqueID() == dawDevice->uniqueID()) {
      throw RecordingError::duplicateAudioDevice();
    }
    const auto& rows = r.extraAudioInputs();
    const bool anyExtra = std::any_of(rows.begin(), rows.end(), [](const auto& row) { return row.deviceID.has_value(); });
    if (micDevice || dawDevice || anyExtra) {
      if (!co_await r.requestMicPermissionIfNeeded()) throw RecordingError::microphoneAccessDenied();
    }
    auto& monitoring = *r.services().monitoring;
    co_await monitoring.configureMicPreview(r);
    co_await monitoring.configureDawPreview(r);
    co_await monitoring.configureExtraPreviews(r);

    ScreenPlan screen;
    if (r.screenEnabled()) {
      auto query = awaitCurrentContent(*r.platform()->screen, {false, true});
      auto result = co_await query;
      if (auto* error = std::get_if<PlatformError>(&result)) throw PlatformFailure(*error);
      const auto& content = std::get<ShareableContent>(result);
      auto exception = clickHighlightException(r, content);
      const auto exceptedWindow = co_await exception;
      screen = planScreen(r, take, content, videoURL, exceptedWindow);
    }

    // Cameras. A webcam set-up or extra-camera reconcile still under way
    // finishes first, so the take records exactly the cameras that run (and
    // no reconcile run changes the rigs while the take starts or runs).
    co_await CameraMonitorSessions::settled(r);
    take.cameras.camerasInUse = true;
    const TakeCameras cameras = TakeCameras::make(r, videoURL);

    // Audio tracks, with the screen movie for their reference audio.
    std::shared_ptr<AudioTrack> micTrack, dawTrack;
    if (micDevice) {
      const QString url = r.planOutput(ScreenRecorderManager::trackURL(
          videoURL, r.reserveTrackName(videoURL, TakeFileNames::micTrackName(r.micTrackName()))));
      micTrack = AudioTrackMakers::makeMicTrack(r, micDevice, r.selectedMicChannelIndex(), url, screen.writer,
                                                 cameras.writers());
    }
    if (computerAudio || dawDevice) {
      const QString url = r.planOutput(
          ScreenRecorderManager::trackURL(videoURL, r.reserveTrackName(videoURL, TakeFileNames::dawTrackName())));
      if (computerAudio) {
        dawTrack = AudioTrackMakers::makeSystemAudioTrack(url, screen.writer);
      } else {
        const auto asbd = dawDevice->activeFormat().audioStreamDescription;
        const int channels = !asbd || asbd->channelsPerFrame >= 2 ? 2 : 1;
        dawTrack = AudioTrackMakers::makeAudioTrack(r, dawDevice, url, screen.writer, channels);
      }
    }
    auto groups = AudioTrackMakers::makeExtraInputGroups(r, videoURL, screen.writer);

    if (const auto existing = r.filePlan().existingFiles(); !existing.isEmpty()) {
      std::vector<std::string> names;
      for (const auto& n : existing) names.push_back(n.toStdString());
      throw RecordingError::outputFilesExist(std::move(names));
    }

    std::vector<std::pair<std::string, std::shared_ptr<AssetWriter>>> writers;
    if (screen.writer) writers.emplace_back("the screen recording", screen.writer);
    if (micTrack) writers.emplace_back("the mic track", micTrack->writer);
    if (dawTrack) {
      writers.emplace_back(computerAudio ? "the computer audio track" : "the virtual input track", dawTrack->writer);
    }
    for (auto& camera : cameras.labelledWriters()) writers.push_back(std::move(camera));
    for (const auto& g : groups) {
      for (const auto& t : g->tracks) {
        writers.emplace_back("extra input " + QFileInfo(t->writer->outputURL()).fileName().toStdString(), t->writer);
      }
    }
    std::vector<std::shared_ptr<AssetWriter>> toOpen;
    for (const auto& entry : writers) toOpen.push_back(entry.second);
    // The take's disk must hold what the take writes until its watch knows
    // how fast the disk fills, and what finishing every file needs from
    // there: read off the main thread as the watch reads it, before any file
    // is made.
    const StartingNeeds needs = TakeFaultWatch::startingNeeds(toOpen, screen.writer.get(), r.screenFrameRate());
    auto checking = runDetachedTask([folder = TakeFaultWatch::folderOf(videoURL), needs] {
      return TakeFaultWatch::diskTooFullToStart(folder, needs);
    });
    const std::optional<DiskSpace> tooFull = co_await checking;
    if (tooFull) throw RecordingError::diskAlmostFull(tooFull->name);

    // Creating the files and opening the encoders blocks for a while (disk,
    // encoder set-up, longer on a busy machine): it runs off the main thread,
    // one writer after the other in the order above, stopping at the first
    // that fails. The common start comes only after, so that no audio the
    // inputs deliver meanwhile falls between the start and the hand-over.
    auto opening = runDetachedTask([toOpen] { return openWriters(toOpen); });
    const WriterOpening opened = co_await opening;
    for (size_t i = 0; i < opened.opened; ++i) started.push_back(toOpen[i]);
    if (opened.failed) {
      throw RecordingError::writerFailed(writers[opened.opened].first, opened.error);
    }

    // One common start for every writer's session and every grid, taken once
    // and followed at once by the hand-over: live inputs are in their files
    // from this instant on.
    const MediaTime start = Clocks::hostTime();
    take.recordingCommonStartTime = start;
    r.screenDropTimeline().begin(start);
    resetTakeCounters(r);
    take.health.beginTake();
    cameras.begin(r, start);
    for (const auto& writer : toOpen) writer->startSession(start);
    auto fromStart = [&](AudioTrackWriter& track) { track.sessionStart = start; };
    if (micTrack) fromStart(*micTrack);
    if (dawTrack) fromStart(*dawTrack);
    for (const auto& g : groups) {
      for (const auto& t : g->tracks) fromStart(*t);
    }

    // Hand-over: the sinks are filled only now, after every session started.
    take.videoWriter = screen.writer;
    take.videoInput = screen.input;
    take.micTrack = micTrack;
    take.dawTrack = dawTrack;
    take.extraInputGroups = groups;
    take.webcamWriter = cameras.webcamWriter;
    take.webcamInput = cameras.webcamInput;
    take.extraCameraRecordings = cameras.extra;
    std::shared_ptr<FrameSink> screenSink;
    if (screen.input) {
      screenSink = std::make_shared<AssetWriterFrameSink>(screen.input);
      auto& lastFrame = r.lastScreenFrameTime();
      auto& drops = r.videoDrops();
      auto& timeline = r.screenDropTimeline();
      std::weak_ptr<AssetWriter> weakWriter = screen.writer;
      r.screenBeat()->begin(
          start, int32_t(r.screenFrameRate()), screenSink, r.videoOutputQueue(),
          [&lastFrame](const MediaTime& t) { lastFrame.set(t); },
          [&drops, &timeline](const MediaTime& t) {
            drops.add();
            timeline.record(t);
          },
          [weakWriter]() -> std::string {
            auto writer = weakWriter.lock();
            if (!writer) return "no writer";
            std::string s = "writer status " + std::to_string(int(writer->status()));
            if (auto e = writer->error()) s += " (" + e->description + ")";
            return s;
          });
    }
    if (screenSink) r.videoSink().put(screenSink);
    if (micTrack) take.micSink.put(micTrack);
    if (dawTrack) take.dawSink.put(dawTrack);
    take.extraSink.put(std::make_shared<const std::vector<std::shared_ptr<ExtraInputDeviceGroup>>>(groups));
    cameras.handOver(r);

    if (screen.stream) {
      auto capturing = awaitStartCapture(*screen.stream);
      auto error = co_await capturing;
      if (error) throw PlatformFailure(*error);
      startedStream = screen.stream;
    }
    if (computerAudio && !r.usesVirtualAudioDevice()) throw RecordingError::systemAudioUnavailable();

    take.stream = screen.stream;
    TakeStop::watchStream(r, take.stream);
    take.outputClockAtRecordingStart = SystemOutputClockWatcher::current(*r.platform()->audio);
    r.setIsRecording(true);
    TakeFaultWatch::start(r);
    r.setRecordingStartDate(QDateTime::currentDateTime());
    take.takeVideoURL = videoURL;
    r.setMarkerCount(0);
    r.setActiveMicTrack(bool(micTrack));
    r.setActiveDawTrack(bool(dawTrack));
    r.setActiveWebcamTrack(bool(cameras.webcamWriter));
    int extraTracks = 0;
    for (const auto& g : groups) extraTracks += int(g->tracks.size());
    r.setStatusMessage(
        recordingStatus(r.screenEnabled(), bool(micTrack), bool(dawTrack), computerAudio, cameras.count(), extraTracks));
  } catch (const RecordingError& e) {
    failure = e.localizedDescription();
  } catch (const PlatformFailure& e) {
    failure = QString::fromStdString(e.error().description);
  }
  if (failure) {
    r.setLastError(failure);
    r.setStatusMessage(kFailedToStart);
    co_await cleanupAfterFailure(r, started, startedStream);
  }
  take.cameras.camerasInUse = false;
  r.setIsBusy(false);
}

QCoro::Task<> TakeStart::cleanupAfterFailure(ScreenRecorderManager& r,
                                             const std::vector<std::shared_ptr<AssetWriter>>& startedWriters,
                                             const std::shared_ptr<Stream>& stream) {
  const auto started = startedWriters;
  const auto startedStream = stream;
  auto& take = r.take();
  const bool relayWasRunning = r.services().routing->isRelayRunning(r);
  r.services().routing->stopSystemAudioRelay(r);
  take.stream.reset();
  // A stream that had started capturing would otherwise capture on forever.
  if (startedStream) {
    auto stopped = awaitStopCapture(*startedStream);
    co_await stopped;
  }
  co_await SessionControl::detachSinks(r);
  r.webcamWriteQueue().discard();
  if (auto taps = r.extraCameraTaps().read(); taps && *taps) {
    for (const auto& tap : **taps) tap->writeQueue.discard();
  }
  r.screenBeat()->cancel();
  take.takeVideoURL.reset();
  // Cancelling stops the encoders and removes the partial files: off the main
  // thread too, and awaited, so nothing of the refused take is left when the
  // start returns.
  auto cancelling = runDetachedTask([started] {
    for (const auto& writer : started) {
      if (writer->status() == AssetWriter::Status::Writing) writer->cancelWriting();
    }
  });
  co_await cancelling;
  take.returnToIdle(r);
  // Nothing counted by the failed start may reach the next take's checks.
  resetTakeCounters(r);
  if (relayWasRunning && r.captureSystemAudioForDaw()) {
    const auto kept = r.lastError();
    co_await r.services().routing->startSystemAudioRelayIfNeeded(r);
    take.monitors.dawPreviewDeviceID.reset();
    co_await r.services().monitoring->configureDawPreview(r);
    if (kept) r.setLastError(kept);
  }
}

}  // namespace trovix

namespace trovix {

QCoro::Task<> ScreenRecorderManager::startRecording(const QString& videoURL) {
  const QString url = videoURL;
  co_await TakeStart::startRecording(*this, url);
}

QCoro::Task<> ScreenRecorderManager::detachSinks() { co_await SessionControl::detachSinks(*this); }

}  // namespace trovix
