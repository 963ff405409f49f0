#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cmath>

#include "Platform/probe/MediaProbe.h"
#include "Platform/probe/MovieHeader.h"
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

// A movie as a take writes it: pictures at the given times (seconds after the
// session start, each lasting 1/30 s as on the screen's grid) and AAC tracks
// whose sound starts at the given offsets.
struct MovieCase {
  const char* name;
  std::vector<double> pictureTimes;
  std::vector<double> soundStarts;
  double seconds;
};

std::vector<double> grid(double first, double last, double step, int leaveOutEvery = 0) {
  std::vector<double> times;
  int k = 0;
  for (double t = first; t < last - 1e-9; t += step, ++k) {
    if (leaveOutEvery == 0 || k % leaveOutEvery != leaveOutEvery - 1) times.push_back(t);
  }
  return times;
}

void writeCaseMovie(const QString& path, const MovieCase& c) {
  auto writer = AssetWriter::create(path, FileType::QuickTimeMovie);
  std::shared_ptr<AssetWriterInput> video;
  if (!c.pictureTimes.empty()) {
    VideoOutputSettings v;
    v.width = 160;
    v.height = 90;
    video = AssetWriterInput::makeVideo(v);
    writer->add(video);
  }
  std::vector<std::shared_ptr<AssetWriterInput>> sounds;
  for (size_t k = 0; k < c.soundStarts.size(); ++k) {
    sounds.push_back(AssetWriterInput::makeAudio(AudioOutputSettings::aac(1, 128000)));
    writer->add(sounds.back());
  }
  ASSERT_TRUE(writer->startWriting());
  writer->startSession(sessionStart());
  PatternSource src(160, 90, PixelFormat::BGRA);
  for (size_t k = 0; k < c.pictureTimes.size(); ++k) {
    ASSERT_TRUE(waitUntilReady(*video));
    const MediaTime at = sessionStart() + MediaTime(int64_t(std::llround(c.pictureTimes[k] * 90000)), 90000);
    video->append(SampleBuffer::makeVideo(src.frame(int64_t(k)), at, MediaTime(3000, 90000)));
  }
  for (size_t k = 0; k < sounds.size(); ++k) {
    const int64_t first = int64_t(std::llround(c.soundStarts[k] * 48000));
    for (int64_t f = first; f < int64_t(c.seconds * 48000); f += 480) {
      ASSERT_TRUE(waitUntilReady(*sounds[k]));
      sounds[k]->append(sineBuffer(1, 480, f, 440, 0.3, sessionStart() + MediaTime(f, 48000)));
    }
  }
  ASSERT_TRUE(finishAndWait(*writer));
  ASSERT_EQ(writer->status(), AssetWriter::Status::Completed);
}

// Reading only the movie header must measure a movie exactly as reading its
// whole sample index does: the timeline places every file by these values.
TEST(MediaProbe, HeaderOnlyMeasuresMoviesAsTheFullIndexDoes) {
  const MovieCase cases[] = {
      {"screen with sound", grid(0, 2, 1.0 / 30), {0.0, 0.0}, 2.0},
      {"picture and sound starting late", grid(0.2, 2, 1.0 / 30), {0.12, 0.25, 0.5}, 2.0},
      {"frames left out", grid(0, 2, 1.0 / 30, 7), {0.0}, 2.0},
      {"uneven camera frames", {0.0, 0.031, 0.069, 0.1, 0.133, 0.171, 0.2, 0.233}, {0.05}, 0.3},
      {"NTSC camera", grid(0, 1.5, 1001.0 / 30000), {0.0}, 1.5},
      {"one picture", {0.0}, {0.0}, 0.5},
      {"sound only", {}, {0.3, 0.0}, 1.0},
  };
  QTemporaryDir dir;
  for (const MovieCase& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = dir.filePath(QString(c.name).replace(' ', '_') + ".mov");
    writeCaseMovie(path, c);
    ASSERT_TRUE(MovieHeader::read(path)) << "not read as a plain movie";
    PlatformError err;
    const auto header = MediaProbe::probe(path, &err, ProbeDepth::Header);
    ASSERT_TRUE(header) << err.description;
    const auto index = MediaProbe::probe(path, &err, ProbeDepth::Index);
    ASSERT_TRUE(index) << err.description;
    EXPECT_EQ(header->duration, index->duration);
    EXPECT_GT(header->duration.seconds(), 0);
    ASSERT_EQ(header->videoTracks.size(), index->videoTracks.size());
    for (size_t k = 0; k < header->videoTracks.size(); ++k) {
      const auto &h = header->videoTracks[k], &i = index->videoTracks[k];
      EXPECT_EQ(h.naturalWidth, i.naturalWidth);
      EXPECT_EQ(h.naturalHeight, i.naturalHeight);
      EXPECT_DOUBLE_EQ(h.nominalFrameRate, i.nominalFrameRate);
      EXPECT_EQ(h.minFrameDuration, i.minFrameDuration);
      EXPECT_EQ(h.timeRangeStart, i.timeRangeStart);
      EXPECT_EQ(h.timeRangeDuration, i.timeRangeDuration);
    }
    ASSERT_EQ(header->audioTracks.size(), index->audioTracks.size());
    for (size_t k = 0; k < header->audioTracks.size(); ++k) {
      EXPECT_EQ(header->audioTracks[k].sampleRate, index->audioTracks[k].sampleRate);
      EXPECT_EQ(header->audioTracks[k].channels, index->audioTracks[k].channels);
    }
  }
}

// Files that are not plain movies are read in full, with the same result as
// a full read, and the sample tables of a movie are what the header hides.
TEST(MediaProbe, HeaderOnlyLeavesOtherFilesToTheFullRead) {
  QTemporaryDir dir;
  const QString wav = dir.filePath("mic.wav");
  writeWave(wav, 1, 24000);
  EXPECT_FALSE(MovieHeader::read(wav));
  const auto header = MediaProbe::probe(wav);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->duration, MediaTime(24000, 48000));

  // A movie whose last atom is cut short: its header cannot be walked.
  const QString movie = dir.filePath("cam.mov");
  writeNtscMovie(movie, 10);
  const auto layout = MovieHeader::read(movie);
  ASSERT_TRUE(layout);
  // Sizes, sample-to-chunk, chunk offsets: three tables per track, two tracks.
  EXPECT_GE(layout->hiddenTypes.size(), 6u);
  QFile f(movie);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  ASSERT_TRUE(f.resize(f.size() - 1));
  f.close();
  EXPECT_FALSE(MovieHeader::read(movie));
  EXPECT_EQ(MediaProbe::probe(movie).has_value(), MediaProbe::probe(movie, nullptr, ProbeDepth::Index).has_value());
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
