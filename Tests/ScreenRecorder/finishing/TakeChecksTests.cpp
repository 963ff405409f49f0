#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <limits>

#include "Platform/system/Log.h"
#include "ScreenRecorder/finishing/TakeChecks.h"

namespace trovix {
namespace {

MediaTime at(double seconds) { return MediaTime::fromSeconds(seconds, MediaTime::kHostTimescale); }

AudioTrackSnapshot track(AudioTrackRole role, const char* file, std::optional<double> first,
                         std::optional<double> last, bool signal = true) {
  AudioTrackSnapshot t;
  t.role = role;
  t.file = file;
  if (first) t.firstSamplePTS = at(*first);
  if (last) t.lastSamplePTS = at(*last);
  t.sawSignal = signal;
  return t;
}
AudioTrackSnapshot mic(std::optional<double> first, std::optional<double> last, bool signal = true) {
  return track(AudioTrackRole::Microphone, "/takes/s_mic.wav", first, last, signal);
}

// A take in which nothing went wrong: screen, microphone, webcam.
TakeSnapshot cleanTake() {
  TakeSnapshot t;
  t.audioTracks = {mic(100.3, 110.0)};
  t.webcamArmed = true;
  t.webcamFrames = 300;
  RecordingCameraSnapshot cam;
  cam.label = "webcam (Cam A)";
  cam.name = "Cam A";
  cam.frameWidth = 1920;
  cam.frameHeight = 1080;
  cam.frames = 300;
  cam.writeQueueSummary = "300 written, 0 dropped";
  t.recordingCameras = {cam};
  t.hasScreenInput = true;
  t.screenOutputWidth = 1920;
  t.screenOutputHeight = 1080;
  t.screenFrameRate = 30;
  t.screenEnd = at(110.0);
  t.takeFolder = "/takes";
  return t;
}

const VolumeQuery kUnknownVolume = [](const std::filesystem::path&) { return std::optional<bool>(); };

TakeOutcome outcomeOf(const TakeSnapshot& take, const TakeEnd& end = {}, const VolumeQuery& volume = kUnknownVolume) {
  return composeTakeOutcome(gatherTakeFindings(take), end, volume);
}

TEST(TakeChecksTest, ACleanTakeIsSavedAndLeavesLastErrorAlone) {
  auto o = outcomeOf(cleanTake());
  EXPECT_EQ(o.statusMessage, "Saved");
  EXPECT_FALSE(o.lastError);
  EXPECT_TRUE(o.warnings.empty());
}

// Each finding alone, and the exact sentence it gives.
struct Golden {
  const char* name;
  std::function<void(TakeSnapshot&)> change;
  const char* sentence;  // nullptr: no warning
};

class TakeWarningGoldenTest : public testing::TestWithParam<Golden> {};

TEST_P(TakeWarningGoldenTest, GivesTheSentence) {
  TakeSnapshot take = cleanTake();
  GetParam().change(take);
  auto o = outcomeOf(take);
  if (!GetParam().sentence) {
    EXPECT_EQ(o.statusMessage, "Saved");
    EXPECT_TRUE(o.warnings.empty()) << o.warnings.front();
    return;
  }
  EXPECT_EQ(o.statusMessage, "Saved with warnings");
  ASSERT_EQ(o.warnings.size(), 1u);
  EXPECT_EQ(o.warnings[0], GetParam().sentence);
  EXPECT_EQ(o.lastError, GetParam().sentence);
}

const Golden kGolden[] = {
    {"MicDeliveredNothing", [](TakeSnapshot& t) { t.audioTracks = {mic(std::nullopt, std::nullopt)}; },
     "No audio was captured for: microphone. That file is empty — check the device is connected and running."},
    {"UnarmedMicIsNotJudged",
     [](TakeSnapshot& t) {
       t.audioTracks = {mic(std::nullopt, std::nullopt)};
       t.audioTracks[0].armed = false;
     },
     nullptr},
    {"SeveralWithoutAudio",
     [](TakeSnapshot& t) {
       t.audioTracks = {mic(std::nullopt, std::nullopt),
                        track(AudioTrackRole::SystemOrVirtualInput, "/takes/s_sys.wav", std::nullopt, std::nullopt),
                        track(AudioTrackRole::ExtraInput, "/takes/s_Guitar.wav", std::nullopt, std::nullopt)};
     },
     "No audio was captured for: microphone, virtual input, s_Guitar. That file is empty — check the device is "
     "connected and running."},
    {"ExtraInputWhoseDeviceWasNotConnected", [](TakeSnapshot& t) { t.unconnectedInputs = {{"Guitar/Bass", 2}}; },
     "The extra input \u201CGuitar/Bass\u201D was not recorded because its device was not connected."},
    {"SeveralExtraInputsWhoseDevicesWereNotConnected",
     [](TakeSnapshot& t) { t.unconnectedInputs = {{"Guitar", 1}, {"", 3}, {"Keys", 2}}; },
     "The extra inputs \u201CGuitar\u201D, on channel 3 (no name) and \u201CKeys\u201D were not recorded because "
     "their devices were not connected."},
    {"MutedMicIsSilenceNotMissing", [](TakeSnapshot& t) { t.audioTracks = {mic(100.3, 110.0, false)}; },
     "Recorded silence on: microphone. Those files are the right length but every sample is zero — if that wasn't "
     "intended, check the source is playing and that Trovix is routing it."},
    {"SilentComputerAudioAndExtraInput",
     [](TakeSnapshot& t) {
       t.captureSystemAudioForDaw = true;
       t.audioTracks = {mic(100.3, 110.0),
                        track(AudioTrackRole::SystemOrVirtualInput, "/takes/s_sys.wav", 100.3, 110.0, false),
                        track(AudioTrackRole::ExtraInput, "/takes/s_Bass.wav", 100.3, 110.0, false)};
     },
     "Recorded silence on: computer audio, s_Bass. Those files are the right length but every sample is zero — if "
     "that wasn't intended, check the source is playing and that Trovix is routing it."},
    {"MicLostAudioInOneGap",
     [](TakeSnapshot& t) {
       t.audioTracks[0].lostAudioGaps = 1;
       t.audioTracks[0].lostAudioSeconds = 0.3004;
     },
     "Audio was lost on: microphone (0.30s in 1 gap). The input delivered nothing for that long, so those moments "
     "are silent in the files and everything after them stays in time — check the device's connection, and that "
     "the computer isn't overloaded."},
    {"ComputerAudioAndExtraInputLostAudio",
     [](TakeSnapshot& t) {
       t.captureSystemAudioForDaw = true;
       t.audioTracks = {mic(100.3, 110.0), track(AudioTrackRole::SystemOrVirtualInput, "/takes/s_sys.wav", 100.3, 110.0),
                        track(AudioTrackRole::ExtraInput, "/takes/s_Bass.wav", 100.3, 110.0)};
       t.audioTracks[1].lostAudioGaps = 3;
       t.audioTracks[1].lostAudioSeconds = 0.155;
       t.audioTracks[2].lostAudioGaps = 2;
       t.audioTracks[2].lostAudioSeconds = 12.4;
     },
     "Audio was lost on: computer audio (0.15s in 3 gaps), s_Bass (12s in 2 gaps). The input delivered nothing for "
     "that long, so those moments are silent in the files and everything after them stays in time — check the "
     "device's connection, and that the computer isn't overloaded."},
    {"UnarmedTrackThatLostAudioIsNotJudged",
     [](TakeSnapshot& t) {
       t.audioTracks[0].armed = false;
       t.audioTracks[0].lostAudioGaps = 1;
       t.audioTracks[0].lostAudioSeconds = 0.2;
     },
     nullptr},
    {"TrackExactlyOneSecondShort", [](TakeSnapshot& t) { t.audioTracks = {mic(100.3, 109.0)}; }, nullptr},
    {"TrackOnePointOhOneSecondsShort", [](TakeSnapshot& t) { t.audioTracks = {mic(100.3, 108.99)}; },
     "Recording stopped early on: microphone (1s short). Those tracks end before the rest of the recording, so audio "
     "is missing from the end — the recording is incomplete and worth doing again."},
    {"TrackThreeSecondsShortAgainstAnotherTrack",
     [](TakeSnapshot& t) {
       t.screenEnd.reset();
       t.audioTracks = {mic(100.3, 107.0), track(AudioTrackRole::ExtraInput, "/takes/s_Keys.wav", 100.3, 110.0)};
     },
     "Recording stopped early on: microphone (3s short). Those tracks end before the rest of the recording, so audio "
     "is missing from the end — the recording is incomplete and worth doing again."},
    {"ShortfallIsWrittenWithPrintfRounding",
     [](TakeSnapshot& t) {
       t.audioTracks = {mic(100.3, 107.4),
                        track(AudioTrackRole::ExtraInput, "/takes/s_Keys.wav", 100.3, 108.6)};
     },
     "Recording stopped early on: microphone (3s short), s_Keys (1s short). Those tracks end before the rest of the "
     "recording, so audio is missing from the end — the recording is incomplete and worth doing again."},
    {"ScreenOnlyTakeHasNoEarlyEnd",
     [](TakeSnapshot& t) {
       t.audioTracks.clear();
       t.screenEnd = at(500.0);
     },
     nullptr},
    {"WebcamWithoutPicture",
     [](TakeSnapshot& t) {
       t.webcamFrames = 0;
       t.recordingCameras[0].frames = 0;
     },
     "No video was captured from the webcam — that file has no picture in it. The camera was listed and armed but "
     "sent nothing, check it is switched on and in a mode that sends video, then open the preview to confirm you can "
     "see yourself before recording."},
    {"ExtraCamerasWithoutPicture",
     [](TakeSnapshot& t) { t.extraCameras = {{"Cam B", 0, 0}, {"Cam C", 10, 0}, {"Cam D", 0, 0}}; },
     "No video was captured from Cam B, Cam D — those files have no picture in them. Check each camera is switched on "
     "and in a mode that sends video, and that its preview shows a picture before recording."},
    {"FrozenCamera", [](TakeSnapshot& t) { t.recordingCameras[0].frozen = {{2.0, 5.0}}; },
     "Webcam (Cam A) froze from 0:02 to 0:05. If that's a camera, it may have switched off, lost its signal or come "
     "unplugged."},
    {"FrozenFiveTimesAndStopped",
     [](TakeSnapshot& t) {
       t.recordingCameras[0].frozen = {{2.0, 5.0}, {8, 9}, {10, 12}, {20, 21}, {30, std::nullopt}};
       t.recordingCameras[0].stoppedAt = 40.0;
     },
     "Webcam (Cam A) froze from 0:02 to 0:05, and from 0:08 to 0:09, and from 0:10 to 0:12, and 2 more times, and "
     "stopped sending a picture at 0:40. If that's a camera, it may have switched off, lost its signal or come "
     "unplugged."},
    {"TwoPictureReports",
     [](TakeSnapshot& t) {
       RecordingCameraSnapshot b;
       b.label = "Cam B";
       b.name = "Cam B";
       b.frames = 5;
       b.stoppedAt = 3.0;
       t.recordingCameras[0].frozen = {{2.0, 5.0}};
       t.recordingCameras.push_back(b);
     },
     "Webcam (Cam A) froze from 0:02 to 0:05. Cam B stopped sending a picture at 0:03. If those are cameras, they may "
     "have switched off, lost their signal or come unplugged."},
    {"WindowChangedSize",
     [](TakeSnapshot& t) {
       t.wasWindowCapture = true;
       t.recordingWindowSize = WindowSize{1280, 720};
       t.currentWindowSize = WindowSize{1440.5, 900.9};
     },
     "The window changed size during recording (1280×720 → 1440×900). The video keeps the dimensions it started with, "
     "so the picture was scaled to fit."},
    {"OneAudioBufferDropped", [](TakeSnapshot& t) { t.audioTracks[0].droppedBufferCount = 1; },
     "1 audio buffer was dropped because a writer couldn't keep up — those tracks may drift slightly against the "
     "video."},
    {"AudioBuffersDroppedAcrossTracks",
     [](TakeSnapshot& t) {
       t.audioTracks[0].droppedBufferCount = 1;
       t.audioTracks.push_back(track(AudioTrackRole::ExtraInput, "/takes/s_Keys.wav", 100.3, 110.0));
       t.audioTracks[1].droppedBufferCount = 1;
     },
     "2 audio buffers were dropped because a writer couldn't keep up — those tracks may drift slightly against the "
     "video."},
    {"OneScreenFrame", [](TakeSnapshot& t) { t.screenDrops = 1; },
     "1 screen frame was dropped because the encoder couldn't keep up — the video is complete but momentarily less "
     "smooth."},
    {"ThreeScreenFrames", [](TakeSnapshot& t) { t.screenDrops = 3; },
     "3 screen frames were dropped because the encoder couldn't keep up — the video is complete but momentarily less "
     "smooth."},
    {"OneScreenOneWebcam",
     [](TakeSnapshot& t) {
       t.screenDrops = 1;
       t.webcamDrops = 1;
     },
     "1 screen and 1 webcam frames were dropped because the encoder couldn't keep up — the video is complete but "
     "momentarily less smooth."},
    {"ThreeScreenTwoCamera",
     [](TakeSnapshot& t) {
       t.screenDrops = 3;
       t.webcamDrops = 1;
       t.extraCameras = {{"Cam B", 10, 1}};
     },
     "3 screen and 2 webcam frames were dropped because the encoder couldn't keep up — the video is complete but "
     "momentarily less smooth."},
    {"OneFrameFromAnExtraCameraOnly", [](TakeSnapshot& t) { t.extraCameras = {{"Cam B", 10, 1}}; },
     "1 webcam frame was dropped because the encoder couldn't keep up — the video is complete but momentarily less "
     "smooth."},
    {"TwoCameraFramesWithRemedy",
     [](TakeSnapshot& t) {
       t.webcamDrops = 2;
       t.screenFrameRate = 60;
       t.recordingCameras[0].frameWidth = 3840;
       t.recordingCameras[0].frameHeight = 2160;
     },
     "2 webcam frames were dropped because the encoder couldn't keep up — the video is complete but momentarily less "
     "smooth. To keep every frame, switch Cam A to 1080p or set the screen to 30 fps."},
};

INSTANTIATE_TEST_SUITE_P(Findings, TakeWarningGoldenTest, testing::ValuesIn(kGolden),
                         [](const testing::TestParamInfo<Golden>& info) { return info.param.name; });

TEST(TakeChecksTest, TheExternalDriveClauseAsksAboutTheTakesOwnFolder) {
  TakeSnapshot take = cleanTake();
  take.takeFolder = "/media/usb-stick/Trovix/take 7";
  take.screenDrops = 2;
  const TakeFindings findings = gatherTakeFindings(take);
  struct Case {
    std::optional<bool> internal;
    bool clause;
  };
  for (const Case& c : {Case{false, true}, Case{true, false}, Case{std::nullopt, false}}) {
    std::vector<std::filesystem::path> asked;
    auto o = composeTakeOutcome(findings, {}, [&](const std::filesystem::path& folder) {
      asked.push_back(folder);
      return c.internal;
    });
    EXPECT_EQ(asked, std::vector<std::filesystem::path>{"/media/usb-stick/Trovix/take 7"});
    const std::string expected =
        std::string("2 screen frames were dropped because the encoder couldn't keep up — the video is complete but "
                    "momentarily less smooth.") +
        (c.clause ? " This recording went to an external drive, so the internal disk may help too." : "");
    EXPECT_EQ(o.lastError, expected);
  }
  // No frame dropped: the folder is not looked at.
  bool asked = false;
  composeTakeOutcome(gatherTakeFindings(cleanTake()), {}, [&](const std::filesystem::path&) {
    asked = true;
    return std::optional<bool>(false);
  });
  EXPECT_FALSE(asked);
}

TEST(TakeChecksTest, SaturatedCountersStillGiveTheWarning) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  TakeSnapshot t = cleanTake();
  t.screenDrops = kMax;
  t.webcamDrops = 1;
  t.extraCameras = {{"Cam B", 10, kMax}};
  t.audioTracks[0].droppedBufferCount = kMax;
  t.audioTracks.push_back(track(AudioTrackRole::ExtraInput, "/takes/s_Keys.wav", 100.3, 110.0));
  t.audioTracks[1].droppedBufferCount = 5;
  auto o = outcomeOf(t);
  ASSERT_EQ(o.warnings.size(), 2u);
  EXPECT_EQ(o.warnings[0].rfind("9223372036854775807 audio buffers were dropped", 0), 0u) << o.warnings[0];
  EXPECT_EQ(o.warnings[1].rfind("9223372036854775807 screen and 9223372036854775807 webcam frames were dropped", 0), 0u)
      << o.warnings[1];
}

TEST(TakeChecksTest, RemedyAndExternalDriveTogether) {
  EXPECT_EQ(frameDropSentence(0, 3, "To keep every frame, use fewer cameras.", true),
            "3 webcam frames were dropped because the encoder couldn't keep up — the video is complete but "
            "momentarily less smooth. To keep every frame, use fewer cameras. This recording went to an external "
            "drive, so the internal disk may help too.");
}

TEST(TakeChecksTest, WarningsComeInTheirFixedOrderJoinedBySpaces) {
  TakeSnapshot t = cleanTake();
  t.audioTracks = {mic(std::nullopt, std::nullopt),
                   track(AudioTrackRole::SystemOrVirtualInput, "/takes/s_sys.wav", 100.3, 105.0, false),
                   track(AudioTrackRole::ExtraInput, "/takes/s_Keys.wav", 100.3, 110.0)};
  t.audioTracks[2].droppedBufferCount = 4;
  t.audioTracks[2].lostAudioGaps = 1;
  t.audioTracks[2].lostAudioSeconds = 0.25;
  t.webcamFrames = 0;
  t.extraCameras = {{"Cam B", 0, 0}};
  t.recordingCameras[0].frozen = {{1, 2}};
  t.wasWindowCapture = true;
  t.recordingWindowSize = WindowSize{100, 100};
  t.currentWindowSize = WindowSize{200, 200};
  t.screenDrops = 1;
  TakeEnd end;
  end.timelineSentence = "The timeline file for Resolve couldn't be saved (x). Every track was.";
  end.paddingFailures = {{"s_Keys", 0.25, "couldn't write the padded copy: No space left on device"}};
  auto o = composeTakeOutcome(gatherTakeFindings(t), end, kUnknownVolume);
  const std::vector<std::string> openings = {
      "No audio was captured for: microphone.",
      "No video was captured from the webcam —",
      "No video was captured from Cam B —",
      "Webcam (Cam A) froze from 0:01 to 0:02.",
      "The window changed size during recording (100×100 → 200×200).",
      "The s_Keys track couldn't be lined up",
      "The timeline file for Resolve",
      "Recording stopped early on: virtual input (5s short).",
      "Recorded silence on: virtual input.",
      "Audio was lost on: s_Keys (0.25s in 1 gap).",
      "4 audio buffers were dropped",
      "1 screen frame was dropped",
  };
  ASSERT_EQ(o.warnings.size(), openings.size());
  std::string joined;
  for (size_t i = 0; i < openings.size(); ++i) {
    EXPECT_EQ(o.warnings[i].rfind(openings[i], 0), 0u) << o.warnings[i];
    joined += (i ? " " : "") + o.warnings[i];
  }
  EXPECT_EQ(o.lastError, joined);
  EXPECT_EQ(o.statusMessage, "Saved with warnings");
}

TEST(TakeChecksTest, HiddenWarningsGoToTheLogAndTheTakeIsSaved) {
  Log::clearMemory();
  TakeSnapshot t = cleanTake();
  t.screenDrops = 1;
  t.audioTracks = {mic(std::nullopt, std::nullopt)};
  TakeEnd end;
  end.hideTakeWarnings = true;
  end.timelineSentence = "The timeline file for Premiere couldn't be saved (gone). Every track was.";
  auto o = composeTakeOutcome(gatherTakeFindings(t), end, kUnknownVolume);
  EXPECT_EQ(o.statusMessage, "Saved");
  EXPECT_FALSE(o.lastError);
  ASSERT_EQ(o.warnings.size(), 3u);
  EXPECT_EQ(Log::memoryMessages("audio-health"),
            std::vector<std::string>{"take warnings hidden from the window: " + o.warnings[0] + " " + o.warnings[1] +
                                     " " + o.warnings[2]});
}

TEST(TakeChecksTest, AWriterFailureWinsOverEveryWarning) {
  TakeSnapshot t = cleanTake();
  t.screenDrops = 4;
  t.audioTracks = {mic(std::nullopt, std::nullopt)};
  TakeEnd end;
  end.failures = {finishFailureEntry("screen recording", std::string("No space left on device")),
                  finishFailureEntry("s_Guitar.wav", std::nullopt)};
  end.hideTakeWarnings = true;
  auto o = composeTakeOutcome(gatherTakeFindings(t), end, kUnknownVolume);
  EXPECT_EQ(o.statusMessage, "Save failed");
  EXPECT_EQ(o.lastError,
            "Some tracks failed to save: screen recording (No space left on device); s_Guitar.wav (unknown error)");
  EXPECT_TRUE(o.warnings.empty());
  EXPECT_FALSE(mayWriteTimeline(end.failures, {}));
}

// Only a readable regular file at its path counts as in place: a file that is
// gone, a folder, a file under a path that is a file now, a dangling link.
TEST(TakeChecksTest, OnlyReadableFilesAtTheirPathsAreInPlace) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  auto make = [&](const QString& name) {
    QFile f(dir.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("data");
    return std::filesystem::path(dir.filePath(name).toStdString());
  };
  const auto there = make("take_video.mov");
  const auto empty = std::filesystem::path(dir.filePath("take_mic.wav").toStdString());
  QFile(dir.filePath("take_mic.wav")).open(QIODevice::WriteOnly);  // empty, but there
  const auto gone = std::filesystem::path(dir.filePath("take_gone.wav").toStdString());
  ASSERT_TRUE(QDir(dir.path()).mkdir("take_folder.wav"));
  const auto folder = std::filesystem::path(dir.filePath("take_folder.wav").toStdString());
  const auto under = std::filesystem::path(dir.filePath("take_video.mov/take_webcam.mov").toStdString());
  ASSERT_TRUE(QFile::link(dir.filePath("nowhere"), dir.filePath("take_link.wav")));
  const auto dangling = std::filesystem::path(dir.filePath("take_link.wav").toStdString());
  EXPECT_EQ(filesNotInPlace({there, gone, empty, folder, under, dangling}),
            (std::vector<std::filesystem::path>{gone, folder, under, dangling}));
  EXPECT_TRUE(filesNotInPlace({there, empty}).empty());
}

TEST(TakeChecksTest, MissingFilesAreNamedAndTheTakeIsNotSaved) {
  struct Case {
    std::vector<std::string> failures;
    std::vector<std::filesystem::path> missing;
    std::string lastError;
  };
  const std::vector<Case> cases = {
      {{},
       {"/takes/s_video.mov"},
       "A file of this recording is missing: \u201Cs_video.mov\u201D is no longer in \u201C/takes\u201D, so it was "
       "not saved. The folder was moved, removed or replaced while recording."},
      {{},
       {"/takes/s_video.mov", "/takes/s_mic.wav", "/takes/s_Keys.wav"},
       "Files of this recording are missing: \u201Cs_video.mov\u201D, \u201Cs_mic.wav\u201D and \u201Cs_Keys.wav\u201D "
       "are no longer in \u201C/takes\u201D, so they were not saved. The folder was moved, removed or replaced while "
       "recording."},
      {{"mic track (No space left on device)"},
       {"/takes/s_video.mov"},
       "Some tracks failed to save: mic track (No space left on device). A file of this recording is missing: "
       "\u201Cs_video.mov\u201D is no longer in \u201C/takes\u201D, so it was not saved. The folder was moved, removed "
       "or replaced while recording."},
  };
  for (const auto& c : cases) {
    TakeSnapshot t = cleanTake();
    t.screenDrops = 3;  // a warning that the missing files outweigh
    TakeEnd end;
    end.failures = c.failures;
    end.missingFiles = c.missing;
    end.takeFolder = "/takes";
    const auto o = outcomeOf(t, end);
    EXPECT_EQ(o.statusMessage, "Save failed");
    EXPECT_EQ(o.lastError, c.lastError);
    EXPECT_TRUE(o.warnings.empty());
    EXPECT_FALSE(mayWriteTimeline({}, {}, c.missing));
  }
}

TEST(TakeChecksTest, ATrackThatCouldNotBePaddedIsReportedAndStopsTheTimeline) {
  const std::vector<PaddingFailure> failures = {
      {"microphone", 0.3, "couldn't write the padded copy: No space left on device"}};
  EXPECT_FALSE(mayWriteTimeline({}, failures));
  EXPECT_TRUE(mayWriteTimeline({}, {}));
  TakeEnd end;
  end.paddingFailures = failures;
  end.timelineWanted = true;
  auto o = composeTakeOutcome(gatherTakeFindings(cleanTake()), end, kUnknownVolume);
  EXPECT_EQ(o.statusMessage, "Saved with warnings");
  EXPECT_EQ(o.lastError,
            "The microphone track couldn't be lined up with the rest of the recording (couldn't write the padded "
            "copy: No space left on device), so its file starts 0.30s late — move it into place by hand in your "
            "editor. No timeline file was written, as it would place that track wrongly.");
}

TEST(TakeChecksTest, DiagnosticsSummaries) {
  TakeSnapshot t = cleanTake();
  RecordingCameraSnapshot b;
  b.label = "Cam B";
  b.writeQueueSummary = "12 written";
  t.recordingCameras.push_back(b);
  t.screenDropTimes = {0.5, 2.0, 12.3};
  t.lastScreenBeatSummary = "on a 60 fps grid, no copies: 3 left out";
  auto f = gatherTakeFindings(t);
  EXPECT_EQ(f.lastCameraTakeSummary,
            (std::vector<std::string>{"last take · webcam (Cam A): 300 written, 0 dropped", "last take · Cam B: 12 written"}));
  EXPECT_EQ(f.lastScreenDropSummary,
            "last take dropped 3 screen frames · first at 0.50s, last at 12.30s · 2 in the first 3s · 0–10s: 2, "
            "10–20s: 1 · on a 60 fps grid, no copies: 3 left out");
  EXPECT_TRUE(gatherTakeFindings(TakeSnapshot{}).lastCameraTakeSummary.empty());
}

}  // namespace
}  // namespace trovix
