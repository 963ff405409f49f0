#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <thread>

#include "Platform/probe/MediaProbe.h"
#include "Platform/sim/SimPattern.h"
#include "Platform/writer/AssetWriter.h"
#include "Platform/writer/support/ReadBack.h"
#include "Platform/writer/support/TestMedia.h"

namespace trovix {
namespace {

using namespace trovix::testing;

VideoOutputSettings videoSettings(VideoCodec codec, int w, int h, std::optional<int64_t> bitRate = std::nullopt) {
  VideoOutputSettings v;
  v.codec = codec;
  v.width = w;
  v.height = h;
  v.colorPrimaries = v.transferFunction = v.yCbCrMatrix = ColorStandard::BT709;
  v.averageBitRate = bitRate ? bitRate : std::optional<int64_t>(int64_t(double(w) * h * 4.5));
  return v;
}

// Appends `frames` pattern frames on a 1/`rate` grid starting `offset` after
// the session start, waiting for readiness like a capture queue would.
void feedVideo(AssetWriterInput& in, PatternSource& src, int frames, MediaTime offset, int32_t rate) {
  for (int k = 0; k < frames; ++k) {
    ASSERT_TRUE(waitUntilReady(in)) << "frame " << k;
    MediaTime pts = sessionStart() + offset + MediaTime(k, rate);
    ASSERT_TRUE(in.append(SampleBuffer::makeVideo(src.frame(k), pts, MediaTime(1, rate))));
  }
}

// Appends `seconds` of audio in 10 ms buffers starting at the session start.
void feedAudio(AssetWriterInput& in, int channels, double seconds, bool int16, MediaTime offset = MediaTime::zero()) {
  const int64_t total = int64_t(seconds * 48000), chunk = 480;
  for (int64_t f = 0; f < total; f += chunk) {
    ASSERT_TRUE(waitUntilReady(in));
    MediaTime pts = sessionStart() + offset + MediaTime(f, 48000);
    auto b = int16 ? sineBufferInt16(channels, chunk, f, 440, 0.4, pts) : sineBuffer(channels, chunk, f, 440, 0.4, pts);
    ASSERT_TRUE(in.append(b));
  }
}

struct CodecCase {
  VideoCodec codec;
  const char* codecName;
};

class ScreenMovie : public ::testing::TestWithParam<CodecCase> {};

// The screen movie of a take: a picture starting 0.37 s into the session on a
// 1/30 grid, then a mono and a stereo reference track fed from their own
// threads at the same time.
TEST_P(ScreenMovie, ReadsBackAsWritten) {
  QTemporaryDir dir;
  const QString path = dir.filePath("take_video.mov");
  auto writer = AssetWriter::create(path, FileType::QuickTimeMovie);
  ASSERT_TRUE(writer);
  const int w = 640, h = 360;
  const int64_t bitRate = int64_t(w * h * 4.5);
  auto video = AssetWriterInput::makeVideo(videoSettings(GetParam().codec, w, h, bitRate));
  auto mono = AssetWriterInput::makeAudio(AudioOutputSettings::aac(1, 128000));
  auto stereo = AssetWriterInput::makeAudio(AudioOutputSettings::aac(2, 192000));
  for (auto& in : {video, mono, stereo}) {
    ASSERT_TRUE(writer->canAdd(*in));
    writer->add(in);
  }
  ASSERT_TRUE(writer->startWriting()) << writer->error()->description;
  writer->startSession(sessionStart());

  // The simulated display's picture: moving colour bars and a frame counter.
  auto pool = PixelBufferPool::create(w, h, PixelFormat::BGRA);
  std::thread pictures([&] {
    for (int k = 0; k < 150; ++k) {
      ASSERT_TRUE(waitUntilReady(*video)) << "frame " << k;
      auto px = pool->make();
      SimPattern::draw(*px, uint32_t(k), 7, false);
      MediaTime pts = sessionStart() + MediaTime(37, 100) + MediaTime(k, 30);
      ASSERT_TRUE(video->append(SampleBuffer::makeVideo(px, pts, MediaTime(1, 30))));
    }
  });
  std::thread monoFeed([&] { feedAudio(*mono, 1, 5.37, false); });
  std::thread stereoFeed([&] { feedAudio(*stereo, 2, 5.37, true); });
  pictures.join();
  monoFeed.join();
  stereoFeed.join();
  for (auto& in : {video, mono, stereo}) in->markAsFinished();
  ASSERT_TRUE(finishAndWait(*writer));
  ASSERT_EQ(writer->status(), AssetWriter::Status::Completed) << writer->error().value_or(PlatformError{}).description;

  QJsonObject info = probeJson(path);
  QJsonArray streams = info.value("streams").toArray();
  ASSERT_EQ(streams.size(), 3);
  QJsonObject v = streams[0].toObject();
  EXPECT_EQ(v.value("codec_name").toString(), GetParam().codecName);
  EXPECT_EQ(v.value("width").toInt(), w);
  EXPECT_EQ(v.value("height").toInt(), h);
  EXPECT_EQ(v.value("color_primaries").toString(), "bt709");
  EXPECT_EQ(v.value("color_transfer").toString(), "bt709");
  EXPECT_EQ(v.value("color_space").toString(), "bt709");
  EXPECT_EQ(v.value("nb_frames").toString().toInt(), 150);
  EXPECT_NEAR(v.value("bit_rate").toString().toDouble(), double(bitRate), 0.25 * double(bitRate));
  EXPECT_NEAR(v.value("start_time").toString().toDouble(), 0.37, 1e-6);
  // Every packet decodes cleanly, the first picture shows frame 0.
  const ToolRun decode = runTool("ffmpeg", {"-v", "error", "-i", path, "-f", "null", "-"});
  EXPECT_EQ(decode.exitCode, 0);
  EXPECT_TRUE(decode.err.isEmpty()) << decode.err.toStdString();
  QByteArray first = firstPictureYuv(path, w, h);
  ASSERT_FALSE(first.isEmpty());
  EXPECT_EQ(SimPattern::readCounter(reinterpret_cast<const uint8_t*>(first.constData()), w, h, w, PixelFormat::NV12), 0u);

  // Every picture sits on the 1/30 grid that starts at 0.37 s.
  ASSERT_EQ(v.value("time_base").toString(), "1/90000");
  std::vector<int64_t> times = packetTimes(path, 0);
  ASSERT_EQ(times.size(), 150u);
  for (size_t k = 0; k < times.size(); ++k) ASSERT_EQ(times[k], 33300 + 3000 * int64_t(k)) << "frame " << k;

  for (int i : {1, 2}) {
    QJsonObject a = streams[i].toObject();
    EXPECT_EQ(a.value("codec_name").toString(), "aac");
    EXPECT_EQ(a.value("sample_rate").toString(), "48000");
    EXPECT_EQ(a.value("channels").toInt(), i);
    EXPECT_NEAR(a.value("start_time").toString().toDouble(), 0.0, 1e-6);
    EXPECT_NEAR(a.value("duration").toString().toDouble(), 5.37, 0.03);
  }

  PlatformError err;
  auto media = MediaProbe::probe(path, &err);
  ASSERT_TRUE(media) << err.description;
  ASSERT_EQ(media->videoTracks.size(), 1u);
  const auto& pv = media->videoTracks[0];
  EXPECT_EQ(pv.naturalWidth, w);
  EXPECT_EQ(pv.naturalHeight, h);
  EXPECT_NEAR(pv.nominalFrameRate, 30.0, 1e-6);
  EXPECT_EQ(pv.minFrameDuration, MediaTime(1, 30));
  EXPECT_EQ(pv.timeRangeStart, MediaTime(37, 100));
  EXPECT_EQ(pv.timeRangeDuration, MediaTime(5, 1));
  EXPECT_NEAR(media->duration.seconds(), 5.37, 0.03);
  ASSERT_EQ(media->audioTracks.size(), 2u);
  EXPECT_EQ(media->audioTracks[0].sampleRate, 48000);
  EXPECT_EQ(media->audioTracks[0].channels, 1);
  EXPECT_EQ(media->audioTracks[1].channels, 2);
}

// With enough detail in the picture to need it, the encoder spends the
// requested average rate.
TEST_P(ScreenMovie, SpendsTheRequestedAverageBitRateOnADetailedPicture) {
  QTemporaryDir dir;
  const QString path = dir.filePath("detail.mov");
  auto writer = AssetWriter::create(path, FileType::QuickTimeMovie);
  const int w = 640, h = 360;
  const int64_t bitRate = int64_t(w * h * 4.5);
  auto video = AssetWriterInput::makeVideo(videoSettings(GetParam().codec, w, h, bitRate));
  writer->add(video);
  ASSERT_TRUE(writer->startWriting());
  writer->startSession(sessionStart());
  PatternSource src(w, h, PixelFormat::BGRA);
  feedVideo(*video, src, 120, MediaTime::zero(), 30);
  ASSERT_TRUE(finishAndWait(*writer));
  ASSERT_EQ(writer->status(), AssetWriter::Status::Completed);
  QJsonObject v = probeJson(path).value("streams").toArray()[0].toObject();
  EXPECT_NEAR(v.value("bit_rate").toString().toDouble(), double(bitRate), 0.25 * double(bitRate));
}

INSTANTIATE_TEST_SUITE_P(Codecs, ScreenMovie,
                         ::testing::Values(CodecCase{VideoCodec::H264, "h264"}, CodecCase{VideoCodec::HEVC, "hevc"}),
                         [](const auto& info) { return std::string(info.param.codecName); });

// ---- pixel formats, sizes and colour ----------------------------------------

struct PictureCase {
  const char* name;
  uint32_t pixelFormat;
  int srcW, srcH;      // frames as delivered
  int outW, outH;      // output settings
  int fileW, fileH;    // size in the file
  // One-colour frame and the BT.709 video-range values it must decode to.
  uint8_t c0, c1, c2;
  int y, u, v;
};

class PictureConversion : public ::testing::TestWithParam<PictureCase> {};

TEST_P(PictureConversion, EncodesTheRightColoursAtTheRightSize) {
  const auto& p = GetParam();
  QTemporaryDir dir;
  const QString path = dir.filePath("cam.mov");
  auto writer = AssetWriter::create(path, FileType::QuickTimeMovie);
  auto video = AssetWriterInput::makeVideo(videoSettings(VideoCodec::H264, p.outW, p.outH));
  writer->add(video);
  ASSERT_TRUE(writer->startWriting());
  writer->startSession(sessionStart());
  PatternSource src(p.srcW, p.srcH, p.pixelFormat);
  for (int k = 0; k < 6; ++k) {
    ASSERT_TRUE(waitUntilReady(*video));
    ASSERT_TRUE(video->append(SampleBuffer::makeVideo(src.solid(p.c0, p.c1, p.c2), sessionStart() + MediaTime(k, 30), MediaTime(1, 30))));
  }
  ASSERT_TRUE(finishAndWait(*writer));
  ASSERT_EQ(writer->status(), AssetWriter::Status::Completed) << writer->error().value_or(PlatformError{}).description;

  QJsonObject v = probeJson(path).value("streams").toArray()[0].toObject();
  EXPECT_EQ(v.value("width").toInt(), p.fileW);
  EXPECT_EQ(v.value("height").toInt(), p.fileH);
  QByteArray yuv = firstPictureYuv(path, p.fileW, p.fileH);
  ASSERT_FALSE(yuv.isEmpty());
  auto at = [&](int plane, int x, int y) {
    const int cw = p.fileW / 2;
    if (plane == 0) return int(uint8_t(yuv[y * p.fileW + x]));
    size_t base = size_t(p.fileW * p.fileH) + (plane == 2 ? size_t(cw * p.fileH / 2) : 0);
    return int(uint8_t(yuv[qsizetype(base + size_t(y / 2 * cw + x / 2))]));
  };
  const int cx = p.fileW / 2, cy = p.fileH / 2;
  EXPECT_NEAR(at(0, cx, cy), p.y, 3);
  EXPECT_NEAR(at(1, cx, cy), p.u, 3);
  EXPECT_NEAR(at(2, cx, cy), p.v, 3);
  if (p.srcW * p.outH != p.srcH * p.outW && std::abs(p.srcW - p.outW) > 2) {
    // A wider picture fitted into a square output: black bars above and below.
    EXPECT_NEAR(at(0, cx, 2), 16, 3);
    EXPECT_NEAR(at(1, cx, 2), 128, 3);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, PictureConversion,
    ::testing::Values(
        // Pure red in BGRA: Y 63, Cb 102, Cr 240 with the BT.709 matrix (BT.601 would give 81, 90, 240).
        PictureCase{"BgraRed", PixelFormat::BGRA, 320, 240, 320, 240, 320, 240, 0, 0, 255, 63, 102, 240},
        // A window of less than a pixel: 4.5 bits per pixel ask for 18 b/s.
        PictureCase{"BgraTwoByTwoAtEighteenBitsPerSecond", PixelFormat::BGRA, 2, 2, 2, 2, 2, 2, 0, 0, 255, 63, 102, 240},
        PictureCase{"BgraOddSizeRoundedUp", PixelFormat::BGRA, 321, 241, 321, 241, 322, 242, 255, 0, 0, 32, 240, 118},
        PictureCase{"Nv12PassedThrough", PixelFormat::NV12, 320, 240, 320, 240, 320, 240, 100, 60, 200, 100, 60, 200},
        PictureCase{"Nv12FullRangeToVideoRange", PixelFormat::NV12Full, 320, 240, 320, 240, 320, 240, 255, 128, 128, 235, 128, 128},
        PictureCase{"Nv12Rescaled", PixelFormat::NV12, 640, 360, 320, 180, 320, 180, 150, 90, 170, 150, 90, 170},
        PictureCase{"WidePictureFittedIntoSquare", PixelFormat::BGRA, 640, 360, 320, 320, 320, 320, 255, 255, 255, 235, 128, 128}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- tracks -----------------------------------------------------------------

TEST(MovieTracks, KeepTheOrderTheyWereAddedIn) {
  QTemporaryDir dir;
  const QString path = dir.filePath("order.mov");
  auto writer = AssetWriter::create(path, FileType::QuickTimeMovie);
  auto stereo = AssetWriterInput::makeAudio(AudioOutputSettings::aac(2, 192000));
  auto video = AssetWriterInput::makeVideo(videoSettings(VideoCodec::H264, 160, 90));
  auto mono = AssetWriterInput::makeAudio(AudioOutputSettings::aac(1, 128000));
  writer->add(stereo);
  writer->add(video);
  writer->add(mono);
  ASSERT_TRUE(writer->startWriting());
  writer->startSession(sessionStart());
  PatternSource src(160, 90, PixelFormat::BGRA);
  feedVideo(*video, src, 10, MediaTime::zero(), 30);
  feedAudio(*stereo, 2, 0.3, false);
  feedAudio(*mono, 1, 0.3, true);
  ASSERT_TRUE(finishAndWait(*writer));
  ASSERT_EQ(writer->status(), AssetWriter::Status::Completed);
  QJsonArray streams = probeJson(path).value("streams").toArray();
  ASSERT_EQ(streams.size(), 3);
  EXPECT_EQ(streams[0].toObject().value("channels").toInt(), 2);
  EXPECT_EQ(streams[1].toObject().value("codec_type").toString(), "video");
  EXPECT_EQ(streams[2].toObject().value("channels").toInt(), 1);
}

TEST(MovieTracks, AnInputWithoutSamplesStillFinishes) {
  QTemporaryDir dir;
  const QString path = dir.filePath("quiet.mov");
  auto writer = AssetWriter::create(path, FileType::QuickTimeMovie);
  auto video = AssetWriterInput::makeVideo(videoSettings(VideoCodec::H264, 160, 90));
  auto mono = AssetWriterInput::makeAudio(AudioOutputSettings::aac(1, 128000));
  writer->add(video);
  writer->add(mono);
  ASSERT_TRUE(writer->startWriting());
  writer->startSession(sessionStart());
  PatternSource src(160, 90, PixelFormat::BGRA);
  feedVideo(*video, src, 15, MediaTime::zero(), 30);
  ASSERT_TRUE(finishAndWait(*writer));
  EXPECT_EQ(writer->status(), AssetWriter::Status::Completed);
  // The container leaves the empty track out.
  QJsonArray streams = probeJson(path).value("streams").toArray();
  ASSERT_EQ(streams.size(), 1);
  EXPECT_EQ(streams[0].toObject().value("codec_type").toString(), "video");
  EXPECT_EQ(streams[0].toObject().value("nb_frames").toString().toInt(), 15);
}

TEST(MovieTracks, AMovieWithNoSamplesAtAllStillCompletes) {
  QTemporaryDir dir;
  auto writer = AssetWriter::create(dir.filePath("empty.mov"), FileType::QuickTimeMovie);
  writer->add(AssetWriterInput::makeVideo(videoSettings(VideoCodec::HEVC, 160, 90)));
  writer->add(AssetWriterInput::makeAudio(AudioOutputSettings::aac(2, 192000)));
  ASSERT_TRUE(writer->startWriting());
  writer->startSession(sessionStart());
  ASSERT_TRUE(finishAndWait(*writer));
  EXPECT_EQ(writer->status(), AssetWriter::Status::Completed);
  EXPECT_TRUE(QFile::exists(dir.filePath("empty.mov")));
}

// Audio keeps its place in the session: a late first buffer starts the track
// late, samples before the session start are cut off, and a hole in the
// buffer times is filled so later samples stay in step. (A late track opens
// with the AAC encoder's 1024 samples of priming just before its first sample;
// a track that starts with the session has them cut by the edit list.)
TEST(MovieTracks, AudioFollowsItsSampleTimes) {
  QTemporaryDir dir;
  const QString path = dir.filePath("late.mov");
  auto writer = AssetWriter::create(path, FileType::QuickTimeMovie);
  auto late = AssetWriterInput::makeAudio(AudioOutputSettings::aac(1, 128000));
  auto early = AssetWriterInput::makeAudio(AudioOutputSettings::aac(1, 128000));
  auto holey = AssetWriterInput::makeAudio(AudioOutputSettings::aac(1, 128000));
  writer->add(late);
  writer->add(early);
  writer->add(holey);
  ASSERT_TRUE(writer->startWriting());
  writer->startSession(sessionStart());
  feedAudio(*late, 1, 1.0, false, MediaTime(1, 2));
  feedAudio(*early, 1, 1.0, false, MediaTime(-1, 4));
  feedAudio(*holey, 1, 0.5, false);
  feedAudio(*holey, 1, 0.5, false, MediaTime(1, 1));
  ASSERT_TRUE(finishAndWait(*writer));
  ASSERT_EQ(writer->status(), AssetWriter::Status::Completed);
  QJsonArray streams = probeJson(path).value("streams").toArray();
  ASSERT_EQ(streams.size(), 3);
  const double priming = 1024.0 / 48000.0;
  EXPECT_NEAR(streams[0].toObject().value("start_time").toString().toDouble(), 0.5 - priming, 0.001);
  EXPECT_NEAR(streams[0].toObject().value("duration").toString().toDouble(), 1.0 + priming, 0.025);
  EXPECT_NEAR(streams[1].toObject().value("start_time").toString().toDouble(), 0.0, 0.001);
  EXPECT_NEAR(streams[1].toObject().value("duration").toString().toDouble(), 0.75, 0.025);
  EXPECT_NEAR(streams[2].toObject().value("duration").toString().toDouble(), 1.5, 0.025);
}

}  // namespace
}  // namespace trovix
