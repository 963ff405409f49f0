#include <gtest/gtest.h>
#include <sys/mount.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>

#include "Platform/writer/AssetWriter.h"
#include "Platform/writer/WriterTestHooks.h"
#include "Platform/writer/support/ReadBack.h"
#include "Platform/writer/support/TestMedia.h"

namespace trovix {
namespace {

using namespace trovix::testing;

VideoOutputSettings smallVideo(int w = 160, int h = 90, int64_t bitRate = 200000) {
  VideoOutputSettings v;
  v.width = w;
  v.height = h;
  v.colorPrimaries = v.transferFunction = v.yCbCrMatrix = ColorStandard::BT709;
  v.averageBitRate = bitRate;
  return v;
}

struct Made {
  std::shared_ptr<AssetWriter> writer;
  std::shared_ptr<AssetWriterInput> input;
};

Made make(const QString& path, FileType type) {
  Made m;
  m.writer = AssetWriter::create(path, type);
  m.input = type == FileType::Wave ? AssetWriterInput::makeAudio(AudioOutputSettings::pcm(1, 24, false))
                                   : AssetWriterInput::makeVideo(smallVideo());
  m.writer->add(m.input);
  return m;
}

Ref<SampleBuffer> sampleFor(FileType type, PatternSource& src, int k) {
  if (type == FileType::Wave) return sineBuffer(1, 480, k * 480, 440, 0.5, sessionStart() + MediaTime(k * 480, 48000));
  return SampleBuffer::makeVideo(src.frame(k), sessionStart() + MediaTime(k, 30), MediaTime(1, 30));
}

class EachFileType : public ::testing::TestWithParam<FileType> {
 protected:
  QString fileName() const { return GetParam() == FileType::Wave ? "t.wav" : "t.mov"; }
};

TEST_P(EachFileType, StartWritingRefusesAnExistingFileAndLeavesItAlone) {
  QTemporaryDir dir;
  const QString path = dir.filePath(fileName());
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("an earlier take");
  }
  auto m = make(path, GetParam());
  EXPECT_FALSE(m.writer->startWriting());
  EXPECT_EQ(int(m.writer->status()), 3);  // failed
  ASSERT_TRUE(m.writer->error());
  EXPECT_NE(m.writer->error()->description.find("already exists"), std::string::npos) << m.writer->error()->description;
  EXPECT_FALSE(m.input->isReadyForMoreMediaData());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray("an earlier take"));
}

