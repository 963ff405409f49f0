// Audio inputs of every writer share a few pool threads that take their
// queues in batches. These tests feed many inputs from many threads at once
// and read the files back; they also pin what batching must not change:
// readiness, the WAV header refresh of a quiet input, and the thread count.
#include <gtest/gtest.h>
#include <dirent.h>

#include <QTemporaryDir>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "Platform/writer/AssetWriter.h"
#include "Platform/writer/WriterTestHooks.h"
#include "Platform/writer/WriterThreadPool.h"
#include "Platform/writer/support/ReadBack.h"
#include "Platform/writer/support/TestMedia.h"

namespace trovix {
namespace {

using namespace trovix::testing;

int threadsOfThisProcess() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

// 16-bit samples go into the file shifted up by 8 bits: exactly.
int32_t expected24(int64_t frame, double hz) { return int32_t(std::lround(sineValue(frame, 0, hz, 0.5) * 32767.0)) * 256; }

struct Wave {
  std::shared_ptr<AssetWriter> writer;
  std::shared_ptr<AssetWriterInput> input;
  QString path;
};

Wave startWave(const QString& path) {
  Wave w{AssetWriter::create(path, FileType::Wave), AssetWriterInput::makeAudio(AudioOutputSettings::pcm(1, 24, false)), path};
  w.writer->add(w.input);
  if (!w.writer->startWriting()) return {};
  w.writer->startSession(sessionStart());
  return w;
}

// Appends `frames` of a 16-bit sine of `hz` in buffers of `chunk` frames, from the
// session start, waiting for readiness like a capture queue would.
bool feed(AssetWriterInput& in, int64_t frames, int64_t chunk, double hz) {
  for (int64_t f = 0; f < frames; f += chunk) {
    if (!waitUntilReady(in)) return false;
    const int64_t n = std::min(chunk, frames - f);
    if (!in.append(sineBufferInt16(1, n, f, hz, 0.5, sessionStart() + MediaTime(f, 48000)))) return false;
  }
  return true;
}

double frequencyOf(const std::vector<float>& s, size_t from, size_t to) {
  int crossings = 0;
  for (size_t i = from + 1; i < to; ++i)
    if ((s[i - 1] < 0) != (s[i] < 0)) ++crossings;
  return crossings / 2.0 / (double(to - from) / 48000.0);
}

// Twelve WAV files and a movie with four AAC tracks, every input fed from a
// thread of its own at once: every WAV reads back sample-exact, every AAC
// track holds its own tone for its whole length, and the writers added at most
// the pool's threads to the process, not one per input.
TEST(WriterPool, ManyInputsFedFromManyThreadsReadBackExactly) {
  QTemporaryDir dir;
  // The shared pool's threads exist before the count: only what the writers
  // add on their own is measured (a thread per input would add 16).
  WriterThreadPool::shared();
  const int threadsBefore = threadsOfThisProcess();
  std::vector<Wave> waves;
  for (int i = 0; i < 12; ++i) {
    waves.push_back(startWave(dir.filePath(QString("in%1.wav").arg(i))));
    ASSERT_TRUE(waves.back().writer);
  }
  const QString moviePath = dir.filePath("refs.mov");
  auto movie = AssetWriter::create(moviePath, FileType::QuickTimeMovie);
  std::vector<std::shared_ptr<AssetWriterInput>> tracks;
  for (int i = 0; i < 4; ++i) {
    tracks.push_back(AssetWriterInput::makeAudio(AudioOutputSettings::aac(1, 128000)));
    movie->add(tracks.back());
  }
  ASSERT_TRUE(movie->startWriting());
  movie->startSession(sessionStart());
  const int threadsWriting = threadsOfThisProcess();
  EXPECT_LT(threadsWriting - threadsBefore, 4) << "16 audio inputs must not bring a thread each";

  const int64_t frames = 2 * 48000 + 123;
  std::atomic<int> failures{0};
  std::vector<std::thread> feeders;
  for (size_t i = 0; i < waves.size(); ++i)
    feeders.emplace_back([&, i] {
      // Buffer sizes that do not divide a second, different per input.
      if (!feed(*waves[i].input, frames, 480 + int64_t(i) * 37, 300.0 + 50.0 * double(i))) ++failures;
    });
  for (size_t i = 0; i < tracks.size(); ++i)
    feeders.emplace_back([&, i] {
      if (!feed(*tracks[i], frames, 480, 250.0 * double(i + 1))) ++failures;
    });
  for (auto& t : feeders) t.join();
  ASSERT_EQ(failures.load(), 0);
  for (auto& w : waves) {
    w.input->markAsFinished();
    ASSERT_TRUE(finishAndWait(*w.writer));
    EXPECT_EQ(w.writer->status(), AssetWriter::Status::Completed);
  }
  ASSERT_TRUE(finishAndWait(*movie));
  ASSERT_EQ(movie->status(), AssetWriter::Status::Completed);

  for (size_t i = 0; i < waves.size(); ++i) {
    SCOPED_TRACE(waves[i].path.toStdString());
    auto wav = readWaveFile(waves[i].path);
    ASSERT_TRUE(wav);
    ASSERT_EQ(wav->samples.size(), size_t(frames));
    const double hz = 300.0 + 50.0 * double(i);
    for (size_t k = 0; k < wav->samples.size(); ++k)
      ASSERT_EQ(wav->samples[k], expected24(int64_t(k), hz)) << "sample " << k;
  }
  QJsonArray streams = probeJson(moviePath).value("streams").toArray();
  ASSERT_EQ(streams.size(), 4);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE("track " + std::to_string(i));
    EXPECT_NEAR(streams[i].toObject().value("duration").toString().toDouble(), double(frames) / 48000.0, 0.025);
    const ToolRun decode =
        runTool("ffmpeg", {"-v", "error", "-i", moviePath, "-map", QString("0:a:%1").arg(i), "-f", "f32le", "-"});
    ASSERT_EQ(decode.exitCode, 0) << decode.err.toStdString();
    const QByteArray& pcm = decode.out;
    std::vector<float> s(size_t(pcm.size()) / sizeof(float));
    std::memcpy(s.data(), pcm.constData(), s.size() * sizeof(float));
    ASSERT_GE(s.size(), size_t(2 * 48000));
    EXPECT_NEAR(frequencyOf(s, 4800, s.size() - 4800), 250.0 * (i + 1), 3.0);
  }
}

// A quiet input's last partial batch reaches the disk without the writer
// finishing: a second after the last sample the header declares every frame
// appended, so a take interrupted then leaves all of it readable.
TEST(WriterPool, AQuietWaveInputHasEverySampleOnDiskWithinAboutASecond) {
  QTemporaryDir dir;
  auto w = startWave(dir.filePath("quiet.wav"));
  ASSERT_TRUE(w.writer);
  const int64_t frames = 48000 * 3 / 10 + 7;  // 0.3 s: no whole second, no full chunk
  ASSERT_TRUE(feed(*w.input, frames, 480, 440));
  std::optional<WaveFileContents> wav;
  // The file is read while it is written: a read that takes the file's size
  // just before the last samples land and its header just after sees the new
  // header over the old length. The next read has both.
  for (int i = 0; i < 300; ++i) {
    wav = readWaveFile(w.path);
    if (wav && wav->declaredDataSize == uint64_t(frames) * 3 && wav->samples.size() == size_t(frames)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->declaredDataSize, uint64_t(frames) * 3) << "the header never counted the last samples";
  ASSERT_EQ(wav->samples.size(), size_t(frames));
  for (size_t k = 0; k < wav->samples.size(); ++k)
    ASSERT_EQ(wav->samples[k], expected24(int64_t(k), 440)) << "sample " << k;
  EXPECT_EQ(w.writer->status(), AssetWriter::Status::Writing);
  ASSERT_TRUE(finishAndWait(*w.writer));
}

// A source that hands over seconds of audio at once (2 s for the sound
// server's sine source, some network and Bluetooth sources) has the capture
// side append the whole block within moments, faster than any writer thread
// runs: the queue takes it whole even while the encoder takes nothing, in the
// WAV file and in a movie's AAC track alike.
TEST(WriterPool, BlocksOfSecondsOfAudioAppendedAtOnceAreTakenWhole) {
  struct Case {
    const char* what;
    int64_t frames;  // appended at once in buffers of 10 ms
  };
  const Case cases[] = {
      {"a 2 s block", 2 * 48000},
      {"a 2 s block behind another", 4 * 48000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QTemporaryDir dir;
    auto w = startWave(dir.filePath("block.wav"));
    ASSERT_TRUE(w.writer);
    auto movie = AssetWriter::create(dir.filePath("block.mov"), FileType::QuickTimeMovie);
    auto aac = AssetWriterInput::makeAudio(AudioOutputSettings::aac(1, 128000));
    movie->add(aac);
    ASSERT_TRUE(movie->startWriting());
    movie->startSession(sessionStart());
    WriterTestHooks::holdEncoder(*w.input, true);
    WriterTestHooks::holdEncoder(*aac, true);
    int64_t refused = 0;
    for (int64_t f = 0; f < c.frames; f += 480) {
      auto buffer = sineBufferInt16(1, 480, f, 440, 0.5, sessionStart() + MediaTime(f, 48000));
      if (!w.input->isReadyForMoreMediaData() || !w.input->append(buffer)) ++refused;
      if (!aac->isReadyForMoreMediaData() || !aac->append(buffer)) ++refused;
    }
    EXPECT_EQ(refused, 0);
    WriterTestHooks::holdEncoder(*w.input, false);
    WriterTestHooks::holdEncoder(*aac, false);
    w.input->markAsFinished();
    aac->markAsFinished();
    ASSERT_TRUE(finishAndWait(*w.writer));
    ASSERT_TRUE(finishAndWait(*movie));
    auto wav = readWaveFile(w.path);
    ASSERT_TRUE(wav);
    ASSERT_EQ(wav->samples.size(), size_t(c.frames));
    for (size_t k = 0; k < wav->samples.size(); ++k) ASSERT_EQ(wav->samples[k], expected24(int64_t(k), 440)) << k;
    const QJsonArray streams = probeJson(dir.filePath("block.mov")).value("streams").toArray();
    ASSERT_EQ(streams.size(), 1);
    EXPECT_NEAR(streams[0].toObject().value("duration").toString().toDouble(), double(c.frames) / 48000.0, 0.025);
  }
}

// An input that reads ready takes the append that follows, whatever the
// buffers' size: the queue is full when it says so, not one buffer earlier.
TEST(WriterPool, AReadyInputTakesTheNextAppend) {
  for (int64_t chunk : {480, 1024, 4096, 44100, 96000}) {
    SCOPED_TRACE("buffers of " + std::to_string(chunk));
    QTemporaryDir dir;
    auto w = startWave(dir.filePath("full.wav"));
    ASSERT_TRUE(w.writer);
    WriterTestHooks::holdEncoder(*w.input, true);
    int64_t f = 0;
    int taken = 0;
    while (w.input->isReadyForMoreMediaData() && taken < 1000) {
      ASSERT_TRUE(w.input->append(sineBuffer(1, chunk, f, 440, 0.5, sessionStart() + MediaTime(f, 48000))))
          << "refused after " << taken << " buffers while ready";
      f += chunk;
      ++taken;
    }
    EXPECT_FALSE(w.input->isReadyForMoreMediaData());
    EXPECT_FALSE(w.input->append(sineBuffer(1, chunk, f, 440, 0.5, sessionStart() + MediaTime(f, 48000))));
    // The queue's seconds of audio wait, at most one buffer more.
    const int64_t held = AssetWriterInput::kAudioQueueSeconds * 48000;
    EXPECT_GE(f, held);
    EXPECT_LT(f, held + chunk);
    WriterTestHooks::holdEncoder(*w.input, false);
    w.input->markAsFinished();
    ASSERT_TRUE(finishAndWait(*w.writer));
    EXPECT_EQ(readWaveFile(w.path)->samples.size(), size_t(f));
  }
}

}  // namespace
}  // namespace trovix
