#include "ScreenRecorder/core/monitoring/StoppedTracks.h"

#include <gtest/gtest.h>

namespace trovix::testing {
namespace {

using Voice = StoppedTracks::Voice;

const QStringList kTake = {"the screen", "the microphone", "computer audio", "webcam (Camera A)", "take_extra"};

struct OthersCase {
  const char* label;
  QStringList stopped;  // in the order they stopped
  QStringList told;
  Voice voice;
  const char* others;  // nullptr: the sentence keeps its usual words
};

class StoppedTracksOthers : public ::testing::TestWithParam<OthersCase> {};

TEST_P(StoppedTracksOthers, NameWhatStoppedTooAndWhatStillRecords) {
  const auto& c = GetParam();
  StoppedTracks stopped;
  for (const auto& name : c.stopped) stopped.add({name});
  const auto others = stopped.others(c.told, kTake, c.voice);
  if (!c.others) {
    EXPECT_FALSE(others) << others->toStdString();
  } else {
    ASSERT_TRUE(others);
    EXPECT_EQ(others->toStdString(), c.others);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StoppedTracksOthers,
    ::testing::Values(
        OthersCase{"NothingStopped", {}, {"the microphone"}, Voice::stillRecording, nullptr},
        OthersCase{"OnlyTheToldOne", {"the microphone"}, {"the microphone"}, Voice::unaffected, nullptr},
        OthersCase{"AnotherStopped",
                   {"computer audio", "the microphone"},
                   {"the microphone"},
                   Voice::stillRecording,
                   "computer audio stopped too, and the screen, webcam (Camera A) and take_extra are still recording"},
        OthersCase{"AnotherStoppedUnaffected",
                   {"the microphone", "computer audio"},
                   {"computer audio"},
                   Voice::unaffected,
                   "the microphone has stopped too, and the screen, webcam (Camera A) and take_extra are unaffected"},
        OthersCase{"TwoOthersStopped",
                   {"take_extra", "the microphone", "computer audio"},
                   {"computer audio"},
                   Voice::unaffected,
                   "take_extra and the microphone have stopped too, and the screen and webcam (Camera A) are "
                   "unaffected"},
        OthersCase{"OneTrackLeft",
                   {"the microphone", "computer audio", "webcam (Camera A)", "take_extra"},
                   {"take_extra"},
                   Voice::stillRecording,
                   "the microphone, computer audio and webcam (Camera A) stopped too, and the screen is still "
                   "recording"},
        OthersCase{"NothingLeft",
                   {"the screen", "the microphone", "computer audio", "webcam (Camera A)", "take_extra"},
                   {"the microphone"},
                   Voice::unaffected,
                   "the screen, computer audio, webcam (Camera A) and take_extra have stopped too, and nothing else "
                   "is being recorded"},
        // A sentence telling of two tracks at once (one device in two roles)
        // names neither among the others.
        OthersCase{"ToldTwoAtOnce",
                   {"the microphone", "take_extra", "computer audio"},
                   {"the microphone", "take_extra"},
                   Voice::stillRecording,
                   "computer audio stopped too, and the screen and webcam (Camera A) are still recording"}),
    [](const ::testing::TestParamInfo<OthersCase>& info) { return std::string(info.param.label); });

TEST(StoppedTracks, KeepsEachTrackOnceWhereItFirstStoppedUntilTheNextTake) {
  StoppedTracks stopped;
  EXPECT_TRUE(stopped.empty());
  stopped.add({"computer audio"});
  stopped.add({"the microphone", "computer audio"});
  stopped.add({"the microphone"});
  EXPECT_EQ(stopped.names(), (QStringList{"computer audio", "the microphone"}));
  EXPECT_TRUE(stopped.contains("the microphone"));
  EXPECT_FALSE(stopped.contains("the screen"));
  stopped.clear();
  EXPECT_TRUE(stopped.empty());
  EXPECT_FALSE(stopped.others({"the microphone"}, kTake, Voice::stillRecording));
}

}  // namespace
}  // namespace trovix::testing
