#include <gtest/gtest.h>

#include <thread>

#include "ScreenRecorder/previews/CameraPreviewFeed.h"

namespace trovix {
namespace {

Ref<SampleBuffer> frame(int64_t n) {
  return SampleBuffer::makeVideo(PixelBuffer::make(16, 16, PixelFormat::BGRA), MediaTime(n, 30), MediaTime(1, 30));
}

TEST(CameraPreviewFeed, KeepsOnlyTheNewestFrameWhileWatched) {
  CameraPreviewFeed feed;
  auto first = frame(1);
  feed.offer(first);  // nobody watches: not kept
  EXPECT_EQ(feed.sequence(), 0u);
  EXPECT_FALSE(feed.latest());
  EXPECT_EQ(first->useCount(), 1);

  feed.setWatched(true);
  feed.offer(first);
  auto second = frame(2);
  feed.offer(second);
  uint64_t seq = 0;
  EXPECT_EQ(feed.latest(&seq), second);
  EXPECT_EQ(seq, 2u);
  EXPECT_EQ(first->useCount(), 1);  // the older frame was let go, not queued

  // Unwatching lets go of the kept frame at once.
  feed.setWatched(false);
  EXPECT_FALSE(feed.latest());
  EXPECT_EQ(second->useCount(), 1);
}

TEST(CameraPreviewFeed, IgnoresBuffersWithoutPixels) {
  CameraPreviewFeed feed;
  feed.setWatched(true);
  feed.offer(SampleBuffer::makeAudio(AudioFormat::float32(48000, 1), 480, MediaTime(0, 48000)));
  feed.offer(Ref<SampleBuffer>());
  EXPECT_EQ(feed.sequence(), 0u);
  EXPECT_FALSE(feed.latest());
}

TEST(CameraPreviewFeed, ACaptureThreadAndTheReaderShareItSafely) {
  CameraPreviewFeed feed;
  feed.setWatched(true);
  std::vector<Ref<SampleBuffer>> frames;
  for (int i = 0; i < 8; ++i) frames.push_back(frame(i));
  std::thread capture([&] {
    for (int i = 0; i < 4000; ++i) feed.offer(frames[size_t(i % 8)]);
  });
  uint64_t last = 0;
  while (last < 4000) {
    uint64_t seq = 0;
    auto f = feed.latest(&seq);
    EXPECT_GE(seq, last);  // numbers never go back
    if (seq > 0) {
      EXPECT_TRUE(f);
    }
    last = seq;
  }
  capture.join();
  feed.setWatched(false);
  for (const auto& f : frames) EXPECT_EQ(f->useCount(), 1);
}

}  // namespace
}  // namespace trovix
