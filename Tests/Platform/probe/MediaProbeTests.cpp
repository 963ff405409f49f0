#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "Platform/probe/MediaProbe.h"
#include "Platform/writer/AssetWriter.h"
#include "Platform/writer/support/TestMedia.h"

namespace trovix {
namespace {

using namespace trovix::testing;

void writeWave(const QString& path, int channels, int64_t frames) {
  auto writer = AssetWriter::create(path, FileType::Wave);
  auto input = AssetWriterInput::makeAudio(AudioOutputSettings::pcm(channels, 24, false));
  writer->add(input);
  ASSERT_TRUE(writer->startWriting());
  writer->startSession(sessionStart());
  for (int64_t f = 0; f < frames; f += 480) {
    ASSERT_TRUE(waitUntilReady(*input));
    input->append(sineBuffer(channels, std::min<int64_t>(480, frames - f), f, 440, 0.3, sessionStart() + MediaTime(f, 48000)));
  }
  ASSERT_TRUE(finishAndWait(*writer));
  ASSERT_EQ(writer->status(), AssetWriter::Status::Completed);
}

// A camera movie at 29.97 fps (frames 1001/30000 s apart) with one mono
// reference track.
void writeNtscMovie(const QString& path, int frames) {
  auto writer = AssetWriter::create(path, FileType::QuickTimeMovie);
  VideoOutputSettings v;
  v.width = 192;
  v.height = 108;
  v.scaling = VideoOutputSettings::Scaling::ResizeAspect;
  v.averageBitRate = 300000;
  auto video = AssetWriterInput::makeVideo(v);
  auto mono = AssetWriterInput::makeAudio(AudioOutputSettings::aac(1, 128000));
  writer->add(video);
  writer->add(mono);
  ASSERT_TRUE(writer->startWriting());
  writer->startSession(sessionStart());
  PatternSource src(192, 108, PixelFormat::NV12);
  for (int k = 0; k < frames; ++k) {
    ASSERT_TRUE(waitUntilReady(*video));
    video->append(SampleBuffer::makeVideo(src.frame(k), sessionStart() + MediaTime(1001 * k, 30000), MediaTime(1001, 30000)));
  }
  for (int64_t f = 0; f < 48000; f += 480) {
    ASSERT_TRUE(waitUntilReady(*mono));
    mono->append(sineBuffer(1, 480, f, 440, 0.3, sessionStart() + MediaTime(f, 48000)));
  }
  ASSERT_TRUE(finishAndWait(*writer));
  ASSERT_EQ(writer->status(), AssetWriter::Status::Completed);
}

TEST(MediaProbe, MeasuresAWaveFile) {
  QTemporaryDir dir;
  struct Case {
    int channels;
    int64_t frames;
  };
  for (Case c : {Case{1, 48000}, Case{2, 36000}}) {
    const QString path = dir.filePath(QString("%1.wav").arg(c.channels));
    writeWave(path, c.channels, c.frames);
    PlatformError err;
    auto m = MediaProbe::probe(path, &err);
    ASSERT_TRUE(m) << err.description;
    EXPECT_EQ(m->duration, MediaTime(c.frames, 48000));
    EXPECT_TRUE(m->videoTracks.empty());
    ASSERT_EQ(m->audioTracks.size(), 1u);
    EXPECT_EQ(m->audioTracks[0].sampleRate, 48000);
    EXPECT_EQ(m->audioTracks[0].channels, c.channels);
  }
}

TEST(MediaProbe, MeasuresACameraMovieAtANtscRate) {
  QTemporaryDir dir;
  const QString path = dir.filePath("cam.mov");
  writeNtscMovie(path, 45);
  PlatformError err;
  auto m = MediaProbe::probe(path, &err);
  ASSERT_TRUE(m) << err.description;
  ASSERT_EQ(m->videoTracks.size(), 1u);
  const auto& v = m->videoTracks[0];
  EXPECT_EQ(v.naturalWidth, 192);
  EXPECT_EQ(v.naturalHeight, 108);
  EXPECT_NEAR(v.nominalFrameRate, 30000.0 / 1001.0, 1e-6);
  EXPECT_EQ(v.minFrameDuration, MediaTime(1001, 30000));
  EXPECT_EQ(v.timeRangeStart, MediaTime::zero());
  EXPECT_EQ(v.timeRangeDuration, MediaTime(45 * 1001, 30000));
  ASSERT_EQ(m->audioTracks.size(), 1u);
  EXPECT_EQ(m->audioTracks[0].channels, 1);
  EXPECT_NEAR(m->duration.seconds(), 1.5015, 0.03);
}

TEST(MediaProbe, FailsWithAReasonForFilesItCannotRead) {
  QTemporaryDir dir;
  const QString text = dir.filePath("notes.mov");
  {
    QFile f(text);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("these are not the pictures you are looking for\n");
  }
  const QString truncated = dir.filePath("cut.wav");
  {
    QFile f(truncated);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("RIFF\x10\0\0\0WAVE", 12);
  }
  for (const QString& path : {text, truncated, dir.filePath("missing.mov")}) {
    SCOPED_TRACE(path.toStdString());
    PlatformError err;
    EXPECT_FALSE(MediaProbe::probe(path, &err));
    EXPECT_FALSE(err.description.empty());
    EXPECT_NE(err.description.find(QFileInfo(path).fileName().toStdString()), std::string::npos) << err.description;
  }
}

}  // namespace
}  // namespace trovix
