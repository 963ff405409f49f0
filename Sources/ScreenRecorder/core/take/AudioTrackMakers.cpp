#include "ScreenRecorder/core/take/AudioTrackMakers.h"

#include <QFileInfo>
#include <QSet>
#include <algorithm>

#include "ScreenRecorder/core/capture/RecordingError.h"
#include "ScreenRecorder/core/manager/ScreenRecorderManager.h"
#include "ScreenRecorder/core/naming/TakeFileNames.h"
#include "ScreenRecorder/core/take/PlatformFailure.h"
#include "ScreenRecorder/core/take/RecorderTake.h"

namespace trovix {

namespace {

std::shared_ptr<AssetWriter> makeWavWriter(const QString& url) {
  PlatformError error;
  auto writer = AssetWriter::create(url, FileType::Wave, &error);
  if (!writer) throw PlatformFailure(error);
  return writer;
}

std::shared_ptr<AssetWriterInput> addWavInput(AssetWriter& writer, int channels, const std::string& refusedDetail) {
  auto input = AssetWriterInput::makeAudio(AudioTrackMakers::wavPCMSettings(channels));
  input->expectsMediaDataInRealTime = true;
  if (!writer.canAdd(*input)) throw RecordingError::cannotConfigureWriter(refusedDetail);
  writer.add(input);
  return input;
}

std::string name(const CaptureDevice& device) { return device.localizedName(); }

}  // namespace

AudioOutputSettings AudioTrackMakers::wavPCMSettings(int channelCount) {
  return AudioOutputSettings::pcm(channelCount, 24, false);
}

AudioOutputSettings AudioTrackMakers::referenceAudioSettings(int channelCount) {
  return AudioOutputSettings::aac(channelCount, channelCount == 1 ? 128000 : 192000);
}

std::shared_ptr<AssetWriterInput> AudioTrackMakers::addReferenceAudioInput(AssetWriter& writer, int channelCount) {
  auto input = AssetWriterInput::makeAudio(referenceAudioSettings(channelCount));
  input->expectsMediaDataInRealTime = true;
  if (!writer.canAdd(*input)) {
    throw RecordingError::cannotConfigureWriter("the reference audio inside " +
                                                QFileInfo(writer.outputURL()).fileName().toStdString());
  }
  writer.add(input);
  return input;
}

std::shared_ptr<AudioTrack> AudioTrackMakers::makeMicTrack(ScreenRecorderManager& r,
                                                           const std::shared_ptr<CaptureDevice>& device,
                                                           int /*channelIndex: picked per buffer from the routing*/,
                                                           const QString& wavURL,
                                                           const std::shared_ptr<AssetWriter>& videoWriter,
                                                           const std::vector<std::shared_ptr<AssetWriter>>& webcamWriters) {
  const auto& m = r.take().monitors;
  if (!m.micPreviewSession || !m.micPreviewDataOutput ||
      m.micPreviewDeviceID != QString::fromStdString(device->uniqueID())) {
    throw RecordingError::cannotConfigureWriter("the microphone track, because " + name(*device) +
                                                " isn't running. Select it again");
  }
  auto track = std::make_shared<AudioTrack>();
  track->writer = makeWavWriter(wavURL);
  track->input = addWavInput(*track->writer, 1, "the microphone track file");
  track->device = device;
  if (videoWriter) track->referenceInput = addReferenceAudioInput(*videoWriter, 1);
  for (const auto& w : webcamWriters) track->webcamReferenceInputs.push_back(addReferenceAudioInput(*w, 1));
  return track;
}

std::shared_ptr<AudioTrack> AudioTrackMakers::makeAudioTrack(ScreenRecorderManager& r,
                                                             const std::shared_ptr<CaptureDevice>& device,
                                                             const QString& wavURL,
                                                             const std::shared_ptr<AssetWriter>& videoWriter,
                                                             int channelCount) {
  const auto& m = r.take().monitors;
  if (!m.dawPreviewSession || !m.dawPreviewDataOutput ||
      m.dawPreviewDeviceID != QString::fromStdString(device->uniqueID())) {
    throw RecordingError::cannotConfigureWriter("the virtual input track, because " + name(*device) +
                                                " isn't running. Select it again");
  }
  auto track = std::make_shared<AudioTrack>();
  track->writer = makeWavWriter(wavURL);
  track->input = addWavInput(*track->writer, channelCount, "the virtual input track file");
  track->device = device;
  if (videoWriter) track->referenceInput = addReferenceAudioInput(*videoWriter, channelCount);
  return track;
}

std::shared_ptr<AudioTrack> AudioTrackMakers::makeSystemAudioTrack(const QString& wavURL,
                                                                   const std::shared_ptr<AssetWriter>& videoWriter) {
  auto track = std::make_shared<AudioTrack>();
  track->writer = makeWavWriter(wavURL);
  track->input = addWavInput(*track->writer, 2, "the computer audio track file");
  if (videoWriter) track->referenceInput = addReferenceAudioInput(*videoWriter, 2);
  return track;
}


std::vector<std::shared_ptr<ExtraInputDeviceGroup>> AudioTrackMakers::makeExtraInputGroups(
    ScreenRecorderManager& r, const QString& outputURL, const std::shared_ptr<AssetWriter>& videoWriter) {
  auto& take = r.take();
  take.extraInputsNotOffered.clear();
  std::vector<std::shared_ptr<ExtraInputDeviceGroup>> groups;
  // Devices in order of first appearance, each with its rows in list order.
  std::vector<QString> order;
  for (const auto& row : r.extraAudioInputs()) {
    if (row.deviceID && std::find(order.begin(), order.end(), *row.deviceID) == order.end()) {
      order.push_back(*row.deviceID);
    }
  }
  for (const auto& deviceID : order) {
    std::shared_ptr<CaptureDevice> device;
    for (const auto& d : r.availableAudioInputDevices()) {
      if (d && QString::fromStdString(d->uniqueID()) == deviceID) {
        device = d;
        break;
      }
    }
    const int total = std::max(1, r.audioDeviceChannelCounts().value(deviceID, 1));
    if (!device) {
      // Kept out of the take, but named in its warnings as the row reads.
      for (const auto& row : r.extraAudioInputs()) {
        if (row.deviceID != deviceID) continue;
        take.extraInputsNotOffered.push_back(
            {row.name.trimmed().toStdString(), std::clamp(row.channelIndex, 0, total - 1) + 1});
      }
      continue;
    }
    const auto& previews = take.monitors.extraPreviews;
    auto preview = std::find_if(previews.begin(), previews.end(),
                                [&](const ExtraPreview& p) { return p.deviceID == deviceID; });
    if (preview == previews.end()) {
      throw RecordingError::cannotConfigureWriter("the extra microphone " + name(*device) +
                                                  ", because it isn't running. Select it again");
    }
    auto group = std::make_shared<ExtraInputDeviceGroup>();
    group->dataOutput = preview->dataOutput;
    group->device = device;
    group->totalChannels = total;
    for (const auto& row : r.extraAudioInputs()) {
      if (row.deviceID != deviceID) continue;
      const int channel = std::clamp(row.channelIndex, 0, total - 1);
      const QString trackName = TakeFileNames::extraInputTrackName(
          row.name, QString::fromStdString(device->localizedName()), row.channelIndex, total);
      const QString url = r.planOutput(ScreenRecorderManager::trackURL(outputURL, r.reserveTrackName(outputURL, trackName)));
      auto track = std::make_shared<ExtraInputTrack>();
      track->writer = makeWavWriter(url);
      track->input = addWavInput(*track->writer, 1, "the file for the extra microphone " + name(*device));
      track->configID = row.id;
      track->channelIndex = channel;
      if (videoWriter) track->referenceInput = addReferenceAudioInput(*videoWriter, 1);
      group->tracks.push_back(std::move(track));
    }
    groups.push_back(std::move(group));
  }
  return groups;
}

}  // namespace trovix
