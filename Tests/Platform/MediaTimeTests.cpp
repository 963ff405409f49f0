#include <gtest/gtest.h>

#include <cmath>

#include "Platform/media/MediaTime.h"
#include "Platform/media/SampleBuffer.h"

using namespace trovix;

TEST(MediaTime, ArithmeticIsExactAcrossTimescales) {
  MediaTime a(1, 30), b(1, 600);
  MediaTime s = a + b;
  EXPECT_EQ(s.timescale, 600);
  EXPECT_EQ(s.value, 21);
  EXPECT_EQ(MediaTime(37, 600) - MediaTime(1, 1), MediaTime(-563, 600));
  MediaTime host = MediaTime::fromNanos(1'234'500'000);

  EXPECT_EQ(MediaTime::compare(host + MediaTime(1, 30), MediaTime(37035, 30000)), 1);
}

TEST(MediaTime, SpecialValuesOrderAndPropagate) {
  struct Case { MediaTime a, b; int cmp; };
  const Case cases[] = {
      {MediaTime::invalid(), MediaTime(0, 1), -1},
      {MediaTime::negativeInfinity(), MediaTime(-5, 1), -1},
      {MediaTime::positiveInfinity(), MediaTime(5, 1), 1},
      {MediaTime::indefinite(), MediaTime::positiveInfinity(), 1},
      {MediaTime(1, 2), MediaTime(500, 1000), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(MediaTime::compare(c.a, c.b), c.cmp) << c.a.debugString() << " vs " << c.b.debugString();
  EXPECT_FALSE((MediaTime::invalid() + MediaTime(1, 1)).isValid());
  EXPECT_TRUE((MediaTime::positiveInfinity() - MediaTime(1, 1)).isPositiveInfinity());
  EXPECT_FALSE((MediaTime::positiveInfinity() - MediaTime::positiveInfinity()).isValid());
  EXPECT_TRUE(std::isnan(MediaTime::invalid().seconds()));
  EXPECT_FALSE(MediaTime::fromSeconds(NAN, 600).isValid());
}

TEST(MediaTime, ConversionRoundsHalfAwayFromZero) {
  EXPECT_EQ(MediaTime::fromSeconds(1.2345, 600).value, 741);  // 740.7
  EXPECT_EQ(MediaTime(1, 60).convertScale(120).value, 2);
  EXPECT_EQ(MediaTime(1, 4).convertScale(2).value, 1);    // 0.5 → 1
  EXPECT_EQ(MediaTime(-1, 4).convertScale(2).value, -1);  // -0.5 → -1
  EXPECT_EQ(MediaTime(1, 3).nanos(), 333'333'333);
}

TEST(SampleBuffer, PooledBuffersAreRecycledAndCopiesSharePixels) {
  auto pixels = PixelBuffer::make(1280, 720, PixelFormat::NV12);
  ASSERT_EQ(pixels->planeCount(), 2);
  EXPECT_EQ(pixels->plane(1).height, 360);
  auto frame = SampleBuffer::makeVideo(pixels, MediaTime(1, 30), MediaTime(1, 30));
  auto moved = frame->copyWithNewTiming(MediaTime(2, 30), MediaTime(1, 30));
  EXPECT_EQ(moved->pixelBuffer.get(), pixels.get());
  EXPECT_EQ(moved->presentationTime, MediaTime(2, 30));
  EXPECT_EQ(frame->presentationTime, MediaTime(1, 30));

  const SampleBuffer* first;
  {
    auto audio = SampleBuffer::makeAudio(AudioFormat::float32(48000, 2), 480, MediaTime(0, 48000));
    EXPECT_EQ(audio->dataSize(), 480u * 8u);
    EXPECT_EQ(audio->duration, MediaTime(480, 48000));
    first = audio.get();
  }
  auto again = SampleBuffer::makeAudio(AudioFormat::float32(48000, 2), 480, MediaTime(0, 48000));
  EXPECT_EQ(again.get(), first);  // came back from the pool
  EXPECT_EQ(again->samples<float>()[0], 0.0f);
}
