#include "ScreenRecorder/core/stop/TakeStop.h"

#include <QDateTime>
#include <QFileInfo>
#include <QPointer>
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/dispatch/Continuation.h"
#include "Platform/dispatch/MainThread.h"
#include "Platform/dispatch/QueueTasks.h"
#include "Platform/media/Clocks.h"
#include "Platform/screen/ScreenCaptureService.h"
#include "Platform/system/Defaults.h"
#include "ScreenRecorder/core/capture/AssetWriterFrameSink.h"
#include "ScreenRecorder/core/manager/ScreenRecorderManager.h"
#include "ScreenRecorder/core/stop/TakeGathering.h"
#include "ScreenRecorder/core/take/RecorderTake.h"
#include "ScreenRecorder/core/take/SessionControl.h"
#include "ScreenRecorder/finishing/TakeChecks.h"
#include "ScreenRecorder/finishing/TakePadding.h"
#include "ScreenRecorder/finishing/TakeSentences.h"
#include "ScreenRecorder/timeline/TimelineFile.h"

namespace trovix {

namespace {

std::mutex traceLock;
TakeStop::Trace& traceSlot() {
  static TakeStop::Trace trace;
  return trace;
}

void trace(std::string_view step) {
  TakeStop::Trace copy;
  {
    std::lock_guard lock(traceLock);
    copy = traceSlot();
  }
  if (copy) copy(step);
}

// Resumed once the writer has finished (completed or failed). A plain
// function, so the writer is held by the completion, not by a coroutine frame.
Continuation<void> finishWriting(const std::shared_ptr<AssetWriter>& writer) {
  Continuation<void> c;
  writer->finishWriting([c] { c.resume(); });
  return c;
}

void markFinished(const std::shared_ptr<AssetWriterInput>& input) {
  if (input) input->markAsFinished();
}

void markTrackFinished(const AudioTrackWriter& track) {
  markFinished(track.input);
  markFinished(track.referenceInput);
}


}  // namespace

void TakeStop::setTrace(Trace t) {
  std::lock_guard lock(traceLock);
  traceSlot() = std::move(t);
}

QCoro::Task<> TakeStop::stopRecording(ScreenRecorderManager& r) {
  if (r.isBusy() || !r.isRecording()) co_return;
  r.setIsBusy(true);
  trace("begin");
  RecorderTake& take = r.take();
  const MediaTime stopTime = Clocks::hostTime();
  double duration = 0;
  if (const auto started = r.recordingStartDate()) {
    duration = double(started->msecsTo(QDateTime::currentDateTime())) / 1000.0;
  }

  // Capture first: nothing new may arrive while the take is taken apart.
  if (auto stream = take.stream) {
    trace("stream stop");
    auto stopped = awaitStopCapture(*stream);
    const std::optional<PlatformError> error = co_await stopped;
    if (error) r.setLastError(QString::fromStdString(error->localizedDescription()));
  }
  take.stream.reset();

  // Audio that reached us but waits for its source's timing goes into the
  // take, judged on what is known now.
  trace("release held audio");
  co_await SessionControl::releaseHeldAudio(r);

  trace("detach");
  co_await SessionControl::detachSinks(r);

  // What the camera write queues still hold goes into the movies, one queue
  // after another, away from the main thread.
  if (take.webcamInput) {
    trace("flush webcam");
    auto sink = std::make_shared<AssetWriterFrameSink>(take.webcamInput);
    CameraWriteQueue* queue = &r.webcamWriteQueue();
    auto flushed = runDetachedTask([queue, sink] { return queue->flush(*sink); });
    const CameraWriteQueue::Result result = co_await flushed;
    if (result.written != 0) r.webcamFrames().add(result.written);
    if (result.dropped != 0) r.webcamDrops().add(result.dropped);
  }
  std::vector<ExtraCameraRecording> cameras = take.extraCameraRecordings;
  for (const auto& camera : cameras) {
    if (!camera.tap || !camera.input) continue;
    trace("flush " + camera.label);
    std::shared_ptr<FrameSink> sink = camera.frames ? camera.frames : std::make_shared<AssetWriterFrameSink>(camera.input);
    auto tap = camera.tap;
    auto flushed = runDetachedTask([tap, sink] { return tap->writeQueue.flush(*sink); });
    const CameraWriteQueue::Result result = co_await flushed;
    if (result.written != 0) tap->frames.add(result.written);
    if (result.dropped != 0) tap->drops.add(result.dropped);
  }

  // The screen grid is closed on the queue that carries its frames and ticks.
  if (take.videoInput) {
    trace("screen grid");
    auto beat = r.screenBeat();
    auto finished = runOnQueue(*r.videoOutputQueue(), [beat, stopTime] { return beat->finish(stopTime); });
    const ScreenBeat::Totals totals = co_await finished;
    take.lastScreenBeatSummary = screenBeatSummary(r.screenFrameRate(), totals.repeated, totals.leftOut, totals.skipped);
  } else {
    take.lastScreenBeatSummary.clear();
  }

  // Every input marked finished before the first writer is finished.
  trace("mark finished");
  markFinished(take.videoInput);
  if (take.micTrack) {
    markTrackFinished(*take.micTrack);
    for (const auto& input : take.micTrack->webcamReferenceInputs) markFinished(input);
  }
  if (take.dawTrack) markTrackFinished(*take.dawTrack);
  markFinished(take.webcamInput);
  for (const auto& camera : cameras) markFinished(camera.input);
  for (const auto& group : take.extraInputGroups) {
    for (const auto& track : group->tracks) markTrackFinished(*track);
  }

  std::vector<TakeWriter> writers = TakeGathering::writers(r);

  // Every writer finishes at the same time, each on its own threads; their
  // outcomes are taken in the stop's order. A failure does not stop the others.
  std::vector<Continuation<void>> finishing;
  finishing.reserve(writers.size());
  for (const auto& item : writers) {
    trace("finish " + item.label);
    finishing.push_back(finishWriting(item.writer));
  }
  std::vector<std::string> failures;
  std::vector<std::filesystem::path> finished;
  std::vector<PaddingEntry> padding;
  for (size_t i = 0; i < writers.size(); ++i) {
    const TakeWriter& item = writers[i];
    co_await finishing[i];
    if (item.writer->status() == AssetWriter::Status::Failed) {
      const auto error = item.writer->error();
      failures.push_back(finishFailureEntry(
          item.label, error ? std::optional<std::string>(error->localizedDescription()) : std::nullopt));
    } else {
      finished.push_back(item.writer->outputURL().toStdString());
    }
    if (item.track) {
      const std::filesystem::path file = item.writer->outputURL().toStdString();
      if (auto entry = paddingEntry(file, item.track->firstSamplePTS, take.recordingCommonStartTime,
                                    audioTrackName(item.role, r.captureSystemAudioForDaw(), file), stopTime)) {
        padding.push_back(std::move(*entry));
      }
    }
  }

  // A finished file counts as saved only where the take put it: a folder
  // removed or replaced during the take leaves the writers' files nowhere.
  auto looking = runDetachedTask([files = finished] { return filesNotInPlace(files); });
  const std::vector<std::filesystem::path> missing = co_await looking;
  std::erase_if(padding, [&missing](const PaddingEntry& entry) {
    return std::find(missing.begin(), missing.end(), entry.file) != missing.end();
  });

  // The checks read every counter while the writers are still held.
  trace("checks");
  const TakeSnapshot snapshot = TakeGathering::snapshot(r, stopTime);
  const TakeFindings findings = gatherTakeFindings(snapshot);
  take.lastCameraTakeSummary = findings.lastCameraTakeSummary;
  take.lastScreenDropSummary = findings.lastScreenDropSummary;
  const std::optional<TakeFiles> files = TakeGathering::takeFiles(r);
  take.takeVideoURL.reset();

  // The reset hands the take's writers to a worker thread to be freed; this
  // stop holds none of them past it.
  writers.clear();
  cameras.clear();
  trace("reset");
  r.take().returnToIdle(r);

  TakeEnd end;
  end.failures = failures;
  end.missingFiles = missing;
  end.takeFolder = findings.takeFolder;
  if (!padding.empty()) {
    trace("padding");
    r.setStatusMessage(QString::fromUtf8("Finishing…"));
    auto padded = runDetachedTask([entries = padding] { return padTakeWavFiles(entries); });
    end.paddingFailures = co_await padded;
  }

  const TimelineEditor editor = TimelineEditor::current();
  end.timelineWanted = editor != TimelineEditor::none && files.has_value();
  if (end.timelineWanted && mayWriteTimeline(end.failures, end.paddingFailures, end.missingFiles)) {
    trace("timeline");
    try {
      auto writing = TimelineFile::write(*files, editor);
      co_await writing;
    } catch (const TimelineFileError& e) {
      end.timelineSentence =
          timelineFailureSentence(editor.rawValue().toStdString(), e.localizedDescription().toStdString());
    }
  }

  trace("status");
  end.hideTakeWarnings = Defaults::standard().boolean(QStringLiteral("hideTakeWarnings")).value_or(false);
  const TakeOutcome outcome = composeTakeOutcome(findings, end);
  if (outcome.lastError) r.setLastError(QString::fromStdString(*outcome.lastError));
  r.setStatusMessage(QString::fromStdString(outcome.statusMessage));

  if (auto* ask = r.feedbackAsk()) {
    const auto error = r.lastError();
    ask->takeFinished(duration, error.has_value() && !error->isEmpty());
  }
  r.setIsBusy(false);
  trace("end");
  r.take().giveBackMemory();
}

QCoro::Task<> TakeStop::streamStoppedByItself(ScreenRecorderManager& r, const QString& why) {
  const QString reason = why;
  if (!r.isRecording()) co_return;
  r.take().stream.reset();
  r.setLastError(QStringLiteral("Screen capture stopped unexpectedly (") + reason +
                 QString::fromUtf8("). Saving what was captured…"));
  co_await stopRecording(r);
  r.setStatusMessage(QStringLiteral("Stopped unexpectedly"));
}

void TakeStop::watchStream(ScreenRecorderManager& recorder, const std::shared_ptr<Stream>& stream) {
  if (!stream) return;
  QPointer<ScreenRecorderManager> weak(&recorder);
  std::weak_ptr<Stream> weakStream = stream;
  stream->setStoppedWithErrorHandler([weak, weakStream](const PlatformError& error) {
    const QString reason = QString::fromStdString(error.localizedDescription());
    MainThread::post([weak, weakStream, reason] {
      auto* r = weak.data();
      // Only the stream of the running take ends it.
      if (!r || !r->isRecording() || r->take().stream != weakStream.lock()) return;
      streamStoppedByItself(*r, reason);
    });
  });
}

QCoro::Task<> ScreenRecorderManager::stopRecording() { co_await TakeStop::stopRecording(*this); }

}  // namespace trovix
