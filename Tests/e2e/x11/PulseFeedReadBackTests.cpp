// The read-back of a feed from a file, on files made here: each kind of
// parting from the feed is found and counted, and a whole feed has none.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "e2e/x11/FeedReadBack.h"

namespace trovix::testing {
namespace {

using namespace pulsetake;

constexpr int kChannel = 2;
constexpr int64_t kFirst = 48'000;  // the feed frame the file starts with
constexpr int64_t kFrames = 96'000;

struct Case {
  const char* name;
  // Makes the file's frames from the feed's, in order.
  std::function<void(std::vector<int64_t>& frames)> edit;
  size_t head = 0;
  int64_t zeroRuns = 0;
  size_t zeroFrames = 0;
  int64_t missing = 0, repeated = 0, strays = 0;
  int64_t last = kFirst + kFrames - 1;
};

constexpr int64_t kZero = -1;  // a frame of silence
constexpr int64_t kStray = -2;  // a sample that is no frame of the feed

TEST(PulseFeedReadBack, FindsEveryKindOfPartingFromTheFeed) {
  const ClickFeeder feeder("unused", kRate, FeedContent::known);
  const auto insert = [](size_t at, size_t count, int64_t value) {
    return [=](std::vector<int64_t>& f) { f.insert(f.begin() + ptrdiff_t(at), count, value); };
  };
  const Case cases[] = {
      {"the whole feed", [](auto&) {}},
      {"silence at the head", insert(0, 12, kZero), 12},
      {"40 ms of silence inside", insert(30'000, 1920, kZero), 0, 1, 1920},
      {"frames left out", [](auto& f) { f.erase(f.begin() + 30'000, f.begin() + 30'100); }, 0, 0, 0, 100},
      {"frames written twice",
       [](auto& f) { f.insert(f.begin() + 30'000, f.begin() + 29'950, f.begin() + 30'000); }, 0, 0, 0, 0, 50},
      {"silence in place of frames",
       [](auto& f) { std::fill(f.begin() + 30'000, f.begin() + 30'030, kZero); }, 0, 1, 30, 30},
      {"one wrong sample", [](auto& f) { f[40'000] = kStray; }, 0, 0, 0, 0, 0, 1},
      {"silence at the end", [](auto& f) { std::fill(f.end() - 480, f.end(), kZero); }, 0, 1, 480, 0, 0, 0,
       kFirst + kFrames - 481},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int64_t> frames(kFrames);
    for (int64_t i = 0; i < kFrames; ++i) frames[size_t(i)] = kFirst + i;
    c.edit(frames);
    WavReadBack wav;
    wav.channels = 1;
    wav.sampleRate = kRate;
    wav.bits = 24;
    for (const int64_t f : frames)
      wav.samples.push_back(f == kZero ? 0.0f : f == kStray ? 0.75f : in24Bits(feeder.sample(f, kChannel)));

    const FeedWalk walk = walkFeed(wav, feeder, kChannel, kFirst + 1000);
    ASSERT_TRUE(walk.first);
    EXPECT_EQ(*walk.first, kFirst);
    EXPECT_EQ(walk.last, c.last);
    EXPECT_EQ(walk.frames, frames.size());
    EXPECT_EQ(walk.head, c.head);
    EXPECT_EQ(walk.zeroRuns, c.zeroRuns);
    EXPECT_EQ(walk.zeroFrames, c.zeroFrames);
    EXPECT_EQ(walk.missing, c.missing);
    EXPECT_EQ(walk.repeated, c.repeated);
    EXPECT_EQ(walk.strays, c.strays);
    EXPECT_EQ(walk.faults.empty(), c.zeroRuns + c.missing + c.repeated + c.strays == 0);
  }
}

// A file that holds no frame of the feed near where it should start is told.
TEST(PulseFeedReadBack, AFileWithoutTheFeedHasNoFirstFrame) {
  const ClickFeeder feeder("unused", kRate, FeedContent::known);
  WavReadBack wav;
  wav.channels = 1;
  wav.sampleRate = kRate;
  wav.bits = 24;
  for (int64_t i = 0; i < 4800; ++i) wav.samples.push_back(in24Bits(feeder.sample(kFirst + i, kChannel + 1)));
  const FeedWalk walk = walkFeed(wav, feeder, kChannel, kFirst);
  EXPECT_FALSE(walk.first);
  EXPECT_EQ(walk.faults.size(), 1u);
}

}  // namespace
}  // namespace trovix::testing
