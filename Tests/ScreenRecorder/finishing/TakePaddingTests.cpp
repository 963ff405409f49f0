#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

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

// A header with an absurd rate or frame size, or a gap longer than the take,
// asks for a pad the take cannot need: refused before anything is written.
TEST(PadTakeWavFilesTest, PadsBeyondWhatTheTakeCanNeedAreRefused) {
  struct Case {
    const char* name;
    uint32_t sampleRate;
    int channels;
    double gapSeconds;
    bool padded;
  };
  const Case cases[] = {
      {"a sane mono track", 48000, 1, 0.25, true},
      {"computer audio, a gap of nearly the whole take", 48000, 2, 9.9, true},
      {"an absurd rate", 4'000'000'000u, 1, 0.25, false},
      {"an absurd frame size", 48000, 40000, 0.25, false},
      {"a gap longer than the take", 48000, 1, 30.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder folder;
    test::WavSpec spec;
    spec.sampleRate = c.sampleRate;
    spec.channels = c.channels;
    spec.samples = test::Bytes(size_t(3 * c.channels) * 100, 0x11);
    const test::Bytes wav = test::buildWav(spec);
    const auto file = folder.path() / "s_mic.wav";
    test::writeFile(file, wav);
    // A take of ten seconds.
    auto entry = paddingEntry(file, at(100.0 + c.gapSeconds), at(100.0), "microphone", at(110.0));
    ASSERT_TRUE(entry);
    Log::setStderrEnabled(false);
    auto failures = padTakeWavFiles({*entry});
    Log::setStderrEnabled(true);
    if (c.padded) {
      EXPECT_TRUE(failures.empty());
      EXPECT_GT(test::readFile(file).size(), wav.size());
    } else {
      ASSERT_EQ(failures.size(), 1u);
      EXPECT_EQ(failures[0].reason, "the gap is longer than the take could need");
      EXPECT_EQ(test::readFile(file), wav);
    }
    EXPECT_EQ(test::folderNames(folder.path()), std::vector<std::string>{"s_mic.wav"});
  }
}

// Padding files a crash left in the take's folder go before the take is
// padded; a file of a similar name, a folder, a link and a padding file that
// is in use stay.
TEST(PadTakeWavFilesTest, StalePaddingFilesInTheFolderAreRemovedAndNothingElse) {
  test::TempFolder folder;
  test::WavSpec spec;
  spec.samples = test::rampSamples(3000);
  const test::Bytes wav = test::buildWav(spec);
  test::writeFile(folder.path() / "s_mic.wav", wav);
  const test::Bytes junk(4096, 0);
  test::writeFile(folder.path() / ".padding-7f3a09c1", junk);  // stale
  test::writeFile(folder.path() / ".padding-00ff00ff", junk);  // stale
  const std::vector<std::string> similar = {".padding-7F3A09C1", ".padding-7f3a09c",  ".padding-7f3a09c1x",
                                            "padding-7f3a09c1",  ".padding-7f3a09g1", ".Padding-7f3a09c1",
                                            "s_mic.wav.padding-7f3a09c1"};
  for (const auto& name : similar) test::writeFile(folder.path() / name, junk);
  std::filesystem::create_directory(folder.path() / ".padding-aaaaaaaa");
  std::filesystem::create_symlink(folder.path() / "s_mic.wav", folder.path() / ".padding-bbbbbbbb");
  test::writeFile(folder.path() / ".padding-cccccccc", junk);
  const int busy = ::open((folder.path() / ".padding-cccccccc").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(busy, 0);
  ASSERT_EQ(::flock(busy, LOCK_EX | LOCK_NB), 0);

  Log::setStderrEnabled(false);
  auto failures = padTakeWavFiles({{folder.path() / "s_mic.wav", 0.12, "microphone"}});
  Log::setStderrEnabled(true);
  ::close(busy);
  EXPECT_TRUE(failures.empty());
  std::vector<std::string> expected = similar;
  expected.insert(expected.end(), {".padding-aaaaaaaa", ".padding-bbbbbbbb", ".padding-cccccccc", "s_mic.wav"});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(test::folderNames(folder.path()), expected);
  EXPECT_EQ(test::readFile(folder.path() / "s_mic.wav").size(), wav.size() + 17280);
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
