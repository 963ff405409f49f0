#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "ScreenRecorder/core/capture/AudioGain.h"
#include "ScreenRecorder/core/capture/ChannelExtraction.h"
#include "ScreenRecorder/core/capture/MonoFormatCache.h"

using namespace trovix;

namespace {

const MediaTime kPts = MediaTime::fromNanos(7'123'456'789);

// Interleaved float buffer whose sample (frame f, channel c) is c + f / 1000.
Ref<SampleBuffer> floatBuffer(int channels, int frames) {
  auto b = SampleBuffer::makeAudio(AudioFormat::float32(48000, uint32_t(channels)), frames, kPts);
  float* p = b->samples<float>();
  for (int f = 0; f < frames; ++f)
    for (int c = 0; c < channels; ++c) p[f * channels + c] = float(c) + float(f) / 1000.0f;
  return b;
}

Ref<SampleBuffer> int16Buffer(int channels, int frames) {
  auto b = SampleBuffer::makeAudio(AudioFormat::int16(48000, uint32_t(channels)), frames, kPts);
  int16_t* p = b->samples<int16_t>();
  for (int f = 0; f < frames; ++f)
    for (int c = 0; c < channels; ++c) p[f * channels + c] = int16_t(c * 1000 + f);
  return b;
}

Ref<SampleBuffer> withFormat(Ref<SampleBuffer> b, AudioFormat f) {
  b->format = FormatDescription::forAudio(f);
  return b;
}

Ref<SampleBuffer> filled(const std::vector<float>& samples) {
  auto b = SampleBuffer::makeAudio(AudioFormat::float32(48000, 1), int64_t(samples.size()), kPts);
  std::memcpy(b->data(), samples.data(), samples.size() * 4);
  return b;
}

Ref<SampleBuffer> filled16(const std::vector<int16_t>& samples) {
  auto b = SampleBuffer::makeAudio(AudioFormat::int16(48000, 1), int64_t(samples.size()), kPts);
  std::memcpy(b->data(), samples.data(), samples.size() * 2);
  return b;
}

}  // namespace

TEST(ChannelExtraction, RefusesWhatItCannotCopyFaithfully) {
  auto flags = [](uint32_t extra) { return uint32_t(AudioFormat::Float | AudioFormat::Packed) | extra; };
  struct Case {
    const char* why;
    int channel, total;
    Ref<SampleBuffer> buffer;
    double rate = 48000;
  };
  auto video = SampleBuffer::makeVideo(PixelBuffer::make(16, 16, PixelFormat::NV12), kPts, MediaTime(1, 30));
  const Case cases[] = {
      {"no channels", 0, 0, floatBuffer(2, 480)},
      {"negative channel", -1, 2, floatBuffer(2, 480)},
      {"channel past the end", 2, 2, floatBuffer(2, 480)},
      {"big-endian", 0, 2, withFormat(floatBuffer(2, 480), {48000, flags(1u << 1), 8, 2, 32})},
      {"non-interleaved", 0, 2, withFormat(floatBuffer(2, 480), {48000, flags(AudioFormat::NonInterleaved), 8, 2, 32})},
      {"24-bit integer", 0, 2, withFormat(floatBuffer(2, 480), {48000, AudioFormat::SignedInteger, 6, 2, 24})},
      {"32-bit integer", 0, 2, withFormat(floatBuffer(2, 480), {48000, AudioFormat::SignedInteger, 8, 2, 32})},
      {"64-bit float", 0, 2, withFormat(floatBuffer(2, 480), {48000, flags(0), 16, 2, 64})},
      // The buffer's own format disagrees with the caller's channel count.
      {"buffer has 2 channels, caller says 8", 1, 8, floatBuffer(2, 480)},
      {"buffer has 8 channels, caller says 2", 1, 2, floatBuffer(8, 480)},
      {"frame size disagrees", 0, 2, withFormat(floatBuffer(2, 480), {48000, flags(0), 12, 2, 32})},
      {"no whole frame", 0, 2, floatBuffer(2, 0)},
      {"video", 0, 1, video},
      {"rate not a number", 0, 2, floatBuffer(2, 480), NAN},
      {"rate zero", 0, 2, floatBuffer(2, 480), 0},
      {"rate beyond 32 bits", 0, 2, floatBuffer(2, 480), 3e9},
  };
  for (const auto& c : cases) {
    const int64_t before = refusedExtractionCount();
    EXPECT_FALSE(extractMonoChannel(c.channel, c.total, *c.buffer, c.rate)) << c.why;
    EXPECT_EQ(refusedExtractionCount(), before + 1) << c.why;
  }
}

TEST(ChannelExtraction, CopiesOneChannelWithTheInputsStartTime) {
  for (int total : {1, 2, 8, 32}) {
    auto in = floatBuffer(total, 480);
    const int channel = total - 1;
    auto out = extractMonoChannel(channel, total, *in, 48000);
    ASSERT_TRUE(out) << total;
    EXPECT_EQ(out->numSamples, 480);
    ASSERT_EQ(out->dataSize(), 480u * 4);
    EXPECT_EQ(out->presentationTime, kPts);
    EXPECT_EQ(out->duration, MediaTime(480, 48000));  // 1/48000 s a sample
    EXPECT_EQ(out->format.audio, AudioFormat::float32(48000, 1));
    EXPECT_EQ(out->format.audio.formatFlags, 9u);
    for (int f = 0; f < 480; ++f) ASSERT_EQ(out->samples<float>()[f], float(channel) + float(f) / 1000.0f) << f;
  }
}

TEST(ChannelExtraction, SixteenBitIgnoresATrailingPartialFrame) {
  auto in = int16Buffer(2, 1023);  // 1023 bytes of data once reinterpreted below
  auto odd = SampleBuffer::makeAudio(AudioFormat{48000, 0, 1, 1, 8}, 1023, kPts);
  std::memcpy(odd->data(), in->data(), 1023);
  odd->format = FormatDescription::forAudio(AudioFormat::int16(48000, 2));
  auto out = extractMonoChannel(1, 2, *odd, 44100);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->numSamples, 255);
  EXPECT_EQ(out->format.audio.formatFlags, 12u);
  EXPECT_EQ(out->format.audio.bitsPerChannel, 16u);
  EXPECT_EQ(out->duration, MediaTime(255, 44100));
  for (int f = 0; f < 255; ++f) ASSERT_EQ(out->samples<int16_t>()[f], 1000 + f);
}

