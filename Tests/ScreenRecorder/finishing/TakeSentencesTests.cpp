#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Platform/system/Log.h"
#include "ScreenRecorder/finishing/TakeSentences.h"

namespace trovix {
namespace {

TEST(NaturalListTest, JoinsWithCommasAndAFinalConjunction) {
  struct Case {
    std::vector<std::string> items;
    const char* conjunction;
    const char* expected;
  };
  const Case cases[] = {
      {{}, "or", ""},
      {{"a"}, "or", "a"},
      {{"a", "b"}, "and", "a and b"},
      {{"a", "b", "c"}, "and", "a, b and c"},
      {{"a", "b", "c", "d"}, "or", "a, b, c or d"},
  };
  for (const auto& c : cases) EXPECT_EQ(naturalList(c.items, c.conjunction), c.expected);
}

TEST(FrameLossRemedyTest, AdviceFollowsTheTake) {
  using Cam = FrameLossContext::Camera;
  struct Case {
    const char* name;
    FrameLossContext context;
    const char* expected;
  };
  const Case cases[] = {
      {"One4KCamera30fpsScreen", {{Cam{"Cam A", 3840, 2160}}, true, 1920, 1080, 30},
       "To keep every frame, switch Cam A to 1080p."},
      {"Two1080pCameras60fpsScreen",
       {{Cam{"Cam A", 1920, 1080}, Cam{"Cam B", 1920, 1080}}, true, 1920, 1080, 60},
       "To keep every frame, use fewer cameras or set the screen to 30 fps."},
      {"NothingToAdvise", {{}, true, 1920, 1080, 30}, ""},
      {"EverythingAtOnce",
       {{Cam{"Cam A", 3840, 2160}, Cam{"Cam B", 4096, 2160}, Cam{"Cam C", 1280, 720}}, true, 2560, 1440, 60},
       "To keep every frame, switch Cam A and Cam B to 1080p, capture a smaller part of the screen or set the "
       "screen to 30 fps."},
      {"ExactlyTwice1080pIsNotLarge", {{Cam{"Cam A", 2880, 1440}}, true, 1920, 1080, 30}, ""},
      {"ScreenJustAbove1080p", {{}, true, 1921, 1080, 30},
       "To keep every frame, capture a smaller part of the screen."},
      {"NoScreenInputNoScreenAdvice", {{}, false, 3840, 2160, 60}, ""},
      {"ScreenSizeUnknown", {{}, true, std::nullopt, std::nullopt, 31},
       "To keep every frame, set the screen to 30 fps."},
      {"CameraWithoutFrameIsNotLarge", {{Cam{"Cam A", 0, 9000}, Cam{"Cam B", 0, 0}}, false, {}, {}, 0},
       "To keep every frame, use fewer cameras."},
  };
  for (const auto& c : cases) EXPECT_EQ(frameLossRemedy(c.context), c.expected) << c.name;
}

TEST(TakeTimecodeTest, RoundsHalfAwayFromZeroAndNeverGoesNegative) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::pair<double, const char*> cases[] = {
      {2.5, "0:03"},     {-0.4, "0:00"},     {0.0, "0:00"},    {59.5, "1:00"}, {754.2, "12:34"},
      {3599.5, "1:00:00"}, {3725.0, "1:02:05"}, {nan, "0:00"}, {2.0, "0:02"}, {5.49, "0:05"},
  };
  for (const auto& [seconds, expected] : cases) EXPECT_EQ(takeTimecode(seconds), expected) << seconds;
}

TEST(StallSentenceTest, ListsStretchesAndTheStop) {
  struct Case {
    const char* name;
    PictureReport report;
    const char* expected;
  };
  const Case cases[] = {
      {"OneStretch", {"webcam (Cam A)", {{2.0, 5.0}}, std::nullopt}, "Webcam (Cam A) froze from 0:02 to 0:05."},
      {"ToTheEnd", {"webcam (Cam A)", {{12.2, 15.0}, {63.0, std::nullopt}}, 100.0},
       "Webcam (Cam A) froze from 0:12 to 0:15, and from 1:03 to the end of the recording, and stopped sending a "
       "picture at 1:40."},
      {"FiveStretches", {"Cam B", {{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}}, std::nullopt},
       "Cam B froze from 0:01 to 0:02, and from 0:03 to 0:04, and from 0:05 to 0:06, and 2 more times."},
      {"FourStretches", {"cam", {{1, 2}, {3, 4}, {5, 6}, {7, 8}}, std::nullopt},
       "Cam froze from 0:01 to 0:02, and from 0:03 to 0:04, and from 0:05 to 0:06, and 1 more times."},
      {"OnlyStopped", {"webcam (Cam A)", {}, 61.4}, "Webcam (Cam A) stopped sending a picture at 1:01."},
      {"UnicodeLabel", {"élan cam", {}, 1.0}, "Élan cam stopped sending a picture at 0:01."},
  };
  for (const auto& c : cases) EXPECT_EQ(stallSentence(c.report), c.expected) << c.name;
}

TEST(PictureReportTest, ReportsFrozenOrStoppedCamerasThatWroteFrames) {
  Log::clearMemory();
  RecordingCameraSnapshot camera;
  camera.label = "webcam (Cam A)";
  camera.frames = 0;
  camera.frozen = {{2.0, 5.0}};
  EXPECT_FALSE(pictureReport(camera)) << "a camera without frames is covered by the no-picture warning";

  camera.frames = 120;
  camera.frozen = {};
  EXPECT_FALSE(pictureReport(camera));

  camera.frozen = {{2.0, 5.0}, {7.25, std::nullopt}};
  auto report = pictureReport(camera);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->label, "webcam (Cam A)");
  EXPECT_EQ(report->frozen.size(), 2u);
  EXPECT_FALSE(report->stoppedAt);

