// The hand-off from the sound server's thread to a data output's delegate
// queue: what it holds while the delegate is busy, and what it tells of what
// it could not hold. No sound server is needed.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <vector>

#include "Platform/linux/pulse/PulseCaptureBackend.h"

namespace trovix {
namespace {

struct Delivered {
  int64_t firstFrame;
  uint64_t dropsSeen;  // the output's drop count when the buffer arrived
  SampleBuffer::Drops droppedBefore;
};

// A data output whose delegate queue is kept busy until `release`, so every
// buffer pushed meanwhile waits in the hand-off, as when a source hands over
// a whole block in one read.
struct HeldDelegate {
  std::shared_ptr<PulseAudioDataOutput> output = std::make_shared<PulseAudioDataOutput>();
  std::shared_ptr<SerialQueue> queue = SerialQueue::create("handoff-test");
  std::promise<void> gate;
  std::mutex mutex;
  std::vector<Delivered> delivered;

  HeldDelegate() {
    output->setSampleBufferDelegate(
        [this](CaptureOutput& from, const Ref<SampleBuffer>& buffer) {
          auto& audio = static_cast<AudioDataOutput&>(from);
          std::lock_guard lock(mutex);
          delivered.push_back({buffer->presentationTime.value, audio.droppedSampleBuffers(), buffer->droppedBefore});
        },
        queue);
    queue->async([future = gate.get_future().share()] { future.wait(); });
  }
  ~HeldDelegate() {
    release();
    queue->drain();
    output->setSampleBufferDelegate({}, nullptr);
  }
  void release() {
    if (!released_) gate.set_value();
    released_ = true;
  }
  // Buffers of `frames` frames at `rate`, one after another from frame `from`.
  size_t push(int64_t count, int64_t frames, int32_t rate, int64_t from) {
    size_t taken = 0;
    for (int64_t i = 0; i < count; ++i) {
      const int64_t at = from + i * frames;
      if (output->handoff()->push(SampleBuffer::makeAudio(AudioFormat::float32(rate, 1), frames, MediaTime(at, rate))))
        ++taken;
    }
    return taken;
  }

 private:
  bool released_ = false;
};

// A source that hands over seconds of audio in one read puts all of it into
// the hand-off at once; the delegate gets every buffer, in order.
TEST(BufferHandoff, BlocksOfSecondsOfAudioPushedAtOnceAreHandedOverWhole) {
  struct Case {
    const char* what;
    int32_t rate;
    int64_t buffers;  // of 10 ms
  };
  const Case cases[] = {
      {"a 2 s block at 48 kHz", 48000, 200},
      {"a 2 s block at 44.1 kHz", 44100, 200},
      {"a 2 s block while the one before still waits", 48000, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HeldDelegate d;
    const int64_t frames = c.rate / 100;
    EXPECT_EQ(d.push(c.buffers, frames, c.rate, 0), size_t(c.buffers));
    d.release();
    d.queue->drain();
    EXPECT_EQ(d.output->droppedSampleBuffers(), 0u);
    std::lock_guard lock(d.mutex);
    ASSERT_EQ(d.delivered.size(), size_t(c.buffers));
    for (size_t i = 0; i < d.delivered.size(); ++i) ASSERT_EQ(d.delivered[i].firstFrame, int64_t(i) * frames) << i;
  }
}

// Past what the hand-off holds, buffers are dropped and counted on the
// output; the first buffer taken after the drop, and only that one, tells
// how many were dropped right before it and how long they lasted, so the
// delegate can tell the gap in the times before it for what it is.
TEST(BufferHandoff, BuffersItCannotHoldAreToldByTheFirstBufferAfterThem) {
  HeldDelegate d;
  constexpr int64_t kFrames = 480;
  constexpr int64_t kDropped = 7;
  const int64_t capacity = int64_t(BufferHandoff::kCapacity);
  EXPECT_EQ(d.push(capacity + kDropped, kFrames, 48000, 0), size_t(capacity));
  EXPECT_EQ(d.output->droppedSampleBuffers(), uint64_t(kDropped));
  d.release();
  d.queue->drain();
  const int64_t after = (capacity + kDropped) * kFrames;
  EXPECT_EQ(d.push(1, kFrames, 48000, after), 1u);
  d.queue->drain();
  std::lock_guard lock(d.mutex);
  ASSERT_EQ(d.delivered.size(), size_t(capacity + 1));
  EXPECT_EQ(d.delivered[size_t(capacity - 1)].firstFrame, (capacity - 1) * kFrames);
  EXPECT_EQ(d.delivered.back().firstFrame, after);
  EXPECT_EQ(d.delivered.back().dropsSeen, uint64_t(kDropped));
  EXPECT_EQ(d.delivered.back().droppedBefore.buffers, kDropped);
  EXPECT_EQ(d.delivered.back().droppedBefore.nanos, kDropped * 10'000'000);
  for (size_t i = 0; i + 1 < d.delivered.size(); ++i) ASSERT_EQ(d.delivered[i].droppedBefore.buffers, 0) << i;
}

}  // namespace
}  // namespace trovix
