#include <gtest/gtest.h>

#include "Platform/system/Log.h"
#include "ScreenRecorder/finishing/TakePadding.h"
#include "WavTestFiles.h"

namespace trovix {
namespace {

MediaTime at(double seconds) { return MediaTime::fromSeconds(seconds, MediaTime::kHostTimescale); }

TEST(PaddingEntryTest, TheGapIsListedAsItIs) {
  auto e = paddingEntry("/t/s_mic.wav", at(100.37), at(100.0), "microphone");
  ASSERT_TRUE(e);
  EXPECT_NEAR(e->gapSeconds, 0.37, 1e-9);
  EXPECT_EQ(e->trackName, "microphone");
  auto early = paddingEntry("/t/s_mic.wav", at(99.5), at(100.0), "microphone");
  ASSERT_TRUE(early);
  EXPECT_NEAR(early->gapSeconds, -0.5, 1e-9);
  EXPECT_FALSE(paddingEntry("/t/s_mic.wav", std::nullopt, at(100.0), "microphone"));
  EXPECT_FALSE(paddingEntry("/t/s_mic.wav", at(100.0), std::nullopt, "microphone"));
}

TEST(PadTakeWavFilesTest, PadsEveryFileInOrderAndReportsThoseThatFailed) {
  test::TempFolder folder;
  test::WavSpec spec;
  spec.samples = test::rampSamples(3000);
  const test::Bytes wav = test::buildWav(spec);
  test::Bytes broken = wav;
  broken[36] = 'x';  // no "data" chunk any more
  test::writeFile(folder.path() / "s_mic.wav", wav);
  test::writeFile(folder.path() / "s_sys.wav", broken);
  test::writeFile(folder.path() / "s_Keys.wav", wav);

  Log::clearMemory();
  auto failures = padTakeWavFiles({{folder.path() / "s_mic.wav", 0.12, "microphone"},
                                   {folder.path() / "s_sys.wav", 0.25, "computer audio"},
                                   {folder.path() / "s_Keys.wav", 0.0, "s_Keys"}});
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].trackName, "computer audio");
  EXPECT_EQ(failures[0].gapSeconds, 0.25);
  EXPECT_EQ(failures[0].reason, "its WAV header couldn't be read");
  EXPECT_EQ(test::readFile(folder.path() / "s_mic.wav").size(), wav.size() + 17280);
  EXPECT_EQ(test::readFile(folder.path() / "s_sys.wav"), broken);
  EXPECT_EQ(test::readFile(folder.path() / "s_Keys.wav"), wav);
  EXPECT_EQ(Log::memoryMessages("audio-health"),
            std::vector<std::string>{"leading silence not added to s_sys.wav (0.250s): its WAV header couldn't be read"});
}

TEST(PaddingFailureWarningTest, NamesEachTrack) {
  EXPECT_EQ(paddingFailureWarning({}, true), "");
  const std::vector<PaddingFailure> two = {{"microphone", 0.12, "its WAV header couldn't be read"},
                                           {"s_Keys", 0.3, "couldn't put the padded copy in place: Permission denied"}};
  EXPECT_EQ(paddingFailureWarning(two, true),
            "The microphone track couldn't be lined up with the rest of the recording (its WAV header couldn't be "
            "read), so its file starts 0.12s late — move it into place by hand in your editor. The s_Keys track "
            "couldn't be lined up with the rest of the recording (couldn't put the padded copy in place: Permission "
            "denied), so its file starts 0.30s late — move it into place by hand in your editor. No timeline file was "
            "written, as it would place those tracks wrongly.");
  EXPECT_EQ(paddingFailureWarning({two[0]}, false),
            "The microphone track couldn't be lined up with the rest of the recording (its WAV header couldn't be "
            "read), so its file starts 0.12s late — move it into place by hand in your editor.");
}

}  // namespace
}  // namespace trovix
