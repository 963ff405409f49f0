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
  return TakeFaultWatch::folderOf(*url);
}

// The samples a movie adds to its index each second.
double movieSamplesPerSecond(const AssetWriter& writer, bool isScreen, double screenRate) {
  if (writer.fileType() != FileType::QuickTimeMovie) return 0;
  double samples = 0;
  for (const auto& input : writer.inputs()) {
    if (input->mediaType() == MediaType::Audio) {
      samples += kAudioPacketsPerSecond;
    } else {
      samples += isScreen ? screenRate : kCameraFramesPerSecond;
    }
  }
  return samples;
}

// The samples every movie of the take adds to its index each second.
double movieSamplesPerSecond(ScreenRecorderManager& r, const std::vector<TakeWriter>& writers) {
  double samples = 0;
  for (const auto& w : writers) {
    samples += movieSamplesPerSecond(*w.writer, w.writer == r.take().videoWriter, double(r.screenFrameRate()));
  }
  return samples;
}

// The bytes a writer writes each second, by the rates its inputs state.
double statedBytesPerSecond(const AssetWriter& writer) {
  double bits = 0;
  for (const auto& input : writer.inputs()) {
    if (const auto& video = input->videoSettings()) {
      bits += double(video->averageBitRate.value_or(0));
    } else if (const auto& audio = input->audioSettings()) {
      bits += audio->format == AudioOutputSettings::Format::AAC
                  ? double(audio->bitRate.value_or(0))
                  : audio->sampleRate * double(audio->channels) * double(audio->bitDepth);
    }
  }
  return bits / 8;
}

// One reading of the disk, and when it was taken.
struct DiskLook {
  std::optional<DiskSpace> space;
  int64_t at = 0;  // host nanoseconds, right after the disk was read
};

// Reads the disk holding `folder` off the main thread. The reading is timed
// where it happens: a look held up (a slow disk, a busy machine) is timed by
// when it read the disk, not by when it was asked for.
Continuation<DiskLook> lookAt(const std::filesystem::path& folder) {
  return runDetachedTask([query = currentQuery(), folder] {
    DiskLook look;
    look.space = query(folder);
    look.at = Clocks::hostTime().nanos();
    return look;
  });
}

// Whether the watch's take `take` is still the one running.
bool stillTheTake(const QPointer<ScreenRecorderManager>& self, uint64_t take) {
  return self && self->take().faults.take == take;
}

// Ends the take `take` as a stop does, with `sentence` first in lastError: the
// stop's own verdict, when it has one to say, follows it. Another take (the
// next one, started meanwhile) is left alone.
QCoro::Task<> endTake(QPointer<ScreenRecorderManager> self, uint64_t take, QString sentence) {
  if (!stillTheTake(self, take) || !self->isRecording() || self->isBusy()) co_return;
  auto& state = self->take().faults;
  if (state.ending) co_return;
  state.ending = true;
  ScreenRecorderManager::healthLog().error("ending the take: %s", sentence.toUtf8().constData());
  self->setLastError(sentence);
  auto stopping = TakeStop::stopRecording(*self);
  co_await stopping;
  if (!stillTheTake(self, take)) co_return;
  self->take().faults.ending = false;
  const auto said = self->lastError();
  if (said != sentence) self->setLastError(said && !said->isEmpty() ? sentence + QStringLiteral(" ") + *said : sentence);
}

// A writer of the take `take` ran out of room: the take ends, naming its disk.
QCoro::Task<> endTakeOnFullDisk(QPointer<ScreenRecorderManager> self, uint64_t take, std::filesystem::path folder) {
  auto looking = lookAt(folder);
  const DiskLook look = co_await looking;
  if (!stillTheTake(self, take)) co_return;
  // Made outside the co_await expression: no temporary lives across the
  // suspension.
  const std::string name = look.space ? look.space->name : folder.string();
  const QString sentence = QString::fromStdString(diskFullSentence(name, true));
  auto ending = endTake(self, take, sentence);
  co_await ending;
}

QCoro::Task<> lookAtDisk(QPointer<ScreenRecorderManager> self, std::filesystem::path folder, uint64_t take,
                         std::optional<MediaTime> start, double samplesPerSecond) {
  auto looking = lookAt(folder);
  const DiskLook look = co_await looking;
  if (!stillTheTake(self, take)) co_return;
  auto& state = self->take().faults;
  state.lookingAtDisk = false;
  // A disk that reports no size is never judged full.
  if (!look.space || !look.space->availableBytes || !self->isRecording()) co_return;
  const uint64_t room = *look.space->availableBytes;

  // How fast the disk fills, between when two looks read it: a faster fill
  // weighing at once and a slower one only by halves. A look too soon after
  // the previous one leaves both the rate and the previous look as they are.
  const auto shortest = int64_t(TakeFaultWatch::kShortestRateSpanSeconds * 1e9);
  if (!state.lastLook || look.at - state.lastLook->first >= shortest) {
    if (state.lastLook) {
      const double seconds = double(look.at - state.lastLook->first) / 1e9;
      const double filled = double(state.lastLook->second) - double(room);
      state.fillBytesPerSecond = std::max(filled / seconds, state.fillBytesPerSecond / 2);
    }
    state.lastLook = std::make_pair(look.at, room);
  }
  const double elapsed = start ? double(look.at - start->nanos()) / 1e9 : 0;
  const uint64_t needed = bytesToFinish({elapsed, samplesPerSecond, state.fillBytesPerSecond});
  if (room >= needed) co_return;
  ScreenRecorderManager::healthLog().error("disk %s almost full: %llu bytes left, %llu needed to finish the take",
                                           look.space->name.c_str(), static_cast<unsigned long long>(room),
                                           static_cast<unsigned long long>(needed));
  const QString sentence = QString::fromStdString(diskFullSentence(look.space->name, false));
  auto ending = endTake(self, take, sentence);
  co_await ending;
}

}  // namespace

std::filesystem::path TakeFaultWatch::folderOf(const QString& videoURL) {
  return std::filesystem::path(QFile::encodeName(QFileInfo(videoURL).absolutePath()).toStdString());
}

StartingNeeds TakeFaultWatch::startingNeeds(const std::vector<std::shared_ptr<AssetWriter>>& writers,
                                            const AssetWriter* screen, double screenRate) {
  StartingNeeds needs;
  needs.secondsUntilMeasured = kSecondsUntilFillMeasured;
  for (const auto& writer : writers) {
    needs.movieSamplesPerSecond += movieSamplesPerSecond(*writer, writer.get() == screen, screenRate);
    needs.bytesPerSecond += statedBytesPerSecond(*writer);
  }
  return needs;
}

std::optional<DiskSpace> TakeFaultWatch::diskTooFullToStart(const std::filesystem::path& folder,
                                                            const StartingNeeds& needs) {
  auto space = currentQuery()(folder);
  if (!space || !space->availableBytes) return std::nullopt;
  const uint64_t needed = bytesToStart(needs);
  if (*space->availableBytes >= needed) return std::nullopt;
  ScreenRecorderManager::healthLog().error("disk %s too full to start a take: %llu bytes left, %llu needed",
                                           space->name.c_str(), static_cast<unsigned long long>(*space->availableBytes),
                                           static_cast<unsigned long long>(needed));
  return space;
}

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
    endTakeOnFullDisk(self, state.take, folder.value_or(std::filesystem::path()));
    return;
  }

  if (state.lookingAtDisk || !folder) return;
  state.lookingAtDisk = true;
  lookAtDisk(self, *folder, state.take, r.take().recordingCommonStartTime, movieSamplesPerSecond(r, writers));
}

}  // namespace trovix