TEST(ChannelExtraction, FormatsAreMadeOncePerRateAndKind) {
  auto& cache = MonoFormatCache::shared();
  const FormatDescription* a = cache.formatDescription(48000, true);
  EXPECT_EQ(a, cache.formatDescription(48000, true));
  EXPECT_NE(a, cache.formatDescription(48000, false));
  EXPECT_NE(a, cache.formatDescription(44100, true));
  EXPECT_EQ(cache.formatDescription(-1, true), nullptr);
  auto x = extractMonoChannel(0, 2, *floatBuffer(2, 10), 48000);
  auto y = extractMonoChannel(1, 2, *floatBuffer(2, 10), 48000);
  EXPECT_EQ(x->format.audio, a->audio);
  EXPECT_EQ(y->format.audio, a->audio);
}

TEST(AudioGain, LevelIsALinearMeterOverSixtyDecibels) {
  struct Case {
    double peak;
    float level;
  };
  const Case cases[] = {{1.0, 1.0f},         {2.0, 1.0f},   {0.5, 0.899657f}, {0.001, 0.0f},
                        {0.0005, 0.0f},      {0.0, 0.0f},   {-1.0, 0.0f},     {NAN, 0.0f},
                        {0.501187, 0.9f}};  // -6 dBFS
  for (const auto& c : cases) EXPECT_NEAR(levelFromPeak(c.peak), c.level, 1e-5) << c.peak;
}

