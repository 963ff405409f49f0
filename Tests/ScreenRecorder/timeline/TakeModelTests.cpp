#include <gtest/gtest.h>

#include "TimelineTestSupport.h"

namespace trovix::timeline {
namespace {

using testing::makeMedia;
using testing::makeTake;
using testing::MediaSpec;

TakeFiles demoFiles() {
  TakeFiles f;
  f.take = QStringLiteral("demo");
  f.folder = QStringLiteral("/takes");
  f.screen = QStringLiteral("/takes/demo_video.mov");
  f.cameras = {QStringLiteral("/takes/demo_webcam.mov"), QStringLiteral("/takes/demo_webcam-2.mov")};
  f.sounds = {QStringLiteral("/takes/demo_mic.wav"), QStringLiteral("/takes/demo_computer-audio.wav")};
  return f;
}

TEST(TakeModel, NameOrderIsByteOrderOfFileNames) {
  const std::vector<QString> order = TimelineFile::nameOrder(demoFiles());
  const std::vector<QString> expected{"/takes/demo_computer-audio.wav", "/takes/demo_mic.wav", "/takes/demo_video.mov",
                                      "/takes/demo_webcam-2.mov", "/takes/demo_webcam.mov"};
  EXPECT_EQ(order, expected);

  TakeFiles f;
  f.sounds = {"/b/x_B.wav", "/a/x_a.wav", "/c/x_B.wav", "/a/x_\xC3\xA9.wav", "/a/x_e\xCC\x81.wav"};
  // Upper case before lower case; equal names keep their order; canonically
  // equal spellings are equal.
  const std::vector<QString> sorted{"/b/x_B.wav", "/c/x_B.wav", "/a/x_a.wav", "/a/x_\xC3\xA9.wav",
                                    "/a/x_e\xCC\x81.wav"};
  EXPECT_EQ(TimelineFile::nameOrder(f), sorted);
}

TEST(TakeModel, ClassifiesFilesAndPicksTheRate) {
  TakeFiles f = demoFiles();
  // The screen movie has no picture, the first camera did not probe.
  const Take take = makeTake(f, {
      makeMedia({"/takes/demo_video.mov", 5, std::nullopt, 0, 0, {1, 1}}),
      makeMedia({"/takes/demo_webcam-2.mov", 5, testing::rate25(), 1280, 720, {1}}),
      makeMedia({"/takes/demo_mic.wav", 5, std::nullopt, 0, 0, {1}}),
      makeMedia({"/takes/demo_computer-audio.wav", 5, testing::rate30(), 640, 480, {2}}),
  });
  EXPECT_FALSE(take.screen);
  ASSERT_EQ(take.cameras.size(), 1u);
  EXPECT_EQ(take.cameras[0].url, QStringLiteral("/takes/demo_webcam-2.mov"));
  ASSERT_EQ(take.sounds.size(), 2u);  // sounds are sounds even with a picture
  EXPECT_EQ(take.sounds[0].url, QStringLiteral("/takes/demo_mic.wav"));
  EXPECT_EQ(take.rate, testing::rate25());
  ASSERT_EQ(take.pictures().size(), 1u);
  EXPECT_EQ(take.order.size(), 4u);

  const Take soundsOnly = makeTake(f, {makeMedia({"/takes/demo_mic.wav", 5, std::nullopt, 0, 0, {1}})});
  EXPECT_EQ(soundsOnly.rate, testing::rate30());
  EXPECT_TRUE(soundsOnly.pictures().empty());
}

TEST(TakeModel, FramesTruncateAtTheTakeRate) {
  TakeFiles f = demoFiles();
  const Take take = makeTake(f, {makeMedia({"/takes/demo_video.mov", 30, testing::rate2997(), 1920, 1080, {}})});
  Media m = take.media.at("/takes/demo_video.mov");
  m.pictureDuration = MediaTime(900, 30);
  EXPECT_EQ(take.frames(m), 899);
  m.pictureDuration.reset();
  m.duration = MediaTime(12'500'000'000, MediaTime::kHostTimescale);
  EXPECT_EQ(take.frames(m), 374);
  // Host-clock times of long takes do not overflow.
  m.duration = MediaTime(int64_t(3600) * 5 * MediaTime::kHostTimescale, MediaTime::kHostTimescale);
  EXPECT_EQ(take.frames(m), 539460);
  m.duration = MediaTime::invalid();
  EXPECT_EQ(take.frames(m), 0);
}

TEST(TakeModel, MarkerFramesStayInsideTheLongestFile) {
  TakeFiles f = demoFiles();
  const Take take = makeTake(f, {makeMedia({"/takes/demo_video.mov", 4, testing::rate30(), 1920, 1080, {}}),
                                 makeMedia({"/takes/demo_mic.wav", 10, std::nullopt, 0, 0, {1}})});
  EXPECT_EQ(take.markerFrame(1.0), 30);
  EXPECT_EQ(take.markerFrame(2.5), 75);
  EXPECT_EQ(take.markerFrame(9.99), 299);
  EXPECT_EQ(take.markerFrame(60.0), 299);  // the sound file is the longest
  EXPECT_EQ(take.markerFrame(-3.0), 0);
  EXPECT_EQ(take.markerFrame(std::numeric_limits<double>::quiet_NaN()), 0);

  const Take empty = makeTake(f, {});
  EXPECT_EQ(empty.markerFrame(5.0), 0);
  const Take oneFrame = makeTake(f, {makeMedia({"/takes/demo_mic.wav", 1.0 / 30, std::nullopt, 0, 0, {1}})});
  EXPECT_EQ(oneFrame.markerFrame(5.0), 0);
}

struct LabelsCase {
  const char* name;
  std::vector<int64_t> tracks;
  bool isScreen;
  int soundFiles;
  std::optional<QString> cameraSound;
  QStringList expected;
};

class TakeLabels : public ::testing::TestWithParam<LabelsCase> {};

TEST_P(TakeLabels, NameEmbeddedSound) {
  const LabelsCase& c = GetParam();
  TakeFiles f;
  f.take = QStringLiteral("demo");
  f.screen = QStringLiteral("/t/demo_video.mov");
  f.cameras = {QStringLiteral("/t/demo_webcam.mov")};
  const QString soundNames[] = {"/t/demo_mic.wav", "/t/demo_computer-audio.wav", "/t/demo_Guitar-DI.wav"};
  std::vector<Media> media;
  for (int i = 0; i < c.soundFiles; ++i) {
    f.sounds.push_back(soundNames[i]);
    media.push_back(makeMedia({soundNames[i], 3, std::nullopt, 0, 0, {1}}));
  }
  f.cameraSound = c.cameraSound;
  const QString url = c.isScreen ? *f.screen : f.cameras[0];
  media.push_back(makeMedia({url, 3, testing::rate30(), 1920, 1080, c.tracks}));
  const Take take = makeTake(f, media);
  EXPECT_EQ(take.labels(take.media.at(url)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TakeLabels,
    ::testing::Values(
        LabelsCase{"screen matches sounds", {1, 1}, true, 2, std::nullopt, {"mic", "computer audio"}},
        LabelsCase{"screen keeps mixed case", {1, 1, 1}, true, 3, std::nullopt, {"mic", "computer audio", "Guitar DI"}},
        LabelsCase{"screen count differs", {1, 2}, true, 3, std::nullopt, {"sound 1", "sound 2"}},
        LabelsCase{"screen with one track and two sounds", {1}, true, 2, std::nullopt, {"sound 1"}},
        LabelsCase{"no tracks", {}, true, 0, std::nullopt, {}},
        LabelsCase{"camera without cameraSound", {1}, false, 2, std::nullopt, {"mic"}},
        LabelsCase{"camera with cameraSound", {2}, false, 2, QStringLiteral("/t/demo_mic-2.wav"), {"mic 2"}},
        LabelsCase{"camera with two tracks", {1, 1}, false, 2, std::nullopt, {"sound 1", "sound 2"}}),
    [](const auto& info) {
      std::string n = info.param.name;
      for (char& ch : n) if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

}  // namespace
}  // namespace trovix::timeline
