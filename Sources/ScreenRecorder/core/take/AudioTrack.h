#pragma once
#include <QUuid>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "Platform/capture/CaptureDevice.h"
#include "Platform/capture/CaptureSession.h"
#include "Platform/media/SampleBuffer.h"
#include "Platform/writer/AssetWriter.h"

namespace trovix {

// True when the buffer's audio data is in one piece and holds a byte that is
// not zero (a test on raw bytes, not on sample values).
bool containsNonZeroSample(const SampleBuffer& buffer);

// What every audio track writer shares: the WAV writer, its optional AAC
// reference input inside the screen movie, the warm-up cut-off and the
// counters of the take. The counters are written only by `append` on the
// output's queue and read by the stop after the sinks are emptied and the
// queues drained.
class AudioTrackWriter {
 public:
  std::shared_ptr<AssetWriter> writer;
  std::shared_ptr<AssetWriterInput> input;
  std::shared_ptr<AssetWriterInput> referenceInput;
  // Buffers presented before this time are written as silence. Set by the take
  // start before the track is placed in its sink.
  std::optional<MediaTime> warmupCutoff;
  // The writers' session start. Their files begin there: a buffer that ends
  // before it is not written, and the first written sample counts as lying at
  // it (the WAV writer cuts or zero-fills up to it). Set with the cut-off.
  std::optional<MediaTime> sessionStart;

  // Where the WAV file's first frame lies: the session start once a buffer
  // reached past it, late or not, as the writer lines its file up there (the
  // buffer's own time while no session start is known).
  std::optional<MediaTime> firstSamplePTS;
  int64_t droppedBufferCount = 0;
  bool sawSignal = false;
  std::optional<MediaTime> lastSamplePTS;

 protected:
  // Writes one buffer into the WAV input and the reference input and updates
  // the counters. The buffer's data may be zeroed in place (warm-up).
  void appendToFileAndReference(const Ref<SampleBuffer>& buffer);
};

// The microphone track and the DAW track (computer audio or other virtual
// input).
class AudioTrack : public AudioTrackWriter {
 public:
  std::shared_ptr<AudioDataOutput> dataOutput;  // none for computer audio
  std::shared_ptr<CaptureDevice> device;
  // The microphone's reference inputs in the camera movies; empty otherwise.
  std::vector<std::shared_ptr<AssetWriterInput>> webcamReferenceInputs;

  // On the output's queue only.
  void append(const Ref<SampleBuffer>& buffer);
};

// One extra input's mono track.
class ExtraInputTrack : public AudioTrackWriter {
 public:
  QUuid configID;
  int channelIndex = 0;  // the device channel it records, already clamped

  // On the extra-input queue only.
  void append(const Ref<SampleBuffer>& buffer) { appendToFileAndReference(buffer); }
};

// All extra-input tracks fed by one device's capture output.
class ExtraInputDeviceGroup {
 public:
  std::shared_ptr<AudioDataOutput> dataOutput;
  std::shared_ptr<CaptureDevice> device;
  int totalChannels = 1;
  std::vector<std::shared_ptr<ExtraInputTrack>> tracks;
};

using ExtraInputGroupList = std::shared_ptr<const std::vector<std::shared_ptr<ExtraInputDeviceGroup>>>;

}  // namespace trovix
