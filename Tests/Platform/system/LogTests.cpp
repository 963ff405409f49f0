#include <gtest/gtest.h>

#include <thread>

#include "Platform/system/Log.h"

namespace trovix {
namespace {

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Log::setStderrEnabled(false);
    Log::clearMemory();
  }
  void TearDown() override { Log::setStderrEnabled(true); }
};

TEST_F(LogTest, MemorySinkKeepsFormattedLinesWithCategoryAndLevel) {
  Log pacer("ScreenBeat");
  Log audio("Audio");
  pacer.info("tick %d of %s", 3, "grid");
  audio.notice("rate %.1f Hz", 48000.0);
  pacer.error("lost %u frames (%s)", 2u, "late");

  const auto entries = Log::memoryEntries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].subsystem, "com.pellowmarsh.screenrecorder.v2");
  EXPECT_EQ(entries[0].category, "ScreenBeat");
  EXPECT_EQ(entries[0].level, Log::Level::Info);
  EXPECT_EQ(entries[0].message, "tick 3 of grid");
  EXPECT_EQ(entries[1].category, "Audio");
  EXPECT_EQ(entries[1].level, Log::Level::Default);
  EXPECT_EQ(entries[1].message, "rate 48000.0 Hz");
  EXPECT_EQ(entries[2].level, Log::Level::Error);
  EXPECT_EQ(Log::memoryMessages("ScreenBeat"),
            (std::vector<std::string>{"tick 3 of grid", "lost 2 frames (late)"}));

  EXPECT_EQ(Log::formatLine(entries[2]), "com.pellowmarsh.screenrecorder.v2 [ScreenBeat] error: lost 2 frames (late)");
  EXPECT_EQ(Log::formatLine(entries[1]), "com.pellowmarsh.screenrecorder.v2 [Audio] default: rate 48000.0 Hz");

  Log::clearMemory();
  EXPECT_TRUE(Log::memoryEntries().empty());
}

TEST_F(LogTest, LongMessagesAreNotCut) {
  const std::string word(3000, 'w');
  Log("Long").notice("<%s>", word.c_str());
  const auto msgs = Log::memoryMessages("Long");
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0], "<" + word + ">");
}

TEST_F(LogTest, ConcurrentWritersLoseNothing) {
  constexpr int kThreads = 4, kLines = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      Log log("Thread" + std::to_string(t));
      for (int i = 0; i < kLines; ++i) log.info("%d", i);
    });
  for (auto& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) {
    const auto msgs = Log::memoryMessages("Thread" + std::to_string(t));
    ASSERT_EQ(msgs.size(), size_t(kLines));
    for (int i = 0; i < kLines; ++i) EXPECT_EQ(msgs[size_t(i)], std::to_string(i));
  }
}

}  // namespace
}  // namespace trovix
