#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ScreenRecorder/timeline/Media.h"
#include "ScreenRecorder/timeline/Rate.h"

namespace trovix::timeline {
namespace {

struct NearestCase {
  double fps;
  const char* suffix;
};

class RateNearest : public ::testing::TestWithParam<NearestCase> {};

TEST_P(RateNearest, PicksTheClosestRowAndTheEarlierOnATie) {
  EXPECT_EQ(Rate::nearest(GetParam().fps).suffix, QLatin1String(GetParam().suffix)) << GetParam().fps;
}

INSTANTIATE_TEST_SUITE_P(Table, RateNearest,
                         ::testing::Values(NearestCase{23.976, "2398"}, NearestCase{24.0, "24"},
                                           NearestCase{24.5, "24"},  // halfway: earlier row
                                           NearestCase{27.0, "25"}, NearestCase{29.97, "2997"},
                                           NearestCase{29.99, "30"}, NearestCase{30.0, "30"},
                                           NearestCase{54.0, "50"}, NearestCase{59.94, "5994"},
                                           NearestCase{240.0, "60"}, NearestCase{0.0, "2398"},
                                           NearestCase{std::numeric_limits<double>::quiet_NaN(), "2398"}));

TEST(RateTable, HoldsTheEightRowsInOrder) {
  const auto& t = Rate::standard();
  const int64_t nums[] = {24000, 24, 25, 30000, 30, 50, 60000, 60};
  const int64_t dens[] = {1001, 1, 1, 1001, 1, 1, 1001, 1};
  const char* suffixes[] = {"2398", "24", "25", "2997", "30", "50", "5994", "60"};
  for (std::size_t i = 0; i < t.size(); ++i) {
    EXPECT_EQ(t[i], (Rate{nums[i], dens[i], QLatin1String(suffixes[i])}));
  }
}

struct PictureRateCase {
  double nominal;
  MediaTime minFrame;
  const char* suffix;
};

class ProbeRateChoice : public ::testing::TestWithParam<PictureRateCase> {};

TEST_P(ProbeRateChoice, TrustsTheNominalRateOnlyNearATableRow) {
  const auto& c = GetParam();
  EXPECT_EQ(Media::pictureRate(c.nominal, c.minFrame).suffix, QLatin1String(c.suffix));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProbeRateChoice,
    ::testing::Values(PictureRateCase{29.97, MediaTime::invalid(), "2997"},
                      PictureRateCase{29.970029830932617, MediaTime(1001, 30000), "2997"},  // float-widened
                      PictureRateCase{30.0, MediaTime(1, 60), "30"},
                      PictureRateCase{0.0, MediaTime(1, 60), "60"},
                      PictureRateCase{0.0, MediaTime::invalid(), "2398"},
                      PictureRateCase{0.0, MediaTime::indefinite(), "2398"},
                      PictureRateCase{0.0, MediaTime(0, 600), "2398"},
                      PictureRateCase{43.0, MediaTime(1, 24), "24"},  // far from every row
                      PictureRateCase{27.0, MediaTime::invalid(), "25"},
                      PictureRateCase{23.95, MediaTime(1, 30), "2398"},  // within 0.2 %
                      PictureRateCase{23.9, MediaTime(1, 30), "30"}));

TEST(MediaFromProbe, WavFileHasSoundOnly) {
  ProbedMedia probed;
  probed.duration = MediaTime(48000 * 3, 48000);
  probed.audioTracks.push_back({44100.9, 1});
  const Media m = Media::fromProbe(QStringLiteral("/t/a.wav"), probed);
  EXPECT_EQ(m.url, QStringLiteral("/t/a.wav"));
  EXPECT_EQ(m.duration, MediaTime(3, 1));
  EXPECT_FALSE(m.rate);
  EXPECT_FALSE(m.pictureDuration);
  EXPECT_EQ(m.width, 0);
  EXPECT_EQ(m.height, 0);
  EXPECT_EQ(m.soundTracks, std::vector<int64_t>{1});
  EXPECT_EQ(m.sampleRate, 44100);
}

TEST(MediaFromProbe, MovieTakesFirstVideoTrackAndFirstReadableAudioRate) {
  ProbedMedia probed;
  probed.duration = MediaTime(600 * 10, 600);
  ProbedVideoTrack v;
  v.naturalWidth = 1440;
  v.naturalHeight = 900;
  v.nominalFrameRate = 0;
  v.minFrameDuration = MediaTime(1, 60);
  v.timeRangeStart = MediaTime(222, 600);
  v.timeRangeDuration = MediaTime(5400, 600);
  ProbedVideoTrack second = v;
  second.naturalWidth = 640;
  probed.videoTracks = {v, second};
  probed.audioTracks = {{0, 0}, {44100, 2}};  // the first track's format can't be read
  const Media m = Media::fromProbe(QStringLiteral("/t/a.mov"), probed);
  EXPECT_EQ(m.width, 1440);
  EXPECT_EQ(m.height, 900);
  ASSERT_TRUE(m.rate);
  EXPECT_EQ(*m.rate, (Rate{60, 1, QStringLiteral("60")}));
  ASSERT_TRUE(m.pictureDuration);
  EXPECT_EQ(*m.pictureDuration, MediaTime(5622, 600));
  EXPECT_EQ(m.soundTracks, (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(m.sampleRate, 48000);  // only ever the first track's rate
}

}  // namespace
}  // namespace trovix::timeline
