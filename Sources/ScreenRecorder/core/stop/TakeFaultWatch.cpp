#include "ScreenRecorder/core/stop/TakeFaultWatch.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <chrono>
#include <mutex>

#include "Platform/dispatch/MainThread.h"
#include "Platform/dispatch/QueueTasks.h"
#include "Platform/media/Clocks.h"
#include "ScreenRecorder/core/manager/ScreenRecorderManager.h"
#include "ScreenRecorder/core/monitoring/HealthWatchdog.h"
#include "ScreenRecorder/core/monitoring/TakeTracks.h"
#include "ScreenRecorder/core/stop/TakeGathering.h"
#include "ScreenRecorder/core/stop/TakeStop.h"
#include "ScreenRecorder/core/take/RecorderTake.h"

namespace trovix {

namespace {

// AAC frames of 1024 samples at 48 kHz, rounded up.
constexpr double kAudioPacketsPerSecond = 47;
// The most frames a second a camera delivers.
constexpr double kCameraFramesPerSecond = 60;

std::mutex queryLock;
TakeFaultWatch::DiskQuery& querySlot() {
  static TakeFaultWatch::DiskQuery query;
  return query;
}

TakeFaultWatch::DiskQuery currentQuery() {
  std::lock_guard lock(queryLock);
  if (querySlot()) return querySlot();
  return [](const std::filesystem::path& folder) { return readDiskSpace(folder); };
}

std::optional<std::filesystem::path> takeFolder(ScreenRecorderManager& r) {
  const auto& url = r.take().takeVideoURL;
  if (!url) return std::nullopt;
  return std::filesystem::path(QFile::encodeName(QFileInfo(*url).absolutePath()).toStdString());
}

// The samples every movie of the take adds to its index each second.
double movieSamplesPerSecond(ScreenRecorderManager& r, const std::vector<TakeWriter>& writers) {
  double samples = 0;
  for (const auto& w : writers) {
    if (w.writer->fileType() != FileType::QuickTimeMovie) continue;
    for (const auto& input : w.writer->inputs()) {
      if (input->mediaType() == MediaType::Audio) {
        samples += kAudioPacketsPerSecond;
      } else {
        samples += w.writer == r.take().videoWriter ? double(r.screenFrameRate()) : kCameraFramesPerSecond;
      }
    }
  }
  return samples;
}

// Ends the take as a stop does, with `sentence` first in lastError: the
// stop's own verdict, when it has one to say, follows it.
QCoro::Task<> endTake(QPointer<ScreenRecorderManager> self, QString sentence) {
  if (!self || !self->isRecording() || self->isBusy()) co_return;
  auto& state = self->take().faults;
  if (state.ending) co_return;
  state.ending = true;
  ScreenRecorderManager::healthLog().error("ending the take: %s", sentence.toUtf8().constData());
  self->setLastError(sentence);
  auto stopping = TakeStop::stopRecording(*self);
  co_await stopping;
  if (!self) co_return;
  self->take().faults.ending = false;
  const auto said = self->lastError();
  if (said != sentence) self->setLastError(said && !said->isEmpty() ? sentence + QStringLiteral(" ") + *said : sentence);
}

// A writer ran out of room: the take ends, naming its disk.
QCoro::Task<> endTakeOnFullDisk(QPointer<ScreenRecorderManager> self, std::filesystem::path folder) {
  auto query = currentQuery();
  auto looking = runDetachedTask([query, folder] { return query(folder); });
  const std::optional<DiskSpace> space = co_await looking;
  // Made outside the co_await expression: no temporary lives across the
  // suspension.
  const std::string name = space ? space->name : folder.string();
  const QString sentence = QString::fromStdString(diskFullSentence(name, true));
  auto ending = endTake(self, sentence);
  co_await ending;
}

QCoro::Task<> lookAtDisk(QPointer<ScreenRecorderManager> self, std::filesystem::path folder, uint64_t take,
                         int64_t at, double elapsedSeconds, double samplesPerSecond) {
  auto query = currentQuery();
  auto looking = runDetachedTask([query, folder] { return query(folder); });
  const std::optional<DiskSpace> space = co_await looking;
  if (!self) co_return;
  auto& state = self->take().faults;
  if (state.take != take) co_return;
  state.lookingAtDisk = false;
  if (!space || !self->isRecording()) co_return;

  // How fast the disk fills: the last two looks, a faster fill weighing at
  // once and a slower one only by halves.
  if (state.lastLook && at > state.lastLook->first) {
    const double seconds = double(at - state.lastLook->first) / 1e9;
    const double filled = double(state.lastLook->second) - double(space->availableBytes);
    state.fillBytesPerSecond = std::max(filled / seconds, state.fillBytesPerSecond / 2);
  }
  state.lastLook = std::make_pair(at, space->availableBytes);
  const uint64_t needed = bytesToFinish({elapsedSeconds, samplesPerSecond, state.fillBytesPerSecond});
  if (space->availableBytes >= needed) co_return;
  ScreenRecorderManager::healthLog().error("disk %s almost full: %llu bytes left, %llu needed to finish the take",
                                           space->name.c_str(), static_cast<unsigned long long>(space->availableBytes),
                                           static_cast<unsigned long long>(needed));
  const QString sentence = QString::fromStdString(diskFullSentence(space->name, false));
  auto ending = endTake(self, sentence);
  co_await ending;
}

}  // namespace

void TakeFaultWatch::setDiskQuery(DiskQuery query) {
  std::lock_guard lock(queryLock);
  querySlot() = std::move(query);
}

void TakeFaultWatch::start(ScreenRecorderManager& r) {
  auto& state = r.take().faults;
  ++state.take;
  state.lookingAtDisk = false;
  state.lastLook.reset();
  state.fillBytesPerSecond = 0;
  state.toldFailed.clear();
  state.ending = false;
  QPointer<ScreenRecorderManager> self(&r);
  const auto interval = std::chrono::nanoseconds(int64_t(kIntervalSeconds * 1e9));
  state.timer = MainThread::startTimer(interval, interval, [self] {
    if (!self) return;
    MainThread::post([self] {
      if (self) tick(*self);
    });
  });
}

void TakeFaultWatch::tick(ScreenRecorderManager& r) {
  auto& state = r.take().faults;
  if (!r.isRecording()) {
    state.timer.reset();
    return;
  }
  if (r.isBusy() || state.ending) return;  // the take is ending already
  const auto folder = takeFolder(r);
  const std::vector<TakeWriter> writers = TakeGathering::writers(r);

  // A writer that failed is told at once, by its track; one out of room ends
  // the take.
  bool outOfRoom = false;
  std::vector<std::pair<const TakeWriter*, std::string>> failed;  // and why
  for (const auto& w : writers) {
    if (w.writer->status() != AssetWriter::Status::Failed) continue;
    if (!state.toldFailed.insert(w.writer.get()).second) continue;
    const auto error = w.writer->error();
    const std::string reason = error ? error->localizedDescription() : "unknown error";
    ScreenRecorderManager::healthLog().error("writer failed mid-take: %s (%s)", w.label.c_str(), reason.c_str());
    if (error && isDiskFullError(*error)) {
      outOfRoom = true;
      continue;
    }
    failed.emplace_back(&w, reason);
  }
  // Their tracks stopped: all of them are noted before any is told, so that
  // no sentence calls another that failed with it unaffected.
  QStringList stopped;
  for (const auto& [w, reason] : failed) {
    if (auto track = TakeTracks::writtenBy(r, w->writer.get())) stopped << *track;
  }
  TakeTracks::stopped(r, stopped, StoppedTracks::Voice::unaffected);
  for (const auto& [w, reason] : failed) {
    const auto track = TakeTracks::writtenBy(r, w->writer.get());
    const QStringList told = track ? QStringList{*track} : QStringList{};
    const auto others = TakeTracks::others(r, told, StoppedTracks::Voice::unaffected);
    const std::optional<std::string> said = others ? std::optional(others->toStdString()) : std::nullopt;
    r.setLastError(HealthWatchdog::appended(r.lastError(),
                                            QString::fromStdString(writerFailedSentence(w->label, reason, said))));
  }
  QPointer<ScreenRecorderManager> self(&r);
  if (outOfRoom) {
    endTakeOnFullDisk(self, folder.value_or(std::filesystem::path()));
    return;
  }

  if (state.lookingAtDisk || !folder) return;
  state.lookingAtDisk = true;
  const int64_t now = Clocks::hostTime().nanos();
  const auto& start = r.take().recordingCommonStartTime;
  const double elapsed = start ? double(now - start->nanos()) / 1e9 : 0;
  lookAtDisk(self, *folder, state.take, now, elapsed, movieSamplesPerSecond(r, writers));
}

}  // namespace trovix
