#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "RecordedFiles.h"
#include "ScreenRecorder/timeline/Media.h"

namespace trovix::timeline {
namespace {

struct RateCase {
  MediaTime frameDuration;
  const char* suffix;
};

class ProbeRecordedMovie : public ::testing::TestWithParam<RateCase> {};

TEST_P(ProbeRecordedMovie, FindsSizeRatePictureAndSound) {
  QTemporaryDir dir;
  const QString path = dir.filePath("t_video.mov");
  ASSERT_TRUE(testing::writeMovie(path, {160, 90, GetParam().frameDuration, 1.0, {1, 2}}));

  PlatformError error;
  const auto m = Media::probe(path, &error);
  ASSERT_TRUE(m) << error.description;
  EXPECT_EQ(m->url, path);
  EXPECT_EQ(m->width, 160);
  EXPECT_EQ(m->height, 90);
  ASSERT_TRUE(m->rate);
  EXPECT_EQ(m->rate->suffix, QLatin1String(GetParam().suffix));
  ASSERT_TRUE(m->pictureDuration);
  EXPECT_NEAR(m->pictureDuration->seconds(), 1.0, 2 * GetParam().frameDuration.seconds());
  EXPECT_NEAR(m->duration.seconds(), 1.0, 0.1);
  EXPECT_EQ(m->soundTracks, (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(m->sampleRate, 48000);
}

INSTANTIATE_TEST_SUITE_P(Rates, ProbeRecordedMovie,
                         ::testing::Values(RateCase{MediaTime(1001, 24000), "2398"},
                                           RateCase{MediaTime(1001, 30000), "2997"}, RateCase{MediaTime(1, 30), "30"},
                                           RateCase{MediaTime(1, 60), "60"}));

TEST(ProbeRecordedFiles, WavAndMovieWithoutPictureAreSoundsOnly) {
  QTemporaryDir dir;
  const QString wav = dir.filePath("t_mic.wav");
  const QString soundMovie = dir.filePath("t_video.mov");
  ASSERT_TRUE(testing::writeWav(wav, 1, 0.5));
  ASSERT_TRUE(testing::writeMovie(soundMovie, {160, 90, std::nullopt, 0.5, {2}}));

  const auto w = Media::probe(wav);
  ASSERT_TRUE(w);
  EXPECT_FALSE(w->rate);
  EXPECT_FALSE(w->pictureDuration);
  EXPECT_EQ(w->width, 0);
  EXPECT_EQ(w->height, 0);
  EXPECT_EQ(w->soundTracks, std::vector<int64_t>{1});
  EXPECT_EQ(w->sampleRate, 48000);
  EXPECT_NEAR(w->duration.seconds(), 0.5, 1e-3);

  const auto s = Media::probe(soundMovie);
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->rate);
  EXPECT_FALSE(s->pictureDuration);
  EXPECT_EQ(s->soundTracks, std::vector<int64_t>{2});
  EXPECT_NEAR(s->duration.seconds(), 0.5, 0.1);
}

TEST(ProbeRecordedFiles, UnreadableFilesGiveNothing) {
  QTemporaryDir dir;
  QFile junk(dir.filePath("t_junk.mov"));
  ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
  junk.write("this is not a movie");
  junk.close();
  EXPECT_FALSE(Media::probe(junk.fileName()));
  EXPECT_FALSE(Media::probe(dir.filePath("missing.wav")));
}

}  // namespace
}  // namespace trovix::timeline
