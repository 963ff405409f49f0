#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "Platform/media/SampleBuffer.h"

namespace trovix {
namespace {

const AudioFormat kStereo = AudioFormat::float32(48000, 2);

TEST(SampleBufferPool, HandsOutItsPrefilledBuffersAgainAndMakesMoreOnlyWhenAllAreOut) {
  auto pool = SampleBufferPool::createAudio(kStereo, 480, 4);
  EXPECT_EQ(pool->madeCount(), 4u);
  EXPECT_EQ(pool->freeCount(), 4u);

  std::set<const SampleBuffer*> firstRound;
  {
    std::vector<Ref<SampleBuffer>> out;
    for (int i = 0; i < 4; ++i) out.push_back(pool->makeAudio(MediaTime(480 * i, 48000)));
    for (auto& b : out) firstRound.insert(b.get());
    EXPECT_EQ(firstRound.size(), 4u);
    EXPECT_EQ(pool->madeCount(), 4u) << "the prefill covers four buffers out at once";
    EXPECT_EQ(pool->freeCount(), 0u);
    // A fifth while four are out is new, and stays with the pool.
    auto fifth = pool->makeAudio(MediaTime(1920, 48000));
    EXPECT_EQ(pool->madeCount(), 5u);
    EXPECT_EQ(firstRound.count(fifth.get()), 0u);
  }
  EXPECT_EQ(pool->freeCount(), 5u) << "released buffers come back to their pool";
  std::vector<Ref<SampleBuffer>> again;
  for (int i = 0; i < 5; ++i) again.push_back(pool->makeAudio(MediaTime::invalid()));
  EXPECT_EQ(pool->madeCount(), 5u) << "five out again: all reused";
}

TEST(SampleBufferPool, AReusedBufferIsZeroedAndHasThePoolsFormatLengthAndNewStamp) {
  auto pool = SampleBufferPool::createAudio(kStereo, 480, 1);
  const SampleBuffer* first = nullptr;
  {
    auto b = pool->makeAudio(MediaTime(0, 48000));
    first = b.get();
    ASSERT_EQ(b->dataSize(), 480u * 2 * sizeof(float));
    std::fill(b->samples<float>(), b->samples<float>() + 960, 0.5f);
    b->decodeTime = MediaTime(7, 48000);
    b->frameStatus = ScreenFrameStatus::Idle;
  }
  auto b = pool->makeAudio(MediaTime(480, 48000));
  ASSERT_EQ(b.get(), first);
  EXPECT_EQ(b->presentationTime, MediaTime(480, 48000));
  EXPECT_EQ(b->duration, MediaTime(480, 48000));
  EXPECT_EQ(b->numSamples, 480);
  EXPECT_FALSE(b->decodeTime.isValid());
  EXPECT_FALSE(b->frameStatus.has_value());
  ASSERT_TRUE(b->format.isAudio());
  EXPECT_EQ(b->format.audio.channelsPerFrame, 2u);
  EXPECT_EQ(b->dataSize(), 480u * 2 * sizeof(float));
  for (int i = 0; i < 960; ++i) ASSERT_EQ(b->samples<float>()[i], 0.f) << i;
}

TEST(SampleBufferPool, BuffersOutliveTheirPoolsOwnerAndAreReleasedOnAnyThread) {
  std::weak_ptr<SampleBufferPool> weak;
  std::vector<Ref<SampleBuffer>> out;
  {
    auto pool = SampleBufferPool::createAudio(kStereo, 480, 2);
    weak = pool;
    for (int i = 0; i < 3; ++i) out.push_back(pool->makeAudio(MediaTime(i, 48000)));
  }
  EXPECT_FALSE(weak.expired()) << "buffers that are out keep their pool";
  out[0]->samples<float>()[0] = 1.f;  // still usable
  std::thread([&] { out.clear(); }).join();
  EXPECT_TRUE(weak.expired()) << "the last buffer back frees the pool";
}

}  // namespace
}  // namespace trovix