TEST(AudioGain, ScalesFloatAndNeverBoostsPastTheCeiling) {
  struct Case {
    const char* what;
    float peak;
    double gainDB;
    double factor;  // expected multiplier of every sample
    double level;
  };
  const Case cases[] = {
      {"unity", 0.5f, 0, 1.0, 0.899657},
      {"cut -6 dB", 0.5f, -6, 0.501187, 0.799657},
      {"boost +12 dB limited at the ceiling", 0.5f, 12, 1.782, 0.983294},
      {"boost that would be a cut", 0.95f, 12, 1.0, 0.992575},
      {"quiet boost within the ceiling", 0.1f, 6, 1.995262, 0.766667},
  };
  for (const auto& c : cases) {
    std::vector<float> samples = {0.0f, c.peak / 2, -c.peak, c.peak / 4, 0.01f};
    auto b = filled(samples);
    auto r = applyGain(b, c.gainDB, 0.891);
    EXPECT_EQ(r.buffer, b) << c.what;  // in place
    EXPECT_NEAR(r.level, c.level, 1e-4) << c.what;
    for (size_t i = 0; i < samples.size(); ++i)
      EXPECT_NEAR(b->samples<float>()[i], samples[i] * c.factor, 1e-5) << c.what << " sample " << i;
  }
}

TEST(AudioGain, SixteenBitRoundsAndClampsAndHandlesTheMostNegativeSample) {
  auto full = filled16({-32768, 5, 100});
  auto r = applyGain(full, 6, 0.891);
  EXPECT_FLOAT_EQ(r.level, 1.0f);
  EXPECT_EQ(full->samples<int16_t>()[0], -32768);  // the limit is below 1: untouched
  EXPECT_EQ(full->samples<int16_t>()[2], 100);

  auto cut = filled16({1001, -1001, 3, -3, 0});
  r = applyGain(cut, -6, 0.891);
  const int16_t expected[] = {502, -502, 2, -2, 0};  // 1001 × 0.501187 = 501.69; 3 × 0.501 = 1.504
  for (int i = 0; i < 5; ++i) EXPECT_EQ(cut->samples<int16_t>()[i], expected[i]) << i;
  EXPECT_NEAR(r.level, levelFromPeak(1001.0 / 32767 * 0.501187), 1e-4);

  auto boost = filled16({16384, -8192});
  r = applyGain(boost, 12, 0.891);
  // Limited to 0.891 × 32767 / 16384 = 1.78194: 16384 → 29195.3 → 29195.
  EXPECT_EQ(boost->samples<int16_t>()[0], 29195);
  EXPECT_EQ(boost->samples<int16_t>()[1], -14598);
  EXPECT_NEAR(r.level, levelFromPeak(0.891), 1e-4);
}

TEST(AudioGain, LeavesSilenceAndUnreadableBuffersAlone) {
  auto silent = filled({0, 0, 0, 0});
  auto r = applyGain(silent, 12, 0.891);
  EXPECT_EQ(r.level, 0.0f);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(silent->samples<float>()[i], 0.0f);

  auto quiet = filled({0.0009f, -0.0005f});  // below -60 dBFS
  EXPECT_EQ(applyGain(quiet, 0, 0.891).level, 0.0f);

  // A 64-bit float buffer read as 32-bit floats would be scrambled: untouched.
  auto wide = filled({0.5f, 0.5f});
  wide->format.audio.bitsPerChannel = 64;
  r = applyGain(wide, -6, 0.891);
  EXPECT_EQ(r.level, 0.0f);
  EXPECT_EQ(wide->samples<float>()[0], 0.5f);

  auto empty = SampleBuffer::makeAudio(AudioFormat::float32(48000, 1), 0, kPts);
  EXPECT_EQ(applyGain(empty, 6, 0.891).level, 0.0f);
  EXPECT_EQ(applyGain(Ref<SampleBuffer>(), 6, 0.891).level, 0.0f);
}
