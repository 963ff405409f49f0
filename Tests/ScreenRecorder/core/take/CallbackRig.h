#pragma once
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <future>
#include <vector>

#include "ScreenRecorder/core/take/AudioTrackMakers.h"
#include "ScreenRecorder/core/take/CaptureCallback.h"
#include "FakeCaptureOutputs.h"

namespace trovix::testing {

// Times and sizes of the buffers the rig's tests feed: 10 ms at 48 kHz.
constexpr int64_t kStart = 1'000'000'000'000;
constexpr int kFrames = 480;  // 10 ms

// A buffer of `channels` channels where channel c holds the constant values[c].
inline Ref<SampleBuffer> constantBuffer(std::vector<float> values, int64_t ptsNanos) {
  const int channels = int(values.size());
  auto b = SampleBuffer::makeAudio(AudioFormat::float32(48000, uint32_t(channels)), kFrames,
                                   MediaTime::fromNanos(ptsNanos));
  float* p = b->samples<float>();
  for (int i = 0; i < kFrames; ++i) {
    for (int c = 0; c < channels; ++c) p[i * channels + c] = values[size_t(c)];
  }
  return b;
}

// The recorder's cells for one callback, with WAV tracks written to a folder.
struct CallbackRig {
  QTemporaryDir dir;
  AudioRoutingCache routing;
  Sink<std::shared_ptr<AudioTrack>> micSink, dawSink;
  Sink<ExtraInputGroupList> extraSink;
  ActivityStamp micActivity, dawActivity;
  LevelsModel levels;
  Sink<std::shared_ptr<VideoDataOutput>> webcamOutput;
  Sink<std::shared_ptr<FrameSink>> webcamSink;
  Sink<std::shared_ptr<const std::vector<std::shared_ptr<ExtraCameraTap>>>> taps;
  DeliveredFrameSize webcamFrameSize;
  CameraWriteQueue webcamQueue;
  DropCounter webcamFrames, webcamDrops;
  PictureWatch webcamPicture;
  CaptureCallback callback{CaptureCallbackCells{routing, micSink, dawSink, extraSink, micActivity, dawActivity,
                                                levels, webcamOutput, webcamSink, taps, webcamFrameSize, webcamQueue,
                                                webcamFrames, webcamDrops, webcamPicture}};

  // A mono microphone output routed to the microphone track, at 0 dB.
  std::shared_ptr<FakeAudioOutput> routeMic() {
    auto output = std::make_shared<FakeAudioOutput>();
    AudioRoutingCache::Snapshot s;
    s.mic = AudioRoutingCache::MicRouting{output, 1, 0, 0};
    routing.store(s);
    return output;
  }
  std::shared_ptr<AudioTrack> track(const QString& name, int channels, bool start = true) {
    auto t = std::make_shared<AudioTrack>();
    t->writer = AssetWriter::create(dir.filePath(name), FileType::Wave);
    t->input = AssetWriterInput::makeAudio(AudioTrackMakers::wavPCMSettings(channels));
    t->writer->add(t->input);
    if (start) {
      EXPECT_TRUE(t->writer->startWriting());
      t->writer->startSession(MediaTime::fromNanos(kStart));
    }
    return t;
  }
  std::shared_ptr<ExtraInputTrack> extraTrack(const QString& name, const QUuid& id) {
    auto t = std::make_shared<ExtraInputTrack>();
    t->configID = id;
    t->writer = AssetWriter::create(dir.filePath(name), FileType::Wave);
    t->input = AssetWriterInput::makeAudio(AudioTrackMakers::wavPCMSettings(1));
    t->writer->add(t->input);
    EXPECT_TRUE(t->writer->startWriting());
    t->writer->startSession(MediaTime::fromNanos(kStart));
    return t;
  }
  static void finish(AssetWriter& w) {
    std::promise<void> done;
    w.finishWriting([&] { done.set_value(); });
    done.get_future().wait();
    ASSERT_EQ(w.status(), AssetWriter::Status::Completed);
  }
};

}  // namespace trovix::testing
