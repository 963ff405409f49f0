// Buffers the sound server's capture drops itself, because the hand-off to the
// writers' queue is full while that queue is held up, reach the take as
// dropped buffers: the track keeps its timing with silence where they were,
// counts them once among the dropped buffers, and the take tells them with the
// writer's sentence, never as audio the input lost. The real hand-off of a
// sound-server data output feeds the recorder's capture callback and a real
// WAV writer; no sound server is needed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <string>

#include "Platform/linux/pulse/PulseCaptureBackend.h"
#include "ScreenRecorder/core/stop/TakeGathering.h"
#include "ScreenRecorder/finishing/TakeChecks.h"
#include "CallbackRig.h"
#include "WavReadBack.h"

namespace trovix::testing {
namespace {

TEST(HandoffDrops, BuffersTheHandoffDroppedAreToldAsDroppedBuffersNotAsLostAudio) {
  struct Case {
    const char* what;
    AudioTrackRole role;
    int channels;           // of the capture's buffers and the track's file
    float written;   // what a captured 0.5 becomes in the file
  };
  const float dawTrim = float(std::pow(10.0, CaptureCallback::kDawTrimDB / 20));
  const Case cases[] = {
      {"the microphone", AudioTrackRole::Microphone, 1, 0.5f},
      {"computer audio", AudioTrackRole::SystemOrVirtualInput, 2, 0.5f * dawTrim},
  };
  constexpr int64_t kBefore = 10;  // buffers written before the queue is held up
  constexpr int64_t kDropped = 50;
  constexpr int64_t kAfter = 20;  // buffers pushed once the queue runs again
  const int64_t capacity = int64_t(BufferHandoff::kCapacity);
  const int64_t firstDropped = kBefore + capacity;
  const int64_t total = firstDropped + kDropped + kAfter;

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CallbackRig rig;
    auto output = std::make_shared<PulseAudioDataOutput>();
    auto track = rig.track("track.wav", c.channels);
    track->sessionStart = MediaTime::fromNanos(kStart);
    AudioRoutingCache::Snapshot routes;
    if (c.role == AudioTrackRole::Microphone) {
      routes.mic = AudioRoutingCache::MicRouting{output, 1, 0, 0};
      rig.micSink.put(track);
    } else {
      routes.dawOutput = output;  // computer audio: the track names no output
      routes.dawGainDB = 0;
      rig.dawSink.put(track);
    }
    rig.routing.store(routes);

    auto queue = SerialQueue::create("handoff-drops-test");
    output->setSampleBufferDelegate(
        [&rig](CaptureOutput& from, const Ref<SampleBuffer>& buffer) { rig.callback.captureOutput(from, buffer); },
        queue);
    auto push = [&](int64_t from, int64_t to) {
      int64_t taken = 0;
      for (int64_t i = from; i < to; ++i) {
        std::vector<float> values(size_t(c.channels), 0.5f);
        taken += output->handoff()->push(constantBuffer(values, kStart + i * 10'000'000)) ? 1 : 0;
      }
      return taken;
    };
    EXPECT_EQ(push(0, kBefore), kBefore);
    queue->drain();
    // Then the writers' queue is held up: everything pushed meanwhile waits
    // in the hand-off until it is full, and the rest is dropped there.
    std::promise<void> gate;
    queue->async([held = gate.get_future().share()] { held.wait(); });
    EXPECT_EQ(push(kBefore, firstDropped + kDropped), capacity);
    gate.set_value();
    queue->drain();
    EXPECT_EQ(push(firstDropped + kDropped, total), kAfter);
    queue->drain();
    output->setSampleBufferDelegate({}, nullptr);
    CallbackRig::finish(*track->writer);

    EXPECT_EQ(track->droppedBufferCount, kDropped);
    EXPECT_EQ(track->lostAudioGaps, 0);
    EXPECT_EQ(track->lostAudioSeconds, 0.0);

    // The take's words: the writer's sentence for dropped buffers, and
    // nothing of audio lost on the input.
    TakeSnapshot take;
    take.captureSystemAudioForDaw = true;
    take.audioTracks = {TakeGathering::audioSnapshot(*track, c.role, true)};
    const auto warnings = takeWarnings(gatherTakeFindings(take), TakeEnd{}, VolumeQuery{});
    const std::string droppedSentence =
        std::to_string(kDropped) + " audio buffers were dropped because a writer couldn't keep up";
    EXPECT_EQ(warnings.size(), 1u) << ::testing::PrintToString(warnings);
    EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(), [&](const auto& w) { return w.rfind(droppedSentence, 0) == 0; }))
        << ::testing::PrintToString(warnings);
    for (const auto& w : warnings) EXPECT_EQ(w.find("Audio was lost"), std::string::npos) << w;

    // Silence in the dropped buffers' place; every other buffer at its time.
    const auto wav = readWav(rig.dir.filePath("track.wav"));
    ASSERT_EQ(wav.channels, c.channels);
    ASSERT_EQ(wav.frames(), size_t(total * kFrames)) << "the file keeps its timing";
    for (int64_t i = 0; i < total; ++i) {
      const bool wasDropped = i >= firstDropped && i < firstDropped + kDropped;
      for (int ch = 0; ch < c.channels; ++ch) {
        ASSERT_NEAR(wav.at(size_t(i * kFrames + kFrames / 2), ch), wasDropped ? 0.f : c.written, 1e-4)
            << "buffer " << i << " channel " << ch;
      }
    }
  }
}

}  // namespace
}  // namespace trovix::testing
