#pragma once
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/media/MediaTime.h"
#include "Platform/media/PlatformError.h"
#include "Platform/media/SampleBuffer.h"

namespace trovix {

enum class FileType { QuickTimeMovie, Wave };

enum class VideoCodec { H264, HEVC };
enum class ColorStandard { BT709 };

struct VideoOutputSettings {
  VideoCodec codec = VideoCodec::H264;
  int32_t width = 0;
  int32_t height = 0;
  // BT.709 primaries, transfer function and matrix are written into the file.
  std::optional<ColorStandard> colorPrimaries, transferFunction, yCbCrMatrix;
  std::optional<int64_t> averageBitRate;  // bits per second
  enum class Scaling { None, ResizeAspect } scaling = Scaling::None;
};

struct AudioOutputSettings {
  enum class Format { LinearPCM, AAC };
  Format format = Format::LinearPCM;
  double sampleRate = 48000.0;
  int channels = 1;
  // Linear PCM only.
  int bitDepth = 24;
  bool isFloat = false;
  bool isBigEndian = false;
  bool isNonInterleaved = false;
  // AAC only.
  std::optional<int64_t> bitRate;

  static AudioOutputSettings pcm(int channels, int bitDepth, bool isFloat) {
    AudioOutputSettings s;
    s.channels = channels;
    s.bitDepth = bitDepth;
    s.isFloat = isFloat;
    return s;
  }
  static AudioOutputSettings aac(int channels, int64_t bitRate) {
    AudioOutputSettings s;
    s.format = Format::AAC;
    s.channels = channels;
    s.bitRate = bitRate;
    return s;
  }
};

class AssetWriter;

// One track of a writer. Appends come from capture queues; several inputs of
// one writer may be fed from different threads at once.
class AssetWriterInput {
 public:
  static std::shared_ptr<AssetWriterInput> makeVideo(VideoOutputSettings s);
  static std::shared_ptr<AssetWriterInput> makeAudio(AudioOutputSettings s);
  ~AssetWriterInput();

  // How much audio an audio input's queue holds for the writer (at the
  // input's rate) before it reads not ready. Audio is cheap (six seconds of
  // 48 kHz mono float is 1.1 MB), and some sources hand over seconds of audio
  // at once (network and some Bluetooth sources, the sound server's sine
  // source: 2 s at a time): such a block, and what the capture side may
  // still hold behind it, goes in whole.
  static constexpr int64_t kAudioQueueSeconds = 6;

  MediaType mediaType() const { return mediaType_; }
  const std::optional<VideoOutputSettings>& videoSettings() const { return video_; }
  const std::optional<AudioOutputSettings>& audioSettings() const { return audio_; }
  bool expectsMediaDataInRealTime = false;

  // Cheap, thread-safe, never blocks: false while the writer's queue for this
  // input is full, or when the writer is not writing (before the session
  // starts, after markAsFinished, after a failure).
  bool isReadyForMoreMediaData() const;
  // Queues the sample for encoding; never blocks. False when the writer is not
  // writing or its session has not started, the input was marked finished,
  // the queue is full, or the sample's format cannot go into this track; the
  // sample is then not written.
  bool append(const Ref<SampleBuffer>& sample);
  // No more samples for this input.
  void markAsFinished();

  // Writer-side state, owned by the implementation.
  struct Track;
  std::shared_ptr<Track> track_;

 private:
  AssetWriterInput(MediaType t) : mediaType_(t) {}
  MediaType mediaType_;
  std::optional<VideoOutputSettings> video_;
  std::optional<AudioOutputSettings> audio_;
  friend class AssetWriter;
};

// Writes a QuickTime movie or a WAVE file with FFmpeg.
class AssetWriter {
 public:
  enum class Status { Unknown = 0, Writing = 1, Completed = 2, Failed = 3, Cancelled = 4 };

  // Nothing touches the disk until startWriting. Fails only for a file type that
  // cannot be made at this URL (no file name).
  static std::shared_ptr<AssetWriter> create(const QString& path, FileType type, PlatformError* error = nullptr);
  ~AssetWriter();

  const QString& outputURL() const { return path_; }
  FileType fileType() const { return type_; }

  bool canAdd(const AssetWriterInput& input) const;
  void add(std::shared_ptr<AssetWriterInput> input);
  const std::vector<std::shared_ptr<AssetWriterInput>>& inputs() const { return inputs_; }

  // Creates the file (refusing a path that exists) and opens the encoders.
  bool startWriting();
  // `time` becomes time zero of every track.
  void startSession(MediaTime time);
  // Drains every queue, writes the trailer and closes the file; `done` runs on
  // a background thread once the status is Completed or Failed.
  void finishWriting(std::function<void()> done);
  // Stops, discards queued samples and removes the partial file.
  void cancelWriting();

  Status status() const;
  std::optional<PlatformError> error() const;

  struct Impl;

 private:
  friend struct WriterTestHooks;
  AssetWriter(QString path, FileType type);
  QString path_;
  FileType type_;
  std::vector<std::shared_ptr<AssetWriterInput>> inputs_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace trovix
