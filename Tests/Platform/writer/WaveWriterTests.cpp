#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <thread>

#include "Platform/writer/AssetWriter.h"
#include "Platform/writer/WaveFormat.h"
#include "Platform/writer/WriterTestHooks.h"
#include "Platform/writer/support/ReadBack.h"
#include "Platform/writer/support/TestMedia.h"

namespace trovix {
namespace {

using namespace trovix::testing;

struct WaveWriter {
  std::shared_ptr<AssetWriter> writer;
  std::shared_ptr<AssetWriterInput> input;
};

WaveWriter startWave(const QString& path, int channels) {
  WaveWriter w;
  w.writer = AssetWriter::create(path, FileType::Wave);
  w.input = AssetWriterInput::makeAudio(AudioOutputSettings::pcm(channels, 24, false));
  w.input->expectsMediaDataInRealTime = true;
  if (!w.writer->canAdd(*w.input)) return {};
  w.writer->add(w.input);
  if (!w.writer->startWriting()) return {};
  w.writer->startSession(sessionStart());
  return w;
}

int32_t expected24(double x) {
  double v = std::round(std::clamp(x, -1.0, 1.0) * 8388608.0);
  return int32_t(std::clamp(v, -8388608.0, 8388607.0));
}

// A known sine, appended from the session start: the file holds exactly
// those samples, from its first byte of data.
TEST(WaveFile, FloatSineReadsBackSampleExact) {
  QTemporaryDir dir;
  const QString path = dir.filePath("take_mic.wav");
  auto w = startWave(path, 1);
  ASSERT_TRUE(w.writer);
  const int64_t total = 72000;
  for (int64_t f = 0; f < total; f += 480) {
    ASSERT_TRUE(waitUntilReady(*w.input));
    ASSERT_TRUE(w.input->append(sineBuffer(1, 480, f, 997, 0.8, sessionStart() + MediaTime(f, 48000))));
  }
  w.input->markAsFinished();
  ASSERT_TRUE(finishAndWait(*w.writer));
  ASSERT_EQ(w.writer->status(), AssetWriter::Status::Completed);

  auto wav = readWaveFile(path);
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->riffId, "RIFF");
  EXPECT_EQ(wav->chunkIds, (std::vector<std::string>{"JUNK", "fmt ", "data"}));
  EXPECT_EQ(wav->formatTag, 1);
  EXPECT_EQ(wav->channels, 1);
  EXPECT_EQ(wav->sampleRate, 48000);
  EXPECT_EQ(wav->bitsPerSample, 24);
  EXPECT_EQ(wav->blockAlign, 3);
  EXPECT_EQ(wav->declaredDataSize, uint64_t(total * 3));
  EXPECT_EQ(uint64_t(wav->riffSize), wav->fileSize - 8);
  EXPECT_EQ(wav->dataOffset + wav->declaredDataSize, wav->fileSize);
  ASSERT_EQ(wav->samples.size(), size_t(total));
  for (int64_t i = 0; i < total; ++i)
    ASSERT_NEAR(wav->samples[size_t(i)], expected24(float(sineValue(i, 0, 997, 0.8))), 1) << "sample " << i;

