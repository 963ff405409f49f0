#include <gtest/gtest.h>

#include "ScreenRecorder/timeline/TakeFiles.h"

namespace trovix {
namespace {

struct TrackNameCase {
  const char* take;
  const char* file;
  const char* expected;
};

class TrackName : public ::testing::TestWithParam<TrackNameCase> {};

TEST_P(TrackName, FollowsTheNamingRules) {
  const TrackNameCase& c = GetParam();
  TakeFiles files;
  files.take = QString::fromUtf8(c.take);
  EXPECT_EQ(files.trackName(QStringLiteral("/takes/") + QString::fromUtf8(c.file)), QString::fromUtf8(c.expected))
      << c.file;
}

INSTANTIATE_TEST_SUITE_P(
    Names, TrackName,
    ::testing::Values(TrackNameCase{"demo", "demo_video.mov", "Screen"},
                      TrackNameCase{"demo", "demo_webcam.mov", "Webcam"},
                      TrackNameCase{"demo", "demo_webcam-2.mov", "Webcam 2"},
                      TrackNameCase{"demo", "demo_webcam-2-extra.mov", "Webcam 2"},
                      TrackNameCase{"demo", "demo_mic.wav", "Mic"},
                      TrackNameCase{"demo", "demo_mic-2.wav", "Mic 2"},
                      TrackNameCase{"demo", "demo_computer-audio.wav", "Computer audio"},
                      TrackNameCase{"demo", "demo_room--left.wav", "Room left"},
                      TrackNameCase{"demo", "demo_Guitar DI.wav", "Guitar DI"},
                      TrackNameCase{"demo", "demo_Webcam-2.mov", "Webcam 2"},
                      TrackNameCase{"demo", "demo_élan.wav", "Élan"},
                      // The take's characters are only counted, never compared.
                      TrackNameCase{"demo", "xxxxxvideo.mov", "Screen"},
                      TrackNameCase{"demo", "demo_.wav", ""},
                      TrackNameCase{"demo", "demo.wav", ""},
                      // User-visible characters: "e" + combining acute is one.
                      TrackNameCase{"cafe\xCC\x81", "cafe\xCC\x81_mic.wav", "Mic"},
                      TrackNameCase{"\xF0\x9F\x8E\xAC", "\xF0\x9F\x8E\xAC_video.mov", "Screen"},
                      TrackNameCase{"a.b", "a.b_video.mov", "Screen"}));

}  // namespace
}  // namespace trovix