  camera.frozen = {};
  camera.stoppedAt = 9.5;
  ASSERT_TRUE(pictureReport(camera));
  EXPECT_EQ(Log::memoryMessages("audio-health"),
            (std::vector<std::string>{"camera picture on webcam (Cam A): froze 2.00–5.00, 7.25–end · stopped at –",
                                      "camera picture on webcam (Cam A): froze  · stopped at 9.50"}));
}

TEST(WindowResizeNoteTest, OnlyAChangeOfMoreThanFourPoints) {
  const std::optional<WindowSize> start = WindowSize{800.5, 600.25};
  EXPECT_EQ(windowResizeNote(true, start, WindowSize{1024.75, 768.0}),
            "The window changed size during recording (800×600 → 1024×768). The video keeps the dimensions it started "
            "with, so the picture was scaled to fit.");
  EXPECT_FALSE(windowResizeNote(true, start, WindowSize{804.5, 596.25}));  // exactly 4 points
  EXPECT_TRUE(windowResizeNote(true, start, WindowSize{800.5, 596.0}));
  EXPECT_FALSE(windowResizeNote(false, start, WindowSize{1024, 768}));
  EXPECT_FALSE(windowResizeNote(true, std::nullopt, WindowSize{1024, 768}));
  EXPECT_FALSE(windowResizeNote(true, start, std::nullopt));
  EXPECT_FALSE(windowResizeNote(true, start, WindowSize{std::numeric_limits<double>::infinity(), 768}));
  EXPECT_FALSE(windowResizeNote(true, start, WindowSize{std::nan(""), 768}));
}

TEST(ScreenDropSummaryTest, CountsFirstLastEarlyAndTenSecondBuckets) {
  EXPECT_EQ(screenDropSummary({}, ""), "last take dropped no screen frames");
  EXPECT_EQ(screenDropSummary({}, "on a 60 fps grid, no copies: 0 left out"),
            "last take dropped no screen frames · on a 60 fps grid, no copies: 0 left out");
  EXPECT_EQ(screenDropSummary({0.5, 2.0, 12.3}, ""),
            "last take dropped 3 screen frames · first at 0.50s, last at 12.30s · 2 in the first 3s · 0–10s: 2, "
            "10–20s: 1");
  EXPECT_EQ(screenDropSummary({45.0, 3.0, 2.999, 41.5}, "on a 30 fps beat: 1 repeated, 0 left out, 2 skipped while "
                                                        "the writer was behind"),
            "last take dropped 4 screen frames · first at 3.00s, last at 45.00s · 1 in the first 3s · 0–10s: 2, "
            "40–50s: 2 · on a 30 fps beat: 1 repeated, 0 left out, 2 skipped while the writer was behind");
}

TEST(ScreenBeatSummaryTest, GridAboveThirtyBeatUpToThirty) {
  EXPECT_EQ(screenBeatSummary(60, 5, 3, 7), "on a 60 fps grid, no copies: 3 left out");
  EXPECT_EQ(screenBeatSummary(30, 0, 0, 0), "on a 30 fps beat: 0 repeated, 0 left out, 0 skipped while the writer was behind");
  EXPECT_EQ(screenBeatSummary(24, 12, 1, 1000), "on a 24 fps beat: 12 repeated, 1 left out, 1000 skipped while the writer was behind");
}

TEST(TakeNamesTest, TracksAndFailureEntries) {
  EXPECT_EQ(audioTrackName(AudioTrackRole::Microphone, true, "/t/s_mic.wav"), "microphone");
  EXPECT_EQ(audioTrackName(AudioTrackRole::SystemOrVirtualInput, true, "/t/s_sys.wav"), "computer audio");
  EXPECT_EQ(audioTrackName(AudioTrackRole::SystemOrVirtualInput, false, "/t/s_sys.wav"), "virtual input");
  EXPECT_EQ(audioTrackName(AudioTrackRole::ExtraInput, false, "/t/session 1_Guitar v1.5.wav"), "session 1_Guitar v1.5");
  EXPECT_EQ(finishFailureEntry("screen recording", std::string("The disk is full")),
            "screen recording (The disk is full)");
  EXPECT_EQ(finishFailureEntry("s_Guitar.wav", std::nullopt), "s_Guitar.wav (unknown error)");
}

TEST(TimelineFailureSentenceTest, NamesTheEditorAndLogsTheError) {
  Log::clearMemory();
  const std::pair<const char*, const char*> cases[] = {
      {"finalCut", "Final Cut"}, {"resolve", "Resolve"}, {"premiere", "Premiere"}};
  for (const auto& [editor, name] : cases) {
    EXPECT_EQ(timelineFailureSentence(editor, "Permission denied"),
              std::string("The timeline file for ") + name + " couldn't be saved (Permission denied). Every track was.");
  }
  EXPECT_EQ(Log::memoryMessages("audio-health"),
            std::vector<std::string>(3, "timeline file not written: Permission denied"));
}

}  // namespace
}  // namespace trovix