  QJsonObject s = probeJson(path).value("streams").toArray()[0].toObject();
  EXPECT_EQ(s.value("codec_name").toString(), "pcm_s24le");
  EXPECT_EQ(s.value("sample_rate").toString(), "48000");
  EXPECT_EQ(s.value("channels").toInt(), 1);
  EXPECT_NEAR(s.value("duration").toString().toDouble(), 1.5, 1e-6);
}

// Where the first buffer lies against the session start, and what the file
// must hold: `lead` zero frames before the first sample (negative: that many
// of the first samples cut off).
struct SessionStartCase {
  const char* name;
  MediaTime firstBufferOffset;  // first buffer's time minus the session start
  int64_t lead;
};

class WaveSessionStart : public ::testing::TestWithParam<SessionStartCase> {};

// Ten 480-frame buffers of one sine; after the fifth the stamps jump half a
// second (buffers lost upstream): only the first buffer's time is looked at,
// the rest follow back to back.
TEST_P(WaveSessionStart, TheFileStartsAtTheSessionStart) {
  const auto& c = GetParam();
  QTemporaryDir dir;
  const QString path = dir.filePath("lined_up.wav");
  auto w = startWave(path, 1);
  ASSERT_TRUE(w.writer);
  const int64_t total = 4800;
  for (int64_t f = 0; f < total; f += 480) {
    const MediaTime jump = f >= 2400 ? MediaTime(1, 2) : MediaTime(0, 1);
    ASSERT_TRUE(waitUntilReady(*w.input));
    ASSERT_TRUE(w.input->append(
        sineBuffer(1, 480, f, 997, 0.8, sessionStart() + c.firstBufferOffset + MediaTime(f, 48000) + jump)));
  }
  w.input->markAsFinished();
  ASSERT_TRUE(finishAndWait(*w.writer));
  ASSERT_EQ(w.writer->status(), AssetWriter::Status::Completed);

  auto wav = readWaveFile(path);
  ASSERT_TRUE(wav);
  ASSERT_EQ(int64_t(wav->samples.size()), total + c.lead);
  EXPECT_EQ(int64_t(wav->declaredDataSize), (total + c.lead) * 3);
  for (int64_t i = 0; i < int64_t(wav->samples.size()); ++i) {
    const int64_t source = i - c.lead;
    const int32_t expected = source < 0 ? 0 : expected24(float(sineValue(source, 0, 997, 0.8)));
    ASSERT_NEAR(wav->samples[size_t(i)], expected, 1) << "sample " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Offsets, WaveSessionStart,
    ::testing::Values(
        SessionStartCase{"OnTheStart", MediaTime(0, 1), 0},
        SessionStartCase{"OneFrameBefore", MediaTime(-1, 48000), -1},
        SessionStartCase{"StartAt239FramesIntoTheBuffer", MediaTime(-239, 48000), -239},
        SessionStartCase{"StartAtTheBuffersMiddle", MediaTime(-240, 48000), -240},
        SessionStartCase{"StartOnTheBuffersLastFrame", MediaTime(-479, 48000), -479},
        // The file's first frame is the one nearest the start, halves away
        // from zero.
        SessionStartCase{"StartHalfWayBetweenTwoFrames", MediaTime(-31'250, 1'000'000'000), -2},
        SessionStartCase{"StartJustPastAFrame", MediaTime(-5'000, 1'000'000'000), 0},
        SessionStartCase{"JustUnderHalfAFrameLate", MediaTime(10'416, 1'000'000'000), 0},
        SessionStartCase{"JustOverHalfAFrameLate", MediaTime(10'417, 1'000'000'000), 1},
        // The first buffer ends before the start and is cut whole; the next
        // one is cut by its first 120 frames.
        SessionStartCase{"FirstBufferWhollyBefore", MediaTime(-600, 48000), -600},
        SessionStartCase{"LateByASecondAndAQuarter", MediaTime(1234, 1000), 59'232}),
    [](const auto& info) { return std::string(info.param.name); });

struct ConversionCase {
  const char* name;
  int channels;
  bool int16;
  std::vector<float> input;     // interleaved
  std::vector<int32_t> output;  // 24-bit values expected
  int formatTag;
};

class WaveConversion : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(WaveConversion, WritesTwentyFourBitSamples) {
  const auto& c = GetParam();
  QTemporaryDir dir;
  const QString path = dir.filePath("x.wav");
  auto w = startWave(path, c.channels);
  ASSERT_TRUE(w.writer);
  const int64_t frames = int64_t(c.input.size()) / c.channels;
  auto fmt = c.int16 ? AudioFormat::int16(48000, uint32_t(c.channels)) : AudioFormat::float32(48000, uint32_t(c.channels));
  auto b = SampleBuffer::makeAudio(fmt, frames, sessionStart());
  for (size_t i = 0; i < c.input.size(); ++i) {
    if (c.int16)
      b->samples<int16_t>()[i] = int16_t(c.input[i]);
    else
      b->samples<float>()[i] = c.input[i];
  }
  ASSERT_TRUE(w.input->append(b));
  ASSERT_TRUE(finishAndWait(*w.writer));
  ASSERT_EQ(w.writer->status(), AssetWriter::Status::Completed);
  auto wav = readWaveFile(path);
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->formatTag, c.formatTag);
  EXPECT_EQ(wav->channels, c.channels);
  EXPECT_EQ(wav->blockAlign, 3 * c.channels);
  EXPECT_EQ(wav->samples, c.output);
  EXPECT_EQ(probeJson(path).value("streams").toArray()[0].toObject().value("codec_name").toString(), "pcm_s24le");
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Inputs, WaveConversion,
    ::testing::Values(
        ConversionCase{"Int16Stereo", 2, true, {32767, -32768, 1, -1, 0, 256}, {8388352, -8388608, 256, -256, 0, 65536}, 1},
        ConversionCase{"FloatOutOfRangeIsClamped", 1, false, {1.5f, -1.5f, 1.0f, -1.0f, kInf, -kInf, kNaN, 0.5f},
                       {8388607, -8388608, 8388607, -8388608, 8388607, -8388608, 0, 4194304}, 1},
        ConversionCase{"EightChannelsUseTheExtensibleFormat", 8, false, {0.f, 0.25f, -0.25f, 0.5f, -0.5f, 0.75f, -0.75f, 1.f},
                       {0, 2097152, -2097152, 4194304, -4194304, 6291456, -6291456, 8388607}, 0xFFFE}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WaveFile, RefusesBuffersOfAnotherShape) {
  QTemporaryDir dir;
  auto w = startWave(dir.filePath("m.wav"), 1);
  ASSERT_TRUE(w.writer);
  EXPECT_FALSE(w.input->append(SampleBuffer::makeAudio(AudioFormat::float32(44100, 1), 441, sessionStart())));
  EXPECT_FALSE(w.input->append(SampleBuffer::makeAudio(AudioFormat::float32(48000, 2), 480, sessionStart())));
  EXPECT_TRUE(w.input->append(SampleBuffer::makeAudio(AudioFormat::float32(48000, 1), 480, sessionStart())));
  ASSERT_TRUE(finishAndWait(*w.writer));
  EXPECT_EQ(readWaveFile(dir.filePath("m.wav"))->samples.size(), 480u);
}

// A take whose process dies: the header was last brought up to date after
// three seconds of audio, so the file reads as at least those three seconds,
// exactly as written.
TEST(WaveFile, AKilledWriterLeavesAFileReadableUpToItsLastHeaderRefresh) {
  QTemporaryDir dir;
  const QString path = dir.filePath("killed.wav");
  const int64_t threeSeconds = 3 * 48000 * 3;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(ready[0]);
    auto w = startWave(path, 1);
    if (!w.writer) _exit(2);
    for (int64_t f = 0; f < 168000; f += 480) {
      while (!w.input->isReadyForMoreMediaData()) usleep(200);
      w.input->append(sineBuffer(1, 480, f, 440, 0.5, sessionStart() + MediaTime(f, 48000)));
    }
    for (;;) {
      auto wav = readWaveFile(path);
      if (wav && int64_t(wav->declaredDataSize) >= threeSeconds) break;
      usleep(1000);
    }
    (void)!write(ready[1], "r", 1);
    for (;;) pause();
  }
  close(ready[1]);
  pollfd pfd{ready[0], POLLIN, 0};
  int got = poll(&pfd, 1, 60000);
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  close(ready[0]);
  ASSERT_EQ(got, 1) << "the writing process never got to three seconds";
  ASSERT_TRUE(WIFSIGNALED(status));

  auto wav = readWaveFile(path);
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->riffId, "RIFF");
  EXPECT_GE(int64_t(wav->declaredDataSize), threeSeconds);
  EXPECT_EQ(wav->declaredDataSize % 3, 0u);
  EXPECT_LE(wav->dataOffset + wav->declaredDataSize, wav->fileSize);
  EXPECT_EQ(uint64_t(wav->riffSize), wav->dataOffset - 8 + wav->declaredDataSize);
  for (size_t i = 0; i < wav->samples.size(); ++i)
    ASSERT_NEAR(wav->samples[i], expected24(float(sineValue(int64_t(i), 0, 440, 0.5))), 1) << "sample " << i;
  QJsonObject s = probeJson(path).value("streams").toArray()[0].toObject();
  EXPECT_EQ(s.value("codec_name").toString(), "pcm_s24le");
  EXPECT_NEAR(s.value("duration").toString().toDouble(), double(wav->declaredDataSize) / (48000 * 3), 1e-6);
}

// Past 4 GiB the header turns into RF64 with 64-bit sizes; below it stays a
// plain RIFF header of the same length.
TEST(WaveFile, HeadersPastFourGibibytesAreRf64) {
  QTemporaryDir dir;
  const WaveFormat stereo{2, 48000};
  struct Case {
    uint64_t dataBytes;
    const char* id;
  };
  for (Case c : {Case{0xFFFFFFFFull - 200, "RIFF"}, Case{5ull << 30, "RF64"}}) {
    SCOPED_TRACE(c.id);
    std::array<uint8_t, WaveFormat::kMaxHeaderSize> h;
    const size_t n = stereo.header(c.dataBytes - c.dataBytes % 6, h);
    EXPECT_EQ(n, stereo.headerSize());
    const QString path = dir.filePath(QString("%1.wav").arg(c.id));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(reinterpret_cast<const char*>(h.data()), qint64(n));
    ASSERT_TRUE(f.resize(qint64(n + c.dataBytes - c.dataBytes % 6)));  // sparse
    f.close();
    auto wav = readWaveFile(path);
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->riffId, c.id);
    EXPECT_EQ(wav->declaredDataSize, c.dataBytes - c.dataBytes % 6);
    QJsonObject s = probeJson(path).value("streams").toArray()[0].toObject();
    EXPECT_EQ(s.value("codec_name").toString(), "pcm_s24le");
    EXPECT_NEAR(s.value("duration").toString().toDouble(), double(c.dataBytes - c.dataBytes % 6) / (48000.0 * 6), 0.01);
  }
}

TEST(WaveFile, AFullDiskFailsTheWriterWithAReason) {
  QTemporaryDir dir;
  auto w = startWave(dir.filePath("full.wav"), 2);
  ASSERT_TRUE(w.writer);
  ASSERT_TRUE(WriterTestHooks::redirectOutput(*w.writer, "/dev/full"));
  for (int64_t f = 0; f < 96000; f += 960) {
    if (!waitUntilReady(*w.input, *w.writer)) break;
    w.input->append(sineBuffer(2, 960, f, 440, 0.5, sessionStart() + MediaTime(f, 48000)));
  }
  ASSERT_TRUE(finishAndWait(*w.writer));
  EXPECT_EQ(w.writer->status(), AssetWriter::Status::Failed);
  ASSERT_TRUE(w.writer->error());
  EXPECT_NE(w.writer->error()->description.find("disk is full"), std::string::npos) << w.writer->error()->description;
  EXPECT_FALSE(w.input->isReadyForMoreMediaData());
}

// A disk that fills in the middle of a take: the writer fails with the reason,
// and the file it leaves declares exactly the whole frames it holds, each one
// the audio that was appended. On a real 2 MiB tmpfs when the test may mount
// one, and always with a file that cannot grow past a size that cuts a frame.
TEST(WaveFile, AfterADiskFillsTheHeaderDeclaresTheWholeFramesOnDisk) {
  struct Case {
    const char* name;
    bool tmpfs;
    int channels;
    int64_t limit;  // file size the disk allows (injected cases)
  };
  const Case cases[] = {
      {"tmpfs, stereo", true, 2, 0},
      {"injected, stereo, mid-frame", false, 2, 80 + 6 * 70001 + 4},
      {"injected, mono, inside the first chunk", false, 1, 80 + 3 * 1000 + 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    QString folder = dir.path();
    struct Unmount {
      QByteArray path;
      ~Unmount() {
        if (!path.isEmpty()) ::umount2(path.constData(), MNT_DETACH);
      }
    } unmount;
    if (c.tmpfs) {
      const QByteArray mountPoint = QFile::encodeName(dir.filePath("small"));
      ASSERT_EQ(::mkdir(mountPoint.constData(), 0700), 0);
      if (::mount("tmpfs", mountPoint.constData(), "tmpfs", 0, "size=2m") != 0) {
        std::printf("[ INFO ] %s: cannot mount a tmpfs here (%s); the injected cases stand in\n", c.name,
                    std::strerror(errno));
        continue;
      }
      unmount.path = mountPoint;
      folder = dir.filePath("small");
    }
    const QString path = folder + "/full.wav";
    auto w = startWave(path, c.channels);
    ASSERT_TRUE(w.writer);
    if (!c.tmpfs) WriterTestHooks::limitFileSize(*w.writer, c.limit);
    // Ten seconds: more than 2 MiB of stereo.
    int64_t appended = 0;
    for (; appended < 480000; appended += 960) {
      if (!waitUntilReady(*w.input, *w.writer)) break;
      w.input->append(sineBuffer(c.channels, 960, appended, 440, 0.5, sessionStart() + MediaTime(appended, 48000)));
    }
    w.input->markAsFinished();
    ASSERT_TRUE(finishAndWait(*w.writer));
    EXPECT_EQ(w.writer->status(), AssetWriter::Status::Failed);
    ASSERT_TRUE(w.writer->error());
    EXPECT_NE(w.writer->error()->description.find("disk is full"), std::string::npos)
        << w.writer->error()->description;

    auto wav = readWaveFile(path);
    ASSERT_TRUE(wav);
    const uint64_t block = uint64_t(3 * c.channels);
    EXPECT_GT(wav->declaredDataSize, 0u);
    EXPECT_EQ(wav->declaredDataSize % block, 0u);
    EXPECT_EQ(wav->dataOffset + wav->declaredDataSize, wav->fileSize);
    EXPECT_EQ(uint64_t(wav->riffSize), wav->fileSize - 8);
    if (!c.tmpfs) {
      const uint64_t room = uint64_t(c.limit) - wav->dataOffset;
      EXPECT_EQ(wav->declaredDataSize, room - room % block);
    }
    const int64_t frames = int64_t(wav->declaredDataSize / block);
    EXPECT_LT(frames, appended);
    ASSERT_EQ(wav->samples.size(), size_t(frames) * size_t(c.channels));
    for (int64_t f = 0; f < frames; ++f)
      for (int ch = 0; ch < c.channels; ++ch)
        ASSERT_NEAR(wav->samples[size_t(f * c.channels + ch)], expected24(float(sineValue(f, ch, 440, 0.5))), 1)
            << "frame " << f << " channel " << ch;
    QJsonObject s = probeJson(path).value("streams").toArray()[0].toObject();
    EXPECT_NEAR(s.value("duration").toString().toDouble(), double(frames) / 48000.0, 1e-6);
  }
}

}  // namespace
}  // namespace trovix
