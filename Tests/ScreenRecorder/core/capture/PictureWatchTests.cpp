#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "ScreenRecorder/core/capture/PictureWatch.h"

using namespace trovix;

namespace {

const MediaTime kStart = MediaTime::fromNanos(2'000'000'000'000);
MediaTime at(double t) { return kStart + MediaTime::fromSeconds(t, 1'000'000'000); }

Ref<PixelBuffer> picture(uint8_t value, int32_t w = 64, int32_t h = 36) {
  auto p = PixelBuffer::make(w, h, PixelFormat::NV12);
  std::memset(p->baseAddress(0), value, size_t(p->bytesPerRow(0)) * size_t(h));
  std::memset(p->baseAddress(1), 128, size_t(p->bytesPerRow(1)) * size_t(p->plane(1).height));
  return p;
}

Ref<SampleBuffer> frameAt(double t, Ref<PixelBuffer> pixels) {
  return SampleBuffer::makeVideo(std::move(pixels), at(t), MediaTime(1, 30));
}

using Stretch = PictureWatch::Stretch;

}  // namespace

TEST(PictureWatch, CollectsAndMergesStillStretches) {
  struct Case {
    const char* what;
    std::vector<double> changes;  // times at which the picture changes
    std::optional<double> lastFrame;
    double end;
    std::vector<Stretch> frozen;
    std::optional<double> stoppedAt;
  };
  auto every = [](double from, double to, std::vector<double> more = {}) {
    std::vector<double> v;
    for (double t = from; t <= to + 1e-9; t += 1) v.push_back(t);
    v.insert(v.end(), more.begin(), more.end());
    return v;
  };
  const Case cases[] = {
      {"first frame 3 s after the start", every(3, 8), 8, 8.5, {{0, 3.0}}, std::nullopt},
      {"still from 10 to 15", every(0, 10, {15, 16, 17}), 17, 17.5, {{10, 15.0}}, std::nullopt},
      {"still from 10 to 11.9 is too short", every(0, 10, {11.9, 12.9}), 12.9, 13, {}, std::nullopt},
      {"stretches 1 s apart merge", every(0, 10, {15, 16, 20, 21}), 21, 21.5, {{10, 20.0}}, std::nullopt},
      {"stretches 2 s apart stay apart", every(0, 10, {15, 16, 17, 20, 21}), 21, 21.5, {{10, 15.0}, {17, 20.0}},
       std::nullopt},
      {"stopped after a still picture", every(0, 40), 50, 60, {{40, 50.0}}, 50.0},
      {"still up to the end", every(0, 50), 59.5, 60, {{50, std::nullopt}}, std::nullopt},
      {"stopped right after a change", every(0, 49), 50, 60, {}, 50.0},
      {"no frame at all", {}, std::nullopt, 10, {{0, std::nullopt}}, std::nullopt},
  };
  for (const auto& c : cases) {
    PictureWatch watch;
    watch.begin(kStart);
    std::set<double> times(c.changes.begin(), c.changes.end());
    if (!c.changes.empty())
      for (double t = c.changes.front(); c.lastFrame && t <= *c.lastFrame + 1e-9; t += 0.5) times.insert(t);
    uint8_t value = 0;
    for (double t : times) {
      if (c.lastFrame && t > *c.lastFrame + 1e-9) break;
      if (std::count(c.changes.begin(), c.changes.end(), t)) ++value;
      watch.record(*frameAt(t, picture(value)));
    }
    auto report = watch.take(at(c.end));
    EXPECT_EQ(report.frozen, c.frozen) << c.what;
    EXPECT_EQ(report.stoppedAt, c.stoppedAt) << c.what;
    // A second take returns only what the first left: nothing.
    auto again = watch.take(at(c.end));
    EXPECT_TRUE(again.frozen.empty()) << c.what;
    EXPECT_FALSE(again.stoppedAt) << c.what;
  }
}

TEST(PictureWatch, StallTellsFrozenFromStopped) {
  using Stall = PictureWatch::Stall;
  struct Case {
    const char* what;
    std::vector<std::pair<double, uint8_t>> frames;
    double now;
    std::optional<Stall> stall;
  };
  const Case cases[] = {
      {"nothing yet", {}, 3.0, Stall{Stall::Kind::nothingYet, 0}},
      {"nothing yet but early", {}, 1.5, std::nullopt},
      {"changed recently", {{1.0, 1}, {4.0, 2}}, 5.0, std::nullopt},
      {"frozen", {{1.0, 1}, {2.0, 1}, {4.5, 1}}, 5.0, Stall{Stall::Kind::frozen, 1.0}},
      {"stopped", {{1.0, 1}, {2.5, 1}}, 5.0, Stall{Stall::Kind::stopped, 2.5}},
  };
  for (const auto& c : cases) {
    PictureWatch watch;
    EXPECT_FALSE(watch.stall(at(c.now))) << "idle watch";
    watch.begin(kStart);
    for (auto [t, v] : c.frames) watch.record(*frameAt(t, picture(v)));
    EXPECT_EQ(watch.stall(at(c.now)), c.stall) << c.what;
  }
}

TEST(PictureWatch, IgnoresFramesWithoutTimeOrWhileIdleAndCountsUnreadablePicturesAsChanges) {
  PictureWatch watch;
  watch.record(*frameAt(1, picture(1)));  // idle: ignored
  watch.begin(kStart);
  auto timeless = frameAt(0, picture(1));
  timeless->presentationTime = MediaTime::invalid();
  watch.record(*timeless);
  EXPECT_EQ(watch.stall(at(2.5))->kind, PictureWatch::Stall::Kind::nothingYet);

  // Frames without pixels have no fingerprint: each one is a change.
  for (double t = 0; t <= 10; t += 0.5) {
    auto f = frameAt(t, picture(7));
    f->pixelBuffer.reset();
    watch.record(*f);
  }
  EXPECT_FALSE(watch.stall(at(10.2)));
  auto report = watch.take(at(10.5));
  EXPECT_TRUE(report.frozen.empty());
}

TEST(PictureWatch, FingerprintSamplesOnlyTheLumaGrid) {
  auto base = picture(50, 1920, 1080);
  const auto fp = PictureWatch::fingerprint(*base);
  ASSERT_TRUE(fp);
  EXPECT_EQ(PictureWatch::fingerprint(*picture(50, 1920, 1080)), fp);

  // Rows 30, 90, …, 1050 and byte offsets 30, 90, …, 1890 are sampled.
  auto sampled = picture(50, 1920, 1080);
  sampled->baseAddress(0)[1050 * sampled->bytesPerRow(0) + 1890] = 51;
  EXPECT_NE(PictureWatch::fingerprint(*sampled), fp);
  auto between = picture(50, 1920, 1080);
  between->baseAddress(0)[31 * between->bytesPerRow(0) + 30] = 200;
  between->baseAddress(0)[30 * between->bytesPerRow(0) + 31] = 200;
  EXPECT_EQ(PictureWatch::fingerprint(*between), fp);
  // A colour change alone leaves the luma samples and so the fingerprint.
  auto recoloured = picture(50, 1920, 1080);
  std::memset(recoloured->baseAddress(1), 10, size_t(recoloured->bytesPerRow(1)) * 540);
  EXPECT_EQ(PictureWatch::fingerprint(*recoloured), fp);

  // FNV-1a over 576 equal bytes, computed independently.
  uint64_t h = 14695981039346656037ull;
  for (int i = 0; i < 576; ++i) h = (h ^ 50u) * 1099511628211ull;
  EXPECT_EQ(*fp, h);
}
