#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ScreenRecorder/finishing/WavHeader.h"
#include "ScreenRecorder/finishing/WavPadding.h"
#include "WavTestFiles.h"

namespace trovix {
namespace {

using test::Bytes;
using test::buildWav;
using test::Chunk;
using test::getLE32;
using test::WavSpec;
using Outcome = PaddingResult::Outcome;

// Walks the chunks of a padded file as a strict RIFF reader would: every
// chunk on an even offset, the RIFF size matching the file.
struct Walk {
  bool valid = true;
  std::map<std::string, Bytes> chunks;  // body of each chunk by id (last wins)
  std::vector<std::string> order;
};
Walk walkRiff(const Bytes& b) {
  Walk w;
  if (b.size() < 12 || getLE32(b, 4) != b.size() - 8) {
    w.valid = false;
    return w;
  }
  size_t at = 12;
  while (at < b.size()) {
    if (at % 2 || at + 8 > b.size()) {
      w.valid = false;
      return w;
    }
    const std::string id(b.begin() + long(at), b.begin() + long(at) + 4);
    const uint32_t size = getLE32(b, at + 4);
    if (at + 8 + size > b.size()) {
      w.valid = false;
      return w;
    }
    w.chunks[id] = Bytes(b.begin() + long(at + 8), b.begin() + long(at + 8 + size));
    w.order.push_back(id);
    at += 8 + size + size % 2;
  }
  if (at != b.size()) w.valid = false;
  return w;
}

class WavPaddingTest : public testing::Test {
 protected:
  std::filesystem::path write(const Bytes& b, const std::string& name = "take_microphone.wav") {
    const auto p = folder.path() / name;
    test::writeFile(p, b);
    return p;
  }
  test::TempFolder folder;
};

TEST_F(WavPaddingTest, SmallOrNonFiniteGapsLeaveTheFileAlone) {
  WavSpec spec;
  spec.samples = test::rampSamples(3000);
  const Bytes original = buildWav(spec);
  const auto path = write(original);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (double gap : {0.01, 0.005, 0.0, -0.3, nan, inf, -inf}) {
    auto r = padWavFileWithLeadingSilence(path, gap);
    EXPECT_EQ(r.outcome, Outcome::Unchanged) << gap;
    EXPECT_EQ(test::readFile(path), original) << gap;
  }
  EXPECT_EQ(test::folderNames(folder.path()), std::vector<std::string>{"take_microphone.wav"});
}

TEST_F(WavPaddingTest, AGapUnderHalfAFrameChangesNothing) {
  WavSpec spec;
  spec.sampleRate = 20;  // one frame every 50 ms
  spec.channels = 2;
  spec.samples = test::rampSamples(300);
  const Bytes original = buildWav(spec);
  const auto path = write(original);
  EXPECT_EQ(padWavFileWithLeadingSilence(path, 0.024).outcome, Outcome::Unchanged);
  EXPECT_EQ(test::readFile(path), original);
  EXPECT_EQ(padWavFileWithLeadingSilence(path, 0.025).outcome, Outcome::Padded);  // half a frame rounds up
  EXPECT_EQ(test::readFile(path).size(), original.size() + 6);
}

TEST_F(WavPaddingTest, AQuarterSecondAt48kHz24BitMonoAdds36000ZeroBytes) {
  WavSpec spec;
  spec.samples = test::rampSamples(48000 * 3);
  spec.before = {{"LIST", Bytes{'I', 'N', 'F', 'O', 'I', 'S', 'F', 'T', 4, 0, 0, 0, 'T', 'r', 'v', 0}}};
  const Bytes original = buildWav(spec);
  const auto path = write(original);
  auto original_h = parseWavHeader(original, int64_t(original.size()));
  ASSERT_TRUE(original_h);
  const size_t dataStart = size_t(original_h->dataStart);

  auto r = padWavFileWithLeadingSilence(path, 0.25);
  ASSERT_EQ(r.outcome, Outcome::Padded) << r.reason;
  EXPECT_EQ(r.padBytes, 36000);

  const Bytes padded = test::readFile(path);
  ASSERT_EQ(padded.size(), original.size() + 36000);
  EXPECT_EQ(getLE32(padded, 4), getLE32(original, 4) + 36000);
  EXPECT_EQ(getLE32(padded, dataStart - 4), getLE32(original, dataStart - 4) + 36000);
  // The header, LIST chunk included, is the same apart from the two sizes.
  Bytes head(padded.begin(), padded.begin() + long(dataStart));
  Bytes originalHead(original.begin(), original.begin() + long(dataStart));
  for (size_t at : {size_t(4), dataStart - 4})
    for (size_t i = 0; i < 4; ++i) head[at + i] = originalHead[at + i] = 0;
  EXPECT_EQ(head, originalHead);
  EXPECT_TRUE(std::all_of(padded.begin() + long(dataStart), padded.begin() + long(dataStart) + 36000,
                          [](uint8_t v) { return v == 0; }));
  EXPECT_TRUE(std::equal(original.begin() + long(dataStart), original.end(), padded.begin() + long(dataStart) + 36000));
  EXPECT_EQ(test::folderNames(folder.path()), std::vector<std::string>{"take_microphone.wav"});
}

TEST_F(WavPaddingTest, ADeclaredSizeLargerThanTheFileIsLoweredBeforeThePad) {
  WavSpec spec;
  spec.samples = test::rampSamples(3000);
  spec.declaredDataSize = 90000;
  const auto path = write(buildWav(spec));
  ASSERT_EQ(padWavFileWithLeadingSilence(path, 0.25).outcome, Outcome::Padded);
  const Bytes padded = test::readFile(path);
  EXPECT_EQ(getLE32(padded, 40), 3000u + 36000u);
  EXPECT_EQ(getLE32(padded, 4), padded.size() - 8);
}

// Padding by an odd number of bytes must keep every chunk after the samples
// on an even offset, and an old pad byte must not turn into a sample.
struct OddCase {
  const char* name;
  size_t sampleBytes;
  double gap;  // 48 kHz 24-bit mono: frames × 3 bytes
  bool trailingChunk;
};

class WavPaddingAlignmentTest : public WavPaddingTest, public testing::WithParamInterface<OddCase> {};

TEST_P(WavPaddingAlignmentTest, KeepsTheFileValidRiff) {
  const OddCase& c = GetParam();
  WavSpec spec;
  spec.samples = test::rampSamples(c.sampleBytes);
  if (c.trailingChunk) spec.after = {{"cue ", Bytes{1, 2, 3, 4, 5}}, {"id3 ", Bytes{9, 8, 7, 6}}};
  const Bytes original = buildWav(spec);
  const auto path = write(original);
  auto r = padWavFileWithLeadingSilence(path, c.gap);
  ASSERT_EQ(r.outcome, Outcome::Padded) << r.reason;

  const Bytes padded = test::readFile(path);
  Walk w = walkRiff(padded);
  ASSERT_TRUE(w.valid);
  Bytes expectedData(size_t(r.padBytes), 0);
  expectedData.insert(expectedData.end(), spec.samples.begin(), spec.samples.end());
  EXPECT_EQ(w.chunks["data"], expectedData);
  if (c.trailingChunk) {
    EXPECT_EQ(w.order, (std::vector<std::string>{"fmt ", "data", "cue ", "id3 "}));
    EXPECT_EQ(w.chunks["cue "], (Bytes{1, 2, 3, 4, 5}));
    EXPECT_EQ(w.chunks["id3 "], (Bytes{9, 8, 7, 6}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Parities, WavPaddingAlignmentTest,
    testing::Values(OddCase{"EvenSamplesOddPadChunkAfter", 300, 1009.0 / 48000, true},
                    OddCase{"OddSamplesOddPadChunkAfter", 303, 1009.0 / 48000, true},
                    OddCase{"OddSamplesEvenPadChunkAfter", 303, 1010.0 / 48000, true},
                    OddCase{"EvenSamplesEvenPadChunkAfter", 300, 1010.0 / 48000, true},
                    OddCase{"OddPadNothingAfter", 300, 1009.0 / 48000, false}),
    [](const testing::TestParamInfo<OddCase>& info) { return info.param.name; });

TEST_F(WavPaddingTest, AnOldPadByteAtTheEndOfTheFileGoesWhenTheDataBecomesEven) {
  WavSpec spec;
  spec.samples = test::rampSamples(303);
  Bytes original = buildWav(spec);
  original.push_back(0);  // a writer that padded the last chunk
  original[4] += 1;
  const auto path = write(original);
  ASSERT_EQ(padWavFileWithLeadingSilence(path, 1009.0 / 48000).outcome, Outcome::Padded);
  const Bytes padded = test::readFile(path);
  EXPECT_TRUE(walkRiff(padded).valid);
  EXPECT_EQ(padded.size(), original.size() + 3027 - 1);
}

TEST_F(WavPaddingTest, FilesTheReaderRefusesAreReportedAndLeftAlone) {
  WavSpec spec;
  spec.samples = test::rampSamples(300);
  Bytes notWave = buildWav(spec);
  notWave[8] = 'X';
  Bytes headerOnly = buildWav(WavSpec{});
  for (const Bytes& original : {notWave, headerOnly}) {
    const auto path = write(original);
    auto r = padWavFileWithLeadingSilence(path, 0.25);
    EXPECT_EQ(r.outcome, Outcome::Failed);
    EXPECT_EQ(r.reason, "its WAV header couldn't be read");
    EXPECT_EQ(test::readFile(path), original);
  }
  auto missing = padWavFileWithLeadingSilence(folder.path() / "gone.wav", 0.25);
  EXPECT_EQ(missing.outcome, Outcome::Failed);
  EXPECT_EQ(missing.reason, "couldn't read the file: No such file or directory");
  EXPECT_EQ(test::folderNames(folder.path()), std::vector<std::string>{"take_microphone.wav"});
}

TEST_F(WavPaddingTest, ALongTrackNameStillPads) {
  // 250 characters: within the file-name limit, with no room to add to it.
  const std::string name = "take_" + std::string(241, 'g') + ".wav";
  WavSpec spec;
  spec.samples = test::rampSamples(3000);
  const auto path = write(buildWav(spec), name);
  auto r = padWavFileWithLeadingSilence(path, 0.25);
  EXPECT_EQ(r.outcome, Outcome::Padded) << r.reason;
  EXPECT_EQ(test::folderNames(folder.path()), std::vector<std::string>{name});
}

TEST_F(WavPaddingTest, AFailureAtAnyStepLeavesTheOriginalAndNoTemporaryFile) {
  WavSpec spec;
  spec.samples = test::rampSamples(3001);
  spec.before = {{"LIST", Bytes{'I', 'N', 'F', 'O'}}};
  spec.after = {{"cue ", Bytes{1, 2, 3}}};
  const Bytes original = buildWav(spec);
  const double gap = 1009.0 / 48000;  // odd pad

  // The steps of a padding that succeeds, and what it gives.
  const auto path = write(original);
  test::FaultyWavFileOps recording;
  ASSERT_EQ(padWavFileWithLeadingSilence(path, gap, recording).outcome, Outcome::Padded);
  const Bytes expected = test::readFile(path);
  ASSERT_GE(recording.calls.size(), 12u);

  std::vector<int> harmless;
  for (const auto& [op, n] : recording.calls) {
    SCOPED_TRACE(op + " #" + std::to_string(n));
    test::writeFile(path, original);
    test::FaultyWavFileOps faulty;
    faulty.failOp = op;
    faulty.failAt = n;
    faulty.failErrno = op == "write" ? ENOSPC : EIO;
    auto r = padWavFileWithLeadingSilence(path, gap, faulty);
    EXPECT_EQ(test::folderNames(folder.path()), std::vector<std::string>{"take_microphone.wav"});
    if (r.outcome == Outcome::Failed) {
      EXPECT_EQ(test::readFile(path), original);
      EXPECT_FALSE(r.reason.empty());
    } else {
      // Only closing a file that was read may fail without harm.
      EXPECT_EQ(op, "close");
      EXPECT_EQ(r.outcome, Outcome::Padded);
      EXPECT_EQ(test::readFile(path), expected);
      harmless.push_back(n);
    }
  }
  // The header reader's close and the sample reader's close; never the
  // close of the padded copy (#1), which may report a failed write.
  EXPECT_EQ(harmless, (std::vector<int>{0, 2}));
}

TEST_F(WavPaddingTest, TheBufferedCopyGivesTheSameFileAsTheKernelCopy) {
  WavSpec spec;
  spec.samples = test::rampSamples(3 * (int(5u << 20) / 3) + 3);  // more than one 4 MiB piece, odd size
  spec.after = {{"cue ", Bytes{1, 2, 3}}};
  const Bytes original = buildWav(spec);
  const auto kernel = write(original, "kernel.wav");
  const auto buffered = write(original, "buffered.wav");
  ASSERT_EQ(padWavFileWithLeadingSilence(kernel, 0.25).outcome, Outcome::Padded);
  SystemWavFileOps bufferOnly(false);
  ASSERT_EQ(padWavFileWithLeadingSilence(buffered, 0.25, bufferOnly).outcome, Outcome::Padded);
  const Bytes padded = test::readFile(buffered);
  EXPECT_EQ(padded.size(), original.size() + 36000);
  EXPECT_TRUE(padded == test::readFile(kernel));
  EXPECT_TRUE(walkRiff(padded).valid);
}

TEST_F(WavPaddingTest, ANameClashWithAnotherTemporaryFileIsRetried) {
  WavSpec spec;
  spec.samples = test::rampSamples(3000);
  const auto path = write(buildWav(spec));
  test::FaultyWavFileOps clash;
  clash.failOp = "createExclusive";
  clash.failAt = 0;
  clash.failErrno = EEXIST;
  EXPECT_EQ(padWavFileWithLeadingSilence(path, 0.25, clash).outcome, Outcome::Padded);
  EXPECT_EQ(test::folderNames(folder.path()), std::vector<std::string>{"take_microphone.wav"});
}

}  // namespace
}  // namespace trovix
