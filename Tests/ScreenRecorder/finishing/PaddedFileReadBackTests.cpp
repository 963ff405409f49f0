#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstdlib>
#include <future>
#include <unistd.h>

#include "Platform/writer/AssetWriter.h"
#include "ScreenRecorder/finishing/WavPadding.h"
#include "WavTestFiles.h"

namespace trovix {
namespace {

struct Decoded {
  bool ok = false;
  std::string codec;
  int sampleRate = 0;
  int channels = 0;
  std::vector<int32_t> samples;  // first channel, as 32-bit integers
};

// Reads a WAV file back the way an editor's importer would: through FFmpeg.
Decoded decode(const std::filesystem::path& path) {
  Decoded d;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return d;
  if (avformat_find_stream_info(format, nullptr) < 0 || format->nb_streams != 1) {
    avformat_close_input(&format);
    return d;
  }
  const AVCodecParameters* par = format->streams[0]->codecpar;
  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(ctx, par);
  avcodec_open2(ctx, codec, nullptr);
  d.codec = avcodec_get_name(par->codec_id);
  d.sampleRate = par->sample_rate;
  d.channels = par->ch_layout.nb_channels;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  auto drain = [&] {
    while (avcodec_receive_frame(ctx, frame) == 0) {
      const int32_t* s = reinterpret_cast<const int32_t*>(frame->extended_data[0]);
      const int stride = ctx->sample_fmt == AV_SAMPLE_FMT_S32 ? d.channels : 1;  // planar: plane 0
      for (int i = 0; i < frame->nb_samples; ++i) d.samples.push_back(s[i * stride]);
    }
  };
  while (av_read_frame(format, packet) >= 0) {
    avcodec_send_packet(ctx, packet);
    av_packet_unref(packet);
    drain();
  }
  avcodec_send_packet(ctx, nullptr);
  drain();
  d.ok = ctx->sample_fmt == AV_SAMPLE_FMT_S32 || ctx->sample_fmt == AV_SAMPLE_FMT_S32P;
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&ctx);
  avformat_close_input(&format);
  return d;
}

size_t firstLoudSample(const std::vector<int32_t>& s) {
  for (size_t i = 0; i < s.size(); ++i)
    if (std::abs(int64_t(s[i])) > (int64_t(1) << 28)) return i;
  return s.size();
}

TEST(PaddedFileReadBackTest, AFileFromFFmpegKeepsItsClickAfterTheSilence) {
  test::TempFolder folder;
  const auto path = folder.path() / "take_guitar.wav";
  // One second of near silence with a loud click at sample 24,000; FFmpeg's
  // WAV muxer also puts a LIST chunk in front of the data.
  const std::string command =
      "ffmpeg -v error -nostdin -f lavfi -i \"aevalsrc='if(eq(n,24000),0.9,0)':s=48000:d=1\" -ac 1 -c:a pcm_s24le '" +
      path.string() + "'";
  if (std::system(command.c_str()) != 0) GTEST_SKIP() << "ffmpeg is not available";

  Decoded before = decode(path);
  ASSERT_TRUE(before.ok);
  ASSERT_EQ(firstLoudSample(before.samples), 24000u);

  auto r = padWavFileWithLeadingSilence(path, 0.25);
  ASSERT_EQ(r.outcome, PaddingResult::Outcome::Padded) << r.reason;
  Decoded after = decode(path);
  ASSERT_TRUE(after.ok);
  EXPECT_EQ(after.codec, "pcm_s24le");
  EXPECT_EQ(after.sampleRate, 48000);
  EXPECT_EQ(after.channels, 1);
  EXPECT_EQ(after.samples.size(), before.samples.size() + 12000);
  EXPECT_EQ(firstLoudSample(after.samples), 24000u + 12000u);
  EXPECT_TRUE(std::equal(before.samples.begin(), before.samples.end(), after.samples.begin() + 12000));
}

TEST(PaddedFileReadBackTest, AnOddPadOnAFileWithAChunkAfterTheDataReadsBack) {
  test::TempFolder folder;
  const auto path = folder.path() / "take_mic.wav";
  test::WavSpec spec;
  spec.samples = test::Bytes(3 * 2001, 0);
  spec.samples[3 * 1000 + 2] = 0x70;  // a loud sample at frame 1000
  spec.after = {{"LIST", test::Bytes{'I', 'N', 'F', 'O', 'I', 'C', 'M', 'T', 1, 0, 0, 0, 'x', 0}}};
  test::writeFile(path, test::buildWav(spec));
  auto r = padWavFileWithLeadingSilence(path, 1009.0 / 48000);
  ASSERT_EQ(r.outcome, PaddingResult::Outcome::Padded) << r.reason;
  Decoded d = decode(path);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.samples.size(), 2001u + 1009u);
  EXPECT_EQ(firstLoudSample(d.samples), 1000u + 1009u);
}

// A track as the take's own WAV writer leaves it: silence with one click.
bool writeTrackWithClick(const std::filesystem::path& path, int channels, int64_t frames, int64_t clickFrame) {
  auto writer = AssetWriter::create(QString::fromStdString(path.string()), FileType::Wave);
  auto input = AssetWriterInput::makeAudio(AudioOutputSettings::pcm(channels, 24, false));
  if (!writer || !writer->canAdd(*input)) return false;
  writer->add(input);
  if (!writer->startWriting()) return false;
  const MediaTime start(1000, 1);
  writer->startSession(start);
  const AudioFormat format = AudioFormat::float32(48000, uint32_t(channels));
  for (int64_t at = 0; at < frames; at += 480) {
    auto buffer = SampleBuffer::makeAudio(format, 480, start + MediaTime(at, 48000));
    if (clickFrame >= at && clickFrame < at + 480) buffer->samples<float>()[(clickFrame - at) * channels] = 0.9f;
    for (int spins = 0; !input->isReadyForMoreMediaData(); ++spins) {
      if (spins > 20000) return false;
      usleep(100);
    }
    if (!input->append(buffer)) return false;
  }
  input->markAsFinished();
  std::promise<void> done;
  writer->finishWriting([&done] { done.set_value(); });
  done.get_future().wait();
  return writer->status() == AssetWriter::Status::Completed;
}

TEST(PaddedFileReadBackTest, TracksFromTheTakesWavWriterLineUpAfterPadding) {
  for (int channels : {1, 4}) {
    SCOPED_TRACE(channels);
    test::TempFolder folder;
    const auto path = folder.path() / "session_mic.wav";
    ASSERT_TRUE(writeTrackWithClick(path, channels, 48000, 6000));
    auto r = padWavFileWithLeadingSilence(path, 0.12);
    ASSERT_EQ(r.outcome, PaddingResult::Outcome::Padded) << r.reason;
    EXPECT_EQ(r.padBytes, 5760 * 3 * channels);
    Decoded d = decode(path);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.channels, channels);
    EXPECT_EQ(d.samples.size(), 48000u + 5760u);
    EXPECT_EQ(firstLoudSample(d.samples), 6000u + 5760u);
  }
}

}  // namespace
}  // namespace trovix
