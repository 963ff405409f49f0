#include "ScreenRecorder/core/monitoring/TakeTracks.h"

#include <QFileInfo>

#include "ScreenRecorder/core/manager/ScreenRecorderManager.h"
#include "ScreenRecorder/core/take/RecorderTake.h"
#include "ScreenRecorder/core/take/RecordingCameras.h"

namespace trovix {

namespace {

// As the take checks name an extra input: its file's name without the extension.
QString extraInputName(const ExtraInputTrack& track) {
  return track.writer ? QFileInfo(track.writer->outputURL()).completeBaseName() : QString();
}

}  // namespace

QString TakeTracks::daw(const ScreenRecorderManager& r) {
  return r.captureSystemAudioForDaw() ? QStringLiteral("computer audio") : QStringLiteral("the virtual input");
}

QString TakeTracks::dawRole(const ScreenRecorderManager& r) {
  return r.captureSystemAudioForDaw() ? QStringLiteral("Computer audio") : QStringLiteral("Virtual input");
}

QStringList TakeTracks::all(ScreenRecorderManager& r) {
  auto& take = r.take();
  QStringList names;
  if (take.videoWriter) names << kScreen;
  if (take.micTrack && r.activeMicTrack()) names << kMicrophone;
  if (take.dawTrack && r.activeDawTrack()) names << daw(r);
  for (const auto& camera : recordingCameras(r)) names << camera.label;
  for (const auto& group : take.extraInputGroups) {
    for (const auto& track : group->tracks) names << extraInputName(*track);
  }
  return names;
}

QStringList TakeTracks::cameras(ScreenRecorderManager& r, const QString& deviceID) {
  QStringList names;
  for (const auto& camera : recordingCameras(r)) {
    if (camera.deviceID == deviceID) names << camera.label;
  }
  return names;
}

QStringList TakeTracks::extraInputs(ScreenRecorderManager& r, const QString& deviceID) {
  QStringList names;
  for (const auto& group : r.take().extraInputGroups) {
    if (!group->device || QString::fromStdString(group->device->uniqueID()) != deviceID) continue;
    for (const auto& track : group->tracks) names << extraInputName(*track);
  }
  return names;
}

std::optional<QString> TakeTracks::writtenBy(ScreenRecorderManager& r, const AssetWriter* writer) {
  auto& take = r.take();
  if (!writer) return std::nullopt;
  if (take.videoWriter.get() == writer) return QString(kScreen);
  if (take.micTrack && take.micTrack->writer.get() == writer) return QString(kMicrophone);
  if (take.dawTrack && take.dawTrack->writer.get() == writer) return daw(r);
  for (const auto& camera : recordingCameras(r)) {
    if (camera.writer.get() == writer) return camera.label;
  }
  for (const auto& group : take.extraInputGroups) {
    for (const auto& track : group->tracks) {
      if (track->writer.get() == writer) return extraInputName(*track);
    }
  }
  return std::nullopt;
}

std::optional<QString> TakeTracks::stopped(ScreenRecorderManager& r, const QStringList& told,
                                           StoppedTracks::Voice voice) {
  // Only the take's own: an input that is watched but not recorded is no track.
  const QStringList take = all(r);
  QStringList tracks;
  for (const auto& name : told) {
    if (take.contains(name)) tracks << name;
  }
  auto& stopped = r.take().health.stoppedTracks;
  stopped.add(tracks);
  return stopped.others(told, take, voice);
}

std::optional<QString> TakeTracks::others(ScreenRecorderManager& r, const QStringList& told,
                                          StoppedTracks::Voice voice) {
  return r.take().health.stoppedTracks.others(told, all(r), voice);
}

}  // namespace trovix