TEST_P(EachFileType, StartWritingInAFolderThatCannotHoldTheFileFails) {
  QTemporaryDir dir;
  {
    QFile f(dir.filePath("plain-file"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  struct Case {
    QString path;
    const char* reason;
  };
  for (const Case& c : {Case{dir.filePath("missing/" + fileName()), "the folder doesn't exist"},
                        Case{dir.filePath("plain-file/" + fileName()), "isn't a folder"}}) {
    SCOPED_TRACE(c.path.toStdString());
    auto m = make(c.path, GetParam());
    EXPECT_FALSE(QFile::exists(c.path));
    EXPECT_FALSE(m.writer->startWriting());
    EXPECT_EQ(m.writer->status(), AssetWriter::Status::Failed);
    ASSERT_TRUE(m.writer->error());
    EXPECT_NE(m.writer->error()->description.find(c.reason), std::string::npos) << m.writer->error()->description;
    EXPECT_TRUE(finishAndWait(*m.writer));
    EXPECT_EQ(m.writer->status(), AssetWriter::Status::Failed);
  }
}

TEST_P(EachFileType, CancelWritingRemovesThePartialFile) {
  QTemporaryDir dir;
  const QString path = dir.filePath(fileName());
  auto m = make(path, GetParam());
  ASSERT_TRUE(m.writer->startWriting());
  m.writer->startSession(sessionStart());
  PatternSource src(160, 90, PixelFormat::BGRA);
  for (int k = 0; k < 20; ++k) {
    ASSERT_TRUE(waitUntilReady(*m.input));
    ASSERT_TRUE(m.input->append(sampleFor(GetParam(), src, k)));
  }
  EXPECT_TRUE(QFile::exists(path));
  m.writer->cancelWriting();
  EXPECT_EQ(int(m.writer->status()), 4);  // cancelled
  EXPECT_FALSE(QFile::exists(path));
  EXPECT_FALSE(m.input->append(sampleFor(GetParam(), src, 21)));
  EXPECT_TRUE(finishAndWait(*m.writer));
  EXPECT_EQ(m.writer->status(), AssetWriter::Status::Cancelled);
  EXPECT_FALSE(QFile::exists(path));
}

// An encoder that cannot keep up: the queue fills, readiness turns false and
// appends are refused at once; once the encoder catches up everything taken
// is in the file.
TEST_P(EachFileType, AThrottledEncoderTurnsReadinessOffAndAppendsNeverWait) {
  QTemporaryDir dir;
  const QString path = dir.filePath(fileName());
  auto m = make(path, GetParam());
  EXPECT_EQ(int(m.writer->status()), 0);  // unknown
  ASSERT_TRUE(m.writer->startWriting());
  EXPECT_EQ(int(m.writer->status()), 1);  // writing
  EXPECT_FALSE(m.input->append(sampleFor(GetParam(), *std::make_unique<PatternSource>(160, 90, PixelFormat::BGRA), 0)))
      << "no appends before the session starts";
  m.writer->startSession(sessionStart());
  WriterTestHooks::holdEncoder(*m.input, true);

  PatternSource src(160, 90, PixelFormat::BGRA);
  int taken = 0, k = 0;
  while (m.input->isReadyForMoreMediaData() && k < 1000) {
    ASSERT_TRUE(m.input->append(sampleFor(GetParam(), src, k++)));
    ++taken;
  }
  EXPECT_FALSE(m.input->isReadyForMoreMediaData());
  // 4 frames of video; the queue's seconds of audio in buffers of 10 ms.
  EXPECT_EQ(taken, GetParam() == FileType::Wave ? int(AssetWriterInput::kAudioQueueSeconds) * 100 : 4);
  auto before = std::chrono::steady_clock::now();
  for (int i = 0; i < 50; ++i) EXPECT_FALSE(m.input->append(sampleFor(GetParam(), src, k++)));
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));

  WriterTestHooks::holdEncoder(*m.input, false);
  ASSERT_TRUE(waitUntilReady(*m.input));
  m.input->markAsFinished();
  EXPECT_FALSE(m.input->isReadyForMoreMediaData());
  EXPECT_FALSE(m.input->append(sampleFor(GetParam(), src, k++)));
  ASSERT_TRUE(finishAndWait(*m.writer));
  EXPECT_EQ(int(m.writer->status()), 2);  // completed

  if (GetParam() == FileType::Wave) {
    EXPECT_EQ(readWaveFile(path)->samples.size(), size_t(taken) * 480);
  } else {
    QJsonObject v = probeJson(path).value("streams").toArray()[0].toObject();
    EXPECT_EQ(v.value("nb_frames").toString().toInt(), taken);
  }
}

INSTANTIATE_TEST_SUITE_P(Types, EachFileType, ::testing::Values(FileType::QuickTimeMovie, FileType::Wave),
                         [](const auto& info) { return std::string(info.param == FileType::Wave ? "Wave" : "Movie"); });

TEST(AssetWriterSetUp, NothingTouchesTheDiskBeforeStartWriting) {
  QTemporaryDir dir;
  const QString path = dir.filePath("later.mov");
  auto m = make(path, FileType::QuickTimeMovie);
  m.writer->add(AssetWriterInput::makeAudio(AudioOutputSettings::aac(1, 128000)));
  EXPECT_FALSE(QFile::exists(path));
  EXPECT_FALSE(m.input->isReadyForMoreMediaData());
  EXPECT_EQ(m.writer->status(), AssetWriter::Status::Unknown);
  EXPECT_FALSE(AssetWriter::create("", FileType::Wave));
  EXPECT_FALSE(AssetWriter::create(dir.path() + "/", FileType::Wave));
}

TEST(AssetWriterSetUp, CanAddOnlyTracksTheFileTypeHolds) {
  QTemporaryDir dir;
  auto wave = AssetWriter::create(dir.filePath("a.wav"), FileType::Wave);
  auto movie = AssetWriter::create(dir.filePath("a.mov"), FileType::QuickTimeMovie);
  auto pcm = AssetWriterInput::makeAudio(AudioOutputSettings::pcm(2, 24, false));
  auto aac = AssetWriterInput::makeAudio(AudioOutputSettings::aac(2, 192000));
  auto video = AssetWriterInput::makeVideo(smallVideo());
  struct Case {
    const char* what;
    AssetWriter& writer;
    std::shared_ptr<AssetWriterInput> input;
    bool ok;
  };
  for (const Case& c : {Case{"pcm in wave", *wave, pcm, true}, Case{"aac in wave", *wave, aac, false},
                        Case{"video in wave", *wave, video, false},
                        Case{"float pcm in wave", *wave, AssetWriterInput::makeAudio(AudioOutputSettings::pcm(1, 32, true)), false},
                        Case{"pcm in movie", *movie, AssetWriterInput::makeAudio(AudioOutputSettings::pcm(1, 24, false)), false},
                        Case{"aac in movie", *movie, aac, true}, Case{"video in movie", *movie, video, true},
                        Case{"empty video", *movie, AssetWriterInput::makeVideo(smallVideo(0, 90)), false}})
    EXPECT_EQ(c.writer.canAdd(*c.input), c.ok) << c.what;

  wave->add(pcm);
  EXPECT_FALSE(wave->canAdd(*AssetWriterInput::makeAudio(AudioOutputSettings::pcm(2, 24, false)))) << "one track per WAV";
  movie->add(aac);
  EXPECT_FALSE(movie->canAdd(*aac)) << "added already";
  EXPECT_FALSE(wave->canAdd(*aac)) << "belongs to another writer";
  ASSERT_TRUE(movie->startWriting());
  EXPECT_FALSE(movie->canAdd(*video)) << "after start";
  movie->cancelWriting();
}

// A full disk in the middle of a movie: the writer fails with a reason, and
// finishing reports the failure.
TEST(AssetWriterDisk, AFullDiskEndsAMovieAsFailed) {
  QTemporaryDir dir;
  const QString mountPoint = dir.filePath("small");
  ASSERT_TRUE(QDir().mkpath(mountPoint));
  if (::mount("tmpfs", QFile::encodeName(mountPoint).constData(), "tmpfs", 0, "size=256k") != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs here";
  struct Unmount {
    QByteArray where;
    ~Unmount() { ::umount2(where.constData(), MNT_DETACH); }
  } unmount{QFile::encodeName(mountPoint)};

  auto writer = AssetWriter::create(mountPoint + "/big.mov", FileType::QuickTimeMovie);
  auto video = AssetWriterInput::makeVideo(smallVideo(320, 240, 8'000'000));
  writer->add(video);
  ASSERT_TRUE(writer->startWriting());
  writer->startSession(sessionStart());
  PatternSource src(320, 240, PixelFormat::BGRA);
  for (int k = 0; k < 300; ++k) {
    if (!waitUntilReady(*video, *writer)) break;
    video->append(SampleBuffer::makeVideo(src.frame(k), sessionStart() + MediaTime(k, 30), MediaTime(1, 30)));
  }
  ASSERT_TRUE(finishAndWait(*writer));
  EXPECT_EQ(writer->status(), AssetWriter::Status::Failed);
  ASSERT_TRUE(writer->error());
  EXPECT_NE(writer->error()->description.find("disk is full"), std::string::npos) << writer->error()->description;
}

}  // namespace
}  // namespace trovix
