#pragma once
#include <QUuid>
#include <chrono>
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
// reference input inside the screen movie and the counters of the take. The
// counters are written only by `append` on the output's queue and read by the
// stop after the sinks are emptied and the queues drained.
//
// An input's samples go into every file of the track one after another, as the
// device delivers them: from the first buffer that reaches the session start
// on, each buffer is written right after the one before it, whatever its own
// time says. An input whose clock runs apart from the computer's moves its
// buffers' times slowly away from their place in the file; that is drift, and
// the files keep the device's samples as they are. Only when a buffer starts
// later than the one before it ended, by its own times (the input lost audio
// on the way: a device dropping out), does the missing stretch go into the WAV
// file and every reference input as silence first, counted as lost audio,
// together with the silence the buffer before it ended in for that loss
// (`SampleBuffer::lostTailFrames`, counted with its own buffer): one stretch
// of lost audio, one gap, however many buffers it spans.
// When the buffer tells of buffers the capture side dropped right before it
// (`SampleBuffer::droppedBefore`: the hand-off to the output's delegate was
// full), the stretch is theirs as far as they lasted: it is written as
// silence all the same, but those buffers are counted with the dropped ones
// (once, whatever the stretch), and only what the stretch holds beyond them
// counts as lost audio. Drops told by the track's first buffer came before
// the track and are not counted. Every file of the track gets the same
// samples at the same place.
class AudioTrackWriter {
 public:
  std::shared_ptr<AssetWriter> writer;
  std::shared_ptr<AssetWriterInput> input;
  std::shared_ptr<AssetWriterInput> referenceInput;
  // The writers' session start. Their files begin there: a buffer that ends
  // before it is not written, and the first written sample counts as lying at
  // it (the WAV writer cuts or zero-fills up to it). Set by the take start
  // before the track is placed in its sink.
  std::optional<MediaTime> sessionStart;

  // Where the WAV file's first frame lies: the session start once a buffer
  // reached past it, late or not, as the writer lines its file up there (the
  // buffer's own time while no session start is known).
  std::optional<MediaTime> firstSamplePTS;
  // Buffers not written: refused by a writer that could not keep up, or
  // dropped on the capture side on the way here (told by the buffer after
  // them; the silence written in their place is not counted again).
  int64_t droppedBufferCount = 0;
  bool sawSignal = false;
  // End (presentation time plus duration) of the latest buffer, by its own time.
  std::optional<MediaTime> lastSamplePTS;
  // Audio the input lost inside the take, written as silence: the stretches
  // and their length in all.
  int64_t lostAudioGaps = 0;
  double lostAudioSeconds = 0;

  // A later start than the previous buffer's end by less than this is taken
  // as the input's own rounding, not as lost audio.
  static constexpr int64_t kLostAudioNanos = 1'000'000;
  // The longest the silence of one gap waits for writers to take it.
  static constexpr std::chrono::seconds kLongestSilenceWait{5};

 private:
  // Where the next sample goes in the files, once the first is placed.
  std::optional<MediaTime> nextFileTime_;
  // The latest buffer ended in silence standing for lost audio: a gap
  // before the next goes on with that stretch.
  bool inLoss_ = false;

 protected:
  // Writes one buffer, after the silence of any audio lost before it, into
  // the WAV input, the reference input and `moreReferences`, and updates the
  // counters.
  void appendToFileAndReference(const Ref<SampleBuffer>& buffer,
                                const std::vector<std::shared_ptr<AssetWriterInput>>& moreReferences = {});

 private:
  void write(const Ref<SampleBuffer>& buffer, const std::vector<std::shared_ptr<AssetWriterInput>>& moreReferences);
  // Writes the silence of the audio missing before `next` at the files' next
  // place; of it, the first `droppedNanos` were buffers dropped on the
  // capture side; the rest, from kLostAudioNanos on, counts as lost audio.
  void fillMissingAudio(const SampleBuffer& next, int64_t droppedNanos,
                        const std::vector<std::shared_ptr<AssetWriterInput>>& moreReferences);
  // Waits, until `deadline` at most, until every input of the track can take
  // a buffer.
  void waitForWriters(const std::vector<std::shared_ptr<AssetWriterInput>>& moreReferences,
                      std::chrono::steady_clock::time_point deadline) const;
  // Counts the silence at the end of a buffer written in the take that
  // stands for lost audio.
  void countLostTail(const SampleBuffer& buffer);
  // Counts `frames` of lost audio at `rate`: a new gap unless they go on
  // with the stretch before.
  void countLost(int64_t frames, double rate);
};

// The microphone track and the DAW track (computer audio or other virtual
// input).
class AudioTrack : public AudioTrackWriter {
 public:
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
