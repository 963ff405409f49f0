#include "ScreenRecorder/core/stop/TakeGathering.h"

#include <QFileInfo>

#include "ScreenRecorder/core/manager/ScreenRecorderManager.h"
#include "ScreenRecorder/core/take/RecorderTake.h"
#include "ScreenRecorder/core/take/RecordingCameras.h"

namespace trovix {

AudioTrackSnapshot TakeGathering::audioSnapshot(const AudioTrackWriter& track, AudioTrackRole role, bool armed) {
  AudioTrackSnapshot s;
  s.role = role;
  s.file = track.writer ? track.writer->outputURL().toStdString() : std::string();
  s.armed = armed;
  s.firstSamplePTS = track.firstSamplePTS;
  s.lastSamplePTS = track.lastSamplePTS;
  s.sawSignal = track.sawSignal;
  s.droppedBufferCount = track.droppedBufferCount;
  s.lostAudioGaps = track.lostAudioGaps;
  s.lostAudioSeconds = track.lostAudioSeconds;
  return s;
}

TakeSnapshot TakeGathering::snapshot(ScreenRecorderManager& r, const MediaTime& stopTime) {
  RecorderTake& take = r.take();
  TakeSnapshot s;
  s.captureSystemAudioForDaw = r.captureSystemAudioForDaw();

  if (take.micTrack) s.audioTracks.push_back(audioSnapshot(*take.micTrack, AudioTrackRole::Microphone, r.activeMicTrack()));
  if (take.dawTrack) {
    s.audioTracks.push_back(audioSnapshot(*take.dawTrack, AudioTrackRole::SystemOrVirtualInput, r.activeDawTrack()));
  }
  for (const auto& group : take.extraInputGroups) {
    for (const auto& track : group->tracks) s.audioTracks.push_back(audioSnapshot(*track, AudioTrackRole::ExtraInput, true));
  }
  s.unconnectedInputs = take.extraInputsNotOffered;

  // The take's cameras (the main webcam, then the extra cameras), read before
  // their counters are taken below.
  for (const auto& camera : recordingCameras(r)) {
    RecordingCameraSnapshot c;
    c.label = camera.label.toStdString();
    c.name = camera.name.toStdString();
    if (camera.frameSize) {
      if (auto delivered = camera.frameSize->size()) {
        c.frameWidth = delivered->width;
        c.frameHeight = delivered->height;
      }
    }
    c.frames = camera.frames ? camera.frames->count() : 0;
    if (camera.picture) {
      const PictureWatch::Report report = camera.picture->take(stopTime);
      for (const auto& stretch : report.frozen) c.frozen.push_back({stretch.from, stretch.to});
      c.stoppedAt = report.stoppedAt;
    }
    if (camera.writeQueue) c.writeQueueSummary = camera.writeQueue->summary();
    s.recordingCameras.push_back(std::move(c));
  }
  s.webcamArmed = r.activeWebcamTrack();
  s.webcamFrames = r.webcamFrames().take();
  s.webcamDrops = r.webcamDrops().take();
  for (const auto& recording : take.extraCameraRecordings) {
    if (!recording.tap) continue;
    s.extraCameras.push_back({recording.label, recording.tap->frames.take(), recording.tap->drops.take()});
  }

  s.hasScreenInput = bool(take.videoInput);
  if (take.videoInput && take.videoInput->videoSettings()) {
    s.screenOutputWidth = take.videoInput->videoSettings()->width;
    s.screenOutputHeight = take.videoInput->videoSettings()->height;
  }
  s.screenFrameRate = r.screenFrameRate();
  s.screenEnd = r.lastScreenFrameTime().take();
  s.screenDrops = r.videoDrops().take();
  s.screenDropTimes = r.screenDropTimeline().take();
  s.lastScreenBeatSummary = take.lastScreenBeatSummary;

  s.wasWindowCapture = take.wasWindowCapture;
  if (take.recordingWindowSize) s.recordingWindowSize = WindowSize{take.recordingWindowSize->width, take.recordingWindowSize->height};
  if (take.wasWindowCapture) {
    if (auto region = r.services().overlays->selectedWindowRegion(r)) {
      s.currentWindowSize = WindowSize{region->rect.width(), region->rect.height()};
    }
  }
  // The folder this take was written to, whatever the setting says now.
  if (take.takeVideoURL) s.takeFolder = QFileInfo(*take.takeVideoURL).absolutePath().toStdString();
  return s;
}

std::vector<TakeWriter> TakeGathering::writers(ScreenRecorderManager& r) {
  RecorderTake& take = r.take();
  std::vector<TakeWriter> writers;
  if (take.videoWriter) writers.push_back({take.videoWriter, "screen recording", nullptr, AudioTrackRole::Microphone});
  if (take.micTrack && take.micTrack->writer) {
    writers.push_back({take.micTrack->writer, "mic track", take.micTrack.get(), AudioTrackRole::Microphone});
  }
  if (take.dawTrack && take.dawTrack->writer) {
    writers.push_back({take.dawTrack->writer,
                       r.captureSystemAudioForDaw() ? "computer audio track" : "virtual input track",
                       take.dawTrack.get(), AudioTrackRole::SystemOrVirtualInput});
  }
  if (take.webcamWriter) writers.push_back({take.webcamWriter, "webcam recording", nullptr, AudioTrackRole::Microphone});
  for (const auto& camera : take.extraCameraRecordings) {
    if (camera.writer) writers.push_back({camera.writer, camera.label, nullptr, AudioTrackRole::Microphone});
  }
  for (const auto& group : take.extraInputGroups) {
    for (const auto& track : group->tracks) {
      if (!track->writer) continue;
      writers.push_back({track->writer, QFileInfo(track->writer->outputURL()).fileName().toStdString(), track.get(),
                         AudioTrackRole::ExtraInput});
    }
  }
  return writers;
}

QString TakeGathering::takeName(const QString& videoURL) {
  QString name = QFileInfo(videoURL).completeBaseName();
  const QString suffix = QStringLiteral("_video");
  if (name.endsWith(suffix)) name.chop(suffix.size());
  return name;
}

std::optional<TakeFiles> TakeGathering::takeFiles(ScreenRecorderManager& r) {
  RecorderTake& take = r.take();
  if (!take.takeVideoURL) return std::nullopt;
  TakeFiles files;
  files.take = takeName(*take.takeVideoURL);
  files.folder = QFileInfo(*take.takeVideoURL).path();
  if (take.videoWriter) files.screen = take.videoWriter->outputURL();
  if (take.webcamWriter) files.cameras.push_back(take.webcamWriter->outputURL());
  for (const auto& recording : take.extraCameraRecordings) {
    if (recording.writer) files.cameras.push_back(recording.writer->outputURL());
  }
  if (take.micTrack && take.micTrack->writer) files.sounds.push_back(take.micTrack->writer->outputURL());
  if (take.dawTrack && take.dawTrack->writer) files.sounds.push_back(take.dawTrack->writer->outputURL());
  for (const auto& group : take.extraInputGroups) {
    for (const auto& track : group->tracks) {
      if (track->writer) files.sounds.push_back(track->writer->outputURL());
    }
  }
  if (take.micTrack && take.micTrack->writer && !take.micTrack->webcamReferenceInputs.empty()) {
    files.cameraSound = take.micTrack->writer->outputURL();
  }
  return files;
}

}  // namespace trovix
