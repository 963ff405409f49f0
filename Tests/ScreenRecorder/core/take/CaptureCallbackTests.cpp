#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cmath>
#include <future>
#include <thread>

#include "Platform/media/Clocks.h"
#include "ScreenRecorder/core/take/CaptureCallback.h"
#include "ScreenRecorder/core/take/AudioTrackMakers.h"
#include "CallbackRig.h"
#include "FakeCaptureOutputs.h"
#include "WavReadBack.h"
#include "support/MovieAudio.h"

namespace trovix::testing {
namespace {

TEST(CaptureCallback, EachOutputFeedsItsOwnTrackWithItsChannelAndGain) {
  CallbackRig rig;
  auto micOut = std::make_shared<FakeAudioOutput>();
  auto dawOut = std::make_shared<FakeAudioOutput>();
  auto extraOut = std::make_shared<FakeAudioOutput>();
  auto stranger = std::make_shared<FakeAudioOutput>();
  const QUuid left = QUuid::createUuid(), right = QUuid::createUuid();
  AudioRoutingCache::Snapshot s;
  s.mic = AudioRoutingCache::MicRouting{micOut, 2, 1, 0};
  s.dawOutput = dawOut;
  s.dawGainDB = 0;
  // Channel 9 of a 4-channel device is its last channel.
  s.extra = {{extraOut, 4, {{left, 0, -6.0206}, {right, 9, 0}}}};
  rig.routing.store(s);

  auto mic = rig.track("mic.wav", 1);
  auto daw = rig.track("daw.wav", 2);
  auto group = std::make_shared<ExtraInputDeviceGroup>();
  group->dataOutput = extraOut;
  group->totalChannels = 4;
  group->tracks = {rig.extraTrack("left.wav", left), rig.extraTrack("right.wav", right)};
  rig.micSink.put(mic);
  rig.dawSink.put(daw);
  rig.extraSink.put(std::make_shared<const std::vector<std::shared_ptr<ExtraInputDeviceGroup>>>(
      std::vector<std::shared_ptr<ExtraInputDeviceGroup>>{group}));

  for (int i = 0; i < 10; ++i) {
    const int64_t pts = kStart + i * 10'000'000;
    rig.callback.captureOutput(*micOut, constantBuffer({0.1f, 0.5f}, pts));
    rig.callback.captureOutput(*dawOut, constantBuffer({0.4f, -0.4f}, pts));
    auto extra = constantBuffer({0.5f, 0.2f, 0.3f, 0.7f}, pts);
    rig.callback.captureOutput(*extraOut, extra);
    // The device's own buffer is not changed by one input's gain.
    EXPECT_FLOAT_EQ(extra->samples<float>()[0], 0.5f);
    rig.callback.captureOutput(*stranger, constantBuffer({0.9f}, pts));
  }
  EXPECT_EQ(rig.callback.unknownOutputBuffers(), 10);
  for (auto* w : {mic->writer.get(), daw->writer.get(), group->tracks[0]->writer.get(),
                  group->tracks[1]->writer.get()}) {
    CallbackRig::finish(*w);
  }

  struct Expect {
    QString file;
    int channels;
    std::vector<float> values;
  };
  const float trim = float(std::pow(10.0, -6.0 / 20));
  for (const auto& e : std::vector<Expect>{{"mic.wav", 1, {0.5f}},
                                           {"daw.wav", 2, {0.4f * trim, -0.4f * trim}},
                                           {"left.wav", 1, {0.25f}},
                                           {"right.wav", 1, {0.7f}}}) {
    SCOPED_TRACE(e.file.toStdString());
    auto wav = readWav(rig.dir.filePath(e.file));
    ASSERT_EQ(wav.channels, e.channels);
    EXPECT_EQ(wav.sampleRate, 48000);
    EXPECT_EQ(wav.bits, 24);
    ASSERT_EQ(wav.frames(), size_t(10 * kFrames));
    for (size_t f : {size_t(0), wav.frames() / 2, wav.frames() - 1}) {
      for (int c = 0; c < e.channels; ++c) EXPECT_NEAR(wav.at(f, c), e.values[size_t(c)], 1e-3);
    }
  }
  EXPECT_TRUE(mic->sawSignal);
  EXPECT_EQ(mic->firstSamplePTS, MediaTime::fromNanos(kStart));
  EXPECT_EQ(*mic->lastSamplePTS, MediaTime::fromNanos(kStart + 100'000'000));
}

TEST(CaptureCallback, LiveAudioIsWrittenFromTheSessionStart) {
  CallbackRig rig;
  auto micOut = rig.routeMic();
  auto mic = rig.track("mic.wav", 1);
  mic->sessionStart = MediaTime::fromNanos(kStart);
  rig.micSink.put(mic);
  for (int i = 0; i < 10; ++i) rig.callback.captureOutput(*micOut, constantBuffer({0.5f}, kStart + i * 10'000'000));
  EXPECT_TRUE(mic->sawSignal);
  CallbackRig::finish(*mic->writer);
  auto wav = readWav(rig.dir.filePath("mic.wav"));
  ASSERT_EQ(wav.frames(), size_t(10 * kFrames));
  EXPECT_NEAR(wav.at(0, 0), 0.5f, 1e-3);
  EXPECT_NEAR(wav.at(kFrames, 0), 0.5f, 1e-3);
}

// Buffers that start later than the one before ended: the input lost audio.
// What lies between goes into the file as silence, so the later buffers keep
// their own times, and the track counts it; stretches shorter than a
// millisecond are the input's rounding, and a late first buffer is the
// writer's to line up with the session start. A loss longer than a writer's
// queue holds is written whole all the same.
TEST(CaptureCallback, AudioLostBetweenBuffersIsWrittenAsSilenceAndCounted) {
  struct Case {
    const char* what;
    int64_t firstAt;  // ns after the session start
    std::vector<int64_t> gaps;  // ns missing before buffers 5, 10, ...
    int64_t lostGaps;
    double lostSeconds;
  };
  const Case cases[] = {
      {"one gap", 0, {150'000'000}, 1, 0.15},
      {"two gaps", 0, {300'000'000, 20'000'000}, 2, 0.32},
      {"a sliver", 0, {500'000}, 0, 0.0},
      {"a late first buffer", 120'000'000, {}, 0, 0.0},
      {"longer than a writer's queue", 0, {(AssetWriterInput::kAudioQueueSeconds + 4) * 1'000'000'000}, 1,
       double(AssetWriterInput::kAudioQueueSeconds + 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CallbackRig rig;
    auto micOut = rig.routeMic();
    auto mic = rig.track("mic.wav", 1);
    mic->sessionStart = MediaTime::fromNanos(kStart);
    rig.micSink.put(mic);
    // Buffer i holds the value (i + 1) / 100 and lies at its own time.
    std::vector<int64_t> times;
    int64_t at = kStart + c.firstAt;
    for (int i = 0; i < 5 * int(c.gaps.size() + 1); ++i) {
      if (i > 0 && i % 5 == 0) at += c.gaps[size_t(i / 5 - 1)];
      times.push_back(at);
      rig.callback.captureOutput(*micOut, constantBuffer({float(i + 1) / 100}, at));
      at += 10'000'000;
    }
    CallbackRig::finish(*mic->writer);
    EXPECT_EQ(mic->lostAudioGaps, c.lostGaps);
    EXPECT_NEAR(mic->lostAudioSeconds, c.lostSeconds, 1e-6);
    auto wav = readWav(rig.dir.filePath("mic.wav"));
    for (size_t i = 0; i < times.size(); ++i) {
      const size_t frame = size_t(std::llround(double(times[i] - kStart) * 48e-6));
      // A sliver too short to fill leaves its buffers early by that much.
      const size_t at = frame - (c.lostGaps == 0 && !c.gaps.empty() && i >= 5 ? 24 : 0);
      ASSERT_LT(at + kFrames - 1, wav.frames()) << "buffer " << i;
      EXPECT_NEAR(wav.at(at, 0), float(i + 1) / 100, 1e-4) << "buffer " << i << " at its own time";
      EXPECT_NEAR(wav.at(at + kFrames - 1, 0), float(i + 1) / 100, 1e-4) << "buffer " << i;
      if (i > 0 && times[i] - times[i - 1] > 10'000'000 + 1'000'000) {
        const size_t silenceFrom = size_t(std::llround(double(times[i - 1] + 10'000'000 - kStart) * 48e-6));
        for (size_t f = silenceFrom; f < frame; ++f) ASSERT_EQ(wav.at(f, 0), 0.0f) << "frame " << f;
      }
    }
    const size_t end = size_t(std::llround(double(times.back() + 10'000'000 - kStart) * 48e-6));
    EXPECT_EQ(wav.frames(), c.lostGaps == 0 && !c.gaps.empty() ? end - 24 : end);
  }
}

// A capture that found its source delivering nothing at the take's stop
// gives the audio missing up to then as lost: after audio of the take it is
// silence, counted; with no audio of the take before it (the source
// delivered nothing all take long) the track stays empty.
TEST(CaptureCallback, AudioLostUpToTheStopFollowsTheTakesAudioOnly) {
  for (const bool audioFirst : {true, false}) {
    SCOPED_TRACE(audioFirst ? "after audio" : "alone");
    CallbackRig rig;
    auto micOut = rig.routeMic();
    auto mic = rig.track("mic.wav", 1);
    mic->sessionStart = MediaTime::fromNanos(kStart);
    rig.micSink.put(mic);
    if (audioFirst) rig.callback.captureOutput(*micOut, constantBuffer({0.5f}, kStart));
    // 200 ms lost: the buffer in hand would end in silence, then one buffer
    // of silence ends where the lost audio does.
    auto lost = constantBuffer({0.0f}, kStart + 200'000'000);
    lost->lostTailFrames = kFrames;
    rig.callback.captureOutput(*micOut, lost);
    CallbackRig::finish(*mic->writer);
    const auto wav = readWav(rig.dir.filePath("mic.wav"));
    if (audioFirst) {
      EXPECT_EQ(mic->lostAudioGaps, 1);
      EXPECT_NEAR(mic->lostAudioSeconds, 0.2, 1e-6);
      EXPECT_EQ(wav.frames(), size_t(kFrames) * 21);
      EXPECT_EQ(wav.at(size_t(kFrames) * 21 - 1, 0), 0.0f);
    } else {
      EXPECT_FALSE(mic->firstSamplePTS.has_value());
      EXPECT_EQ(mic->lostAudioGaps, 0);
      EXPECT_EQ(wav.frames(), 0u);
    }
  }
}

// An input whose clock runs 1% slow or fast against the host clock (far more
// than a real device, to show within ten seconds): its buffers' own times part
// from their place in the files by 100 ms, yet every file holds the samples
// one after another, the WAV file and the reference audio in the movie alike,
// with no silence put in and nothing counted as lost.
TEST(CaptureCallback, AnInputWhoseClockDriftsIsWrittenAsDeliveredInEveryFile) {
  constexpr int kBuffers = 1000;
  constexpr double kHz = 1000;
  for (const double spacingMs : {10.1, 9.9}) {
    SCOPED_TRACE(spacingMs);
    CallbackRig rig;
    auto micOut = rig.routeMic();
    auto mic = rig.track("mic.wav", 1);
    auto movie = AssetWriter::create(rig.dir.filePath("movie.mov"), FileType::QuickTimeMovie);
    mic->referenceInput = AudioTrackMakers::addReferenceAudioInput(*movie, 1);
    ASSERT_TRUE(movie->startWriting());
    movie->startSession(MediaTime::fromNanos(kStart));
    mic->sessionStart = MediaTime::fromNanos(kStart);
    rig.micSink.put(mic);
    for (int i = 0; i < kBuffers; ++i) {
      // Both writers take every buffer: the test only waits for their queues.
      while (!mic->input->isReadyForMoreMediaData() || !mic->referenceInput->isReadyForMoreMediaData())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      auto b = SampleBuffer::makeAudio(AudioFormat::float32(48000, 1), kFrames,
                                       MediaTime::fromNanos(kStart + std::llround(i * spacingMs * 1e6)));
      float* p = b->samples<float>();
      for (int f = 0; f < kFrames; ++f) p[f] = 0.5f * float(std::sin(2 * M_PI * kHz * double(i * kFrames + f) / 48000));
      rig.callback.captureOutput(*micOut, b);
    }
    CallbackRig::finish(*mic->writer);
    CallbackRig::finish(*movie);
    EXPECT_EQ(mic->lostAudioGaps, 0);
    EXPECT_EQ(mic->droppedBufferCount, 0);

    const auto wav = readWav(rig.dir.filePath("mic.wav"));
    ASSERT_EQ(wav.frames(), size_t(kBuffers * kFrames));
    for (size_t f = 0; f < wav.frames(); f += 4801)
      ASSERT_NEAR(wav.at(f, 0), 0.5f * float(std::sin(2 * M_PI * kHz * double(f) / 48000)), 1e-3) << "frame " << f;

    // The reference audio: as long as the WAV file (give or take an AAC
    // frame), and the tone without a stretch of silence anywhere.
    const auto aac = movieAudio(rig.dir.filePath("movie.mov"), 0);
    EXPECT_NEAR(double(aac.size()), double(kBuffers * kFrames), 2048.0);
    size_t quiet = 0, longestQuiet = 0;
    for (size_t i = 4800; i + 4800 < aac.size(); ++i) {
      quiet = std::abs(aac[i]) < 0.05f ? quiet + 1 : 0;
      longestQuiet = std::max(longestQuiet, quiet);
    }
    EXPECT_LT(longestQuiet, 48u) << "a stretch of silence in the reference audio";
  }
}

// Buffers the capture side dropped on the way (the hand-off to its delegate
// was full) leave a gap in the times like audio lost at the input, and it is
// written as silence too; the first buffer after them says so, and the track
// counts them as dropped buffers, not as audio the input never delivered.
// Only what the gap holds beyond them is lost audio. Drops told by the
// track's first buffer were before the take.
TEST(CaptureCallback, BuffersDroppedOnTheWayAreCountedAsDroppedNotAsLostAudio) {
  struct Case {
    const char* what;
    SampleBuffer::Drops firstTells;  // what the track's first buffer says was dropped before it
    int missing;                     // buffers left out after the fifth
    SampleBuffer::Drops gapTells;    // what the buffer after them says was dropped before it
    int64_t dropped;
    int64_t lostGaps;
    double lostSeconds;
  };
  const Case cases[] = {
      {"dropped on the way", {}, 3, {3, 30'000'000}, 3, 0, 0.0},
      {"dropped before the take", {5, 50'000'000}, 0, {}, 0, 0, 0.0},
      {"lost at the input", {}, 3, {}, 0, 1, 0.03},
      {"dropped on the way and lost at the input", {}, 3, {1, 10'000'000}, 1, 1, 0.02},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CallbackRig rig;
    auto micOut = rig.routeMic();
    auto mic = rig.track("mic.wav", 1);
    mic->sessionStart = MediaTime::fromNanos(kStart);
    rig.micSink.put(mic);
    for (int i = 0; i < 10 + c.missing; ++i) {
      if (i >= 5 && i < 5 + c.missing) continue;
      auto buffer = constantBuffer({0.5f}, kStart + i * 10'000'000);
      if (i == 0) buffer->droppedBefore = c.firstTells;
      if (i == 5 + c.missing) buffer->droppedBefore = c.gapTells;
      rig.callback.captureOutput(*micOut, buffer);
    }
    CallbackRig::finish(*mic->writer);
    EXPECT_EQ(mic->droppedBufferCount, c.dropped);
    EXPECT_EQ(mic->lostAudioGaps, c.lostGaps);
    EXPECT_NEAR(mic->lostAudioSeconds, c.lostSeconds, 1e-9);
    auto wav = readWav(rig.dir.filePath("mic.wav"));
    ASSERT_EQ(wav.frames(), size_t((10 + c.missing) * kFrames)) << "every buffer at its own time";
    for (int i = 0; i < 10 + c.missing; ++i) {
      const bool gone = i >= 5 && i < 5 + c.missing;
      EXPECT_NEAR(wav.at(size_t(i * kFrames + kFrames / 2), 0), gone ? 0.f : 0.5f, 1e-4) << "buffer " << i;
    }
  }
}

TEST(CaptureCallback, WithoutATrackOnlyMetersAndAnUnreadyInputCountsDrops) {
  CallbackRig rig;
  auto micOut = rig.routeMic();
  const double before = rig.micActivity.last();
  rig.callback.captureOutput(*micOut, constantBuffer({0.5f}, kStart));
  EXPECT_GE(rig.micActivity.last(), before);
  // A writer that never started is not ready: every buffer is a counted drop.
  auto idle = rig.track("idle.wav", 1, /*start=*/false);
  rig.micSink.put(idle);
  for (int i = 0; i < 3; ++i) rig.callback.captureOutput(*micOut, constantBuffer({0.5f}, kStart + i * 10'000'000));
  EXPECT_EQ(idle->droppedBufferCount, 3);
  EXPECT_FALSE(QFile::exists(rig.dir.filePath("idle.wav")));
}

TEST(CaptureCallback, OnlyTheMainWebcamsOwnOutputReachesTheWebcamMovie) {
  CallbackRig rig;
  auto webcamOut = std::make_shared<FakeVideoOutput>();
  auto goneCamera = std::make_shared<FakeVideoOutput>();
  auto sink = std::make_shared<CountingFrameSink>();
  rig.webcamOutput.put(webcamOut);
  rig.webcamSink.put(sink);
  rig.webcamQueue.begin(MediaTime::fromNanos(kStart), 30);
  auto frame = [](int64_t pts) {
    return SampleBuffer::makeVideo(PixelBuffer::make(64, 36, PixelFormat::BGRA), MediaTime::fromNanos(pts),
                                   MediaTime(1, 30));
  };
  for (int i = 0; i < 5; ++i) rig.callback.captureOutput(*goneCamera, frame(kStart + i * 33'333'333));
  EXPECT_EQ(rig.webcamFrameSize.size(), std::nullopt);
  EXPECT_EQ(rig.callback.unknownOutputBuffers(), 5);
  for (int i = 0; i < 5; ++i) rig.callback.captureOutput(*webcamOut, frame(kStart + i * 33'333'333));
  auto rest = rig.webcamQueue.flush(*sink);
  EXPECT_EQ(rig.webcamFrames.count() + rest.written, 5);
  EXPECT_EQ(sink->appended, 5);
  // An audio buffer from the webcam's output never reaches the write queue.
  rig.callback.captureOutput(*webcamOut, constantBuffer({0.5f}, kStart));
  EXPECT_EQ(sink->appended, 5);
}

TEST(CaptureCallback, NonZeroTestLooksAtRawBytes) {
  auto b = constantBuffer({0.0f}, kStart);
  EXPECT_FALSE(containsNonZeroSample(*b));
  b->samples<float>()[kFrames - 1] = -0.0f;  // sign bit only: a non-zero byte
  EXPECT_TRUE(containsNonZeroSample(*b));
}

}  // namespace
}  // namespace trovix::testing
