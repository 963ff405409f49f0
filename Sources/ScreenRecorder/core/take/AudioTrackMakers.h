#pragma once
#include <QString>
#include <memory>
#include <vector>

#include "Platform/capture/CaptureDevice.h"
#include "Platform/writer/AssetWriter.h"
#include "ScreenRecorder/core/take/AudioTrack.h"

namespace trovix {

class ScreenRecorderManager;

// The audio track writers of a take: one WAV file per track (48 kHz, 24-bit)
// plus AAC reference audio inside the movies. Main thread, inside the take
// start; none of them starts writing. They fail by throwing RecordingError
// (cannotConfigureWriter) or PlatformFailure (a writer that cannot be made);
// whatever a failing maker made is dropped unstarted.
struct AudioTrackMakers {
  static AudioOutputSettings wavPCMSettings(int channelCount);
  static AudioOutputSettings referenceAudioSettings(int channelCount);
  static std::shared_ptr<AssetWriterInput> addReferenceAudioInput(AssetWriter& writer, int channelCount);

  // Mono WAV of the microphone's monitor output; reference audio in the screen
  // movie and in every camera movie given.
  static std::shared_ptr<AudioTrack> makeMicTrack(ScreenRecorderManager& recorder,
                                                  const std::shared_ptr<CaptureDevice>& device, int channelIndex,
                                                  const QString& wavURL,
                                                  const std::shared_ptr<AssetWriter>& videoWriter,
                                                  const std::vector<std::shared_ptr<AssetWriter>>& webcamWriters);
  // The other virtual input on the DAW slot.
  static std::shared_ptr<AudioTrack> makeAudioTrack(ScreenRecorderManager& recorder,
                                                    const std::shared_ptr<CaptureDevice>& device,
                                                    const QString& wavURL,
                                                    const std::shared_ptr<AssetWriter>& videoWriter, int channelCount);
  // Computer audio: stereo, no recorder state needed.
  static std::shared_ptr<AudioTrack> makeSystemAudioTrack(const QString& wavURL,
                                                          const std::shared_ptr<AssetWriter>& videoWriter);
  // One group per device named by the extra-input rows, one mono track per
  // row. A row whose device is no longer offered gets no file; it is added to
  // the take's `extraInputsNotOffered` under the name the user gave it.
  static std::vector<std::shared_ptr<ExtraInputDeviceGroup>> makeExtraInputGroups(
      ScreenRecorderManager& recorder, const QString& outputURL, const std::shared_ptr<AssetWriter>& videoWriter);
};

}  // namespace trovix
