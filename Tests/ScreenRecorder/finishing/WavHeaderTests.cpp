#include <gtest/gtest.h>

#include "ScreenRecorder/finishing/WavHeader.h"
#include "WavTestFiles.h"

namespace trovix {
namespace {

using test::Bytes;
using test::buildWav;
using test::Chunk;
using test::WavSpec;

std::optional<WavHeader> parse(const Bytes& b) { return parseWavHeader(b, int64_t(b.size())); }

TEST(WavHeaderTest, ReadsTheFieldsOfAPlainFile) {
  WavSpec spec;
  spec.channels = 2;
  spec.sampleRate = 44100;
  spec.bits = 24;
  spec.samples = test::rampSamples(600);
  const Bytes file = buildWav(spec);
  auto h = parse(file);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->dataStart, 44);
  EXPECT_EQ(h->declaredDataSize, 600);
  EXPECT_EQ(h->fileSize, int64_t(file.size()));
  EXPECT_EQ(h->sampleRate, 44100);
  EXPECT_EQ(h->blockAlign, 6);
  EXPECT_EQ(h->bytes, Bytes(file.begin(), file.begin() + 44));
}

TEST(WavHeaderTest, KeepsChunksBeforeTheDataInTheHeaderBytes) {
  WavSpec spec;
  spec.samples = test::rampSamples(300);
  spec.before = {{"LIST", Bytes{'I', 'N', 'F', 'O', 'I', 'S', 'F', 'T', 3, 0, 0, 0, 'x', 'y', 0}}};  // odd size
  const Bytes file = buildWav(spec);
  auto h = parse(file);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->dataStart, 36 + 8 + 16 + 8);  // fmt, LIST (15 + pad byte), data header
  EXPECT_EQ(h->bytes, Bytes(file.begin(), file.begin() + h->dataStart));
}

TEST(WavHeaderTest, LowersADeclaredSizeTheFileCannotHold) {
  WavSpec spec;
  spec.samples = test::rampSamples(300);
  spec.declaredDataSize = 1'000'000;
  auto h = parse(buildWav(spec));
  ASSERT_TRUE(h);
  EXPECT_EQ(h->declaredDataSize, 300);
}

TEST(WavHeaderTest, BlockAlignComesFromChannelsAndBitsNotTheFmtField) {
  WavSpec spec;
  spec.channels = 3;
  spec.bits = 12;  // 36 bits: 4 whole bytes
  spec.samples = test::rampSamples(40);
  Bytes file = buildWav(spec);
  file[32] = 99;  // the fmt chunk's own block-align field
  auto h = parse(file);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->blockAlign, 4);
}

TEST(WavHeaderTest, ALaterFmtChunkReplacesAnEarlierOne) {
  WavSpec spec;
  spec.samples = test::rampSamples(60);
  Bytes fmt2;
  test::putLE(fmt2, 1, 2);
  test::putLE(fmt2, 2, 2);
  test::putLE(fmt2, 96000, 4);
  test::putLE(fmt2, 0, 4);
  test::putLE(fmt2, 0, 2);
  test::putLE(fmt2, 16, 2);
  spec.before = {{"fmt ", fmt2}};
  auto h = parse(buildWav(spec));
  ASSERT_TRUE(h);
  EXPECT_EQ(h->sampleRate, 96000);
  EXPECT_EQ(h->blockAlign, 4);
}

struct Refusal {
  const char* name;
  std::function<void(Bytes&)> spoil;
};

class WavHeaderRefusalTest : public testing::TestWithParam<Refusal> {};

TEST_P(WavHeaderRefusalTest, RefusesTheFile) {
  WavSpec spec;
  spec.samples = test::rampSamples(300);
  Bytes file = buildWav(spec);
  GetParam().spoil(file);
  EXPECT_FALSE(parse(file)) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, WavHeaderRefusalTest,
    testing::Values(
        Refusal{"NotRiff", [](Bytes& b) { b[0] = 'X'; }},
        Refusal{"NotWave", [](Bytes& b) { b[8] = 'X'; }},
        Refusal{"HeaderOnly", [](Bytes& b) { b.resize(44); }},
        Refusal{"NoDataChunk", [](Bytes& b) { b[36] = 'x'; }},
        Refusal{"ShortFmt", [](Bytes& b) { b[16] = 14; }},
        Refusal{"FmtBeyondBytes",
                [](Bytes& b) {
                  b[16] = 0xff;
                  b[17] = 0xff;
                }},
        Refusal{"ZeroSizeChunkBeforeData",
                [](Bytes& b) {
                  // An empty "junk" chunk in place of "fmt ": no way past it.
                  b[12] = 'j', b[13] = 'u', b[14] = 'n', b[15] = 'k';
                  b[16] = b[17] = b[18] = b[19] = 0;
                }},
        Refusal{"NoChannels",
                [](Bytes& b) {
                  b[22] = 0;
                  b[23] = 0;
                }},
        Refusal{"SevenBitsMono", [](Bytes& b) { b[34] = 7; }},
        Refusal{"ZeroRate", [](Bytes& b) { b[24] = b[25] = b[26] = b[27] = 0; }}),
    [](const testing::TestParamInfo<Refusal>& info) { return info.param.name; });

TEST(WavHeaderTest, TheDataChunkMustStartWithinTheFirst64KiB) {
  for (size_t junk : {size_t(65536 - 36 - 8 - 8), size_t(65536 - 36 - 8 - 7)}) {
    WavSpec spec;
    spec.samples = test::rampSamples(300);
    spec.before = {{"junk", Bytes(junk, 0)}};
    const Bytes file = buildWav(spec);
    const int64_t dataHeader = 12 + 24 + 8 + int64_t(junk + junk % 2);
    const bool within = dataHeader + 8 <= 65536;
    EXPECT_EQ(bool(parse(file)), within) << "data chunk header at " << dataHeader;
  }
}

TEST(WavHeaderTest, ReadsFromAFileAndReportsReadFailures) {
  test::TempFolder folder;
  WavSpec spec;
  spec.samples = test::rampSamples(300);
  const auto path = folder.path() / "a.wav";
  test::writeFile(path, buildWav(spec));

  int error = -1;
  auto h = readWavHeader(path, &error);
  ASSERT_TRUE(h);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(h->declaredDataSize, 300);

  EXPECT_FALSE(readWavHeader(folder.path() / "missing.wav", &error));
  EXPECT_EQ(error, ENOENT);

  for (const char* step : {"fileSize", "openForReading", "read"}) {
    test::FaultyWavFileOps ops;
    ops.failOp = step;
    ops.failAt = 0;
    ops.failErrno = EACCES;
    error = 0;
    EXPECT_FALSE(readWavHeader(path, &error, ops)) << step;
    EXPECT_EQ(error, EACCES) << step;
  }
}

}  // namespace
}  // namespace trovix
