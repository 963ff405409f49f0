#include "ScreenRecorder/core/capture/SlotGrid.h"
#include "e2e/x11/PulseClickTake.h"
#include "support/BusyLoops.h"

namespace trovix::testing {
namespace {

using namespace x11test;
using namespace pulsetake;

// Take after take, a click and a white picture at one instant: each file has
// the click at its time, and the picture turns white within a frame of it.
TEST_F(X11PulseWholeTake, AClickAndAWhitePictureAtOneInstantLineUpInEveryFileOfEveryTake) {
  HelperWindows helper({{"Trovix Take Picture", 0x202020, 300, 150, 1320, 780}});
  ASSERT_TRUE(helper.ready());
  OwnWindows own;
  auto centreIs = [&](uint32_t rgb) {
    auto px = own.rootImage(960, 540, 1, 1);
    return px.size() == 4 && ((uint32_t(px[2]) << 16) | (uint32_t(px[1]) << 8) | px[0]) == rgb;
  };
  ASSERT_TRUE(eventually([&] { return centreIs(0x202020); })) << "the helper window never showed";
  own.warpPointer(5, 5);
  ASSERT_NO_FATAL_FAILURE(arm());
  auto& r = *recorder_;

  constexpr int kTakes = 3;
  for (int take = 1; take <= kTakes; ++take) {
    SCOPED_TRACE("take " + std::to_string(take));
    ASSERT_TRUE(helper.command("color 0 202020"));
    ASSERT_TRUE(eventually([&] { return centreIs(0x202020); }));
    ASSERT_NO_FATAL_FAILURE(startTake("take" + QString::number(take)));

    // The instant: the click is due then, and the picture is drawn then.
    const int64_t click = feeder_->clickAt(Clocks::hostNanos() + 200'000'000);
    ASSERT_TRUE(waitUntil([&] { return Clocks::hostNanos() >= click; }));
    const int64_t before = Clocks::hostNanos();
    ASSERT_TRUE(helper.command("color 0 FFFFFF"));
    ASSERT_TRUE(eventually([&] { return centreIs(0xFFFFFF); }));
    const int64_t shown = Clocks::hostNanos();
    // A second of both after the instant is in the take.
    ASSERT_NO_FATAL_FAILURE(stopTake(shown + 1'000'000'000, click + 2'000'000'000));
    EXPECT_TRUE(r.statusMessage().startsWith("Saved"))
        << r.statusMessage().toStdString() << ": " << r.lastError().value_or("").toStdString();

    ASSERT_NO_FATAL_FAILURE(expectClickInEveryFile(click));

    auto probe = toolOutput("ffprobe", {"-v", "error", "-print_format", "json", "-show_streams", "-select_streams",
                                        "v:0", movie_});
    ASSERT_TRUE(probe);
    const auto streams = QJsonDocument::fromJson(*probe).object()["streams"].toArray();
    ASSERT_EQ(streams.size(), 1);
    EXPECT_EQ(streams[0].toObject()["codec_name"].toString(), "h264");
    EXPECT_EQ(streams[0].toObject()["width"].toInt(), 960);
    EXPECT_EQ(streams[0].toObject()["height"].toInt(), 540);

    // The picture: the first white frame is not before the picture was
    // drawn, the last dark one not after it was on screen, and the first
    // white one within a frame of the click, give or take how long the
    // drawing took, the grid's 1/600 s and how late threads ran here. The
    // movie's grid takes a grab up to `SlotGrid::kSlotReach` of a slot late
    // on the slot it was due for (a loaded machine grabs a few milliseconds late): the first
    // white frame may lie that much before the drawing.
    const auto frames = readFrames(movie_);
    ASSERT_GE(frames.times.size(), 2u);
    ASSERT_EQ(frames.luma.size(), frames.times.size());
    std::optional<size_t> firstWhite;
    for (size_t i = 0; i < frames.luma.size() && !firstWhite; ++i)
      if (frames.luma[i] > 230) firstWhite = i;
    ASSERT_TRUE(firstWhite) << "no white frame in the movie";
    ASSERT_GT(*firstWhite, 0u);
    const double white = frames.times[*firstWhite], dark = frames.times[*firstWhite - 1];
    const double drawn = double(before - start_) / 1e9, onScreen = double(shown - start_) / 1e9;
    const double clickSeconds = double(click - start_) / 1e9;
    std::printf(
        "picture drawn %.4f-%.4f s into the take; movie: last dark frame %.4f s, first white %.4f s (%+.2f ms from "
        "the click)\n",
        drawn, onScreen, dark, white, (white - clickSeconds) * 1e3);
    EXPECT_GE(white, drawn - SlotGrid::kSlotReach / 30);
    EXPECT_LE(dark, onScreen + 1.0 / 30 + 1e-6);
    EXPECT_LE(white - clickSeconds,
              (onScreen - clickSeconds) + 1.0 / 30 + 1.0 / 600 + feeder_->longestLateSeconds() + 1e-6);
  }
}

// Gap takes with the microphone's feed written in pieces of 1 ms, or of
// 10 ms as a device hands over its periods.
class X11PulseGapTake : public X11PulseWholeTake, public ::testing::WithParamInterface<int64_t> {
 protected:
  void SetUp() override {
    X11PulseWholeTake::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    micPipe().pieceFrames = GetParam();
  }
  // Prints the worst of a take's gaps, the machine's idle or not.
  void report(const std::pair<double, double>& worst) {
    std::printf("worst gap: %.2f ms off in length, %.2f ms off in place; the feed typically %.2f ms late around it\n",
                worst.first * 1e3, worst.second * 1e3, gapLateness() * 1e3);
  }
  // A take whose feed pauses for 300 ms a moment after its start, as a
  // device dropping out: every file holds silence of that length there, the
  // click after it stays at its time in every file, and the take says the
  // audio was lost.
  void takeWithOneGap() {
    ASSERT_NO_FATAL_FAILURE(startTake());
    const auto gap = feeder_->pauseAt(Clocks::hostNanos() + 100'000'000, 300'000'000);
    const int64_t click = feeder_->clickAt(gap.second + 300'000'000);
    ASSERT_NO_FATAL_FAILURE(stopTake(click + 1'500'000'000, click + 1'500'000'000));
    expectLossTold(0.30, 1);
    ASSERT_NO_FATAL_FAILURE(expectClickInEveryFile(click, gapTolerance()));
    report(expectSilencesInEveryWav({gap}));
  }
};

// The pipe gets nothing for 300 ms mid-take (see takeWithOneGap).
TEST_P(X11PulseGapTake, AGapInTheFeedIsSilenceOfItsLengthAndWhatFollowsStaysInTime) {
  ASSERT_NO_FATAL_FAILURE(arm());
  ASSERT_NO_FATAL_FAILURE(takeWithOneGap());
}

// Two gaps half a second apart, as a flaky link drops out twice: each is
// silence of its length at its place, both are told, and the click after
// them stays at its time in every file.
TEST_P(X11PulseGapTake, TwoGapsInTheFeedAreTwoSilencesInPlace) {
  ASSERT_NO_FATAL_FAILURE(arm());
  ASSERT_NO_FATAL_FAILURE(startTake());
  const auto first = feeder_->pauseAt(Clocks::hostNanos() + 100'000'000, 300'000'000);
  const auto second = feeder_->pauseAt(first.second + 500'000'000, 200'000'000);
  const int64_t click = feeder_->clickAt(second.second + 300'000'000);
  ASSERT_NO_FATAL_FAILURE(stopTake(click + 1'500'000'000, click + 1'500'000'000));
  expectLossTold(0.50, 2);
  ASSERT_NO_FATAL_FAILURE(expectClickInEveryFile(click, gapTolerance()));
  report(expectSilencesInEveryWav({first, second}));
}

// The sound server stops for 150 ms while the feed goes on, and right after
// it the feed pauses for 300 ms: the late audio is in place, the gap is one
// silence of its length at its place, and the next take starts lined up
// with the picture.
TEST_P(X11PulseGapTake, AGapRightAfterTheServerStalledIsOneSilenceInPlaceAndTheNextTakeLinedUp) {
  const pid_t server = soundServerPid();
  if (server <= 0) GTEST_SKIP() << "the sound server's process is not known (PULSE_SERVER is no local socket)";
  ASSERT_NO_FATAL_FAILURE(arm());
  ASSERT_NO_FATAL_FAILURE(startTake("take1"));
  ASSERT_TRUE(waitUntil([&] { return Clocks::hostNanos() >= start_ + 1'000'000'000; }));
  std::pair<int64_t, int64_t> gap;
  {
    StoppedProcess stopped(server);
    ASSERT_TRUE(stopped.stopped());
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    stopped.resume();
    gap = feeder_->pauseAt(Clocks::hostNanos(), 300'000'000);
  }
  int64_t click = feeder_->clickAt(gap.second + 300'000'000);
  ASSERT_NO_FATAL_FAILURE(stopTake(click + 1'500'000'000, click + 1'500'000'000));
  expectLossTold(0.30, 1);
  ASSERT_NO_FATAL_FAILURE(expectClickInEveryFile(click, gapTolerance()));
  report(expectSilencesInEveryWav({gap}));

  ASSERT_NO_FATAL_FAILURE(startTake("take2"));
  click = feeder_->clickAt(Clocks::hostNanos() + 200'000'000);
  ASSERT_NO_FATAL_FAILURE(stopTake(click + 1'000'000'000, click + 1'000'000'000));
  expectNoAudioLost();
  ASSERT_NO_FATAL_FAILURE(expectClickInEveryFile(click, gapTolerance()));
}

// The same gap with eight busy loops beside the take, as on a loaded
// machine: still one silence, in place within how late the machine ran.
TEST_P(X11PulseGapTake, AGapOnABusyMachineIsOneSilence) {
  ASSERT_NO_FATAL_FAILURE(arm());
  BusyLoops busy(8);
  ASSERT_NO_FATAL_FAILURE(takeWithOneGap());
}

INSTANTIATE_TEST_SUITE_P(Pieces, X11PulseGapTake, ::testing::Values(int64_t(kRate / 1000), int64_t(kRate / 100)),
                         [](const ::testing::TestParamInfo<int64_t>& info) {
                           return info.param == kRate / 1000 ? std::string("Of1ms") : std::string("Of10ms");
                         });

// The feed pauses for 200 ms 0.9 s before the stop: what came after the gap
// (still waiting, at the stop, for the server's word on the gap) is in the
// take up to the stop, the gap silence at its place, and told. The click
// comes right after the gap, so that the half second of tone after it that
// the check measures is in the take too.
TEST_F(X11PulseWholeTake, AGapJustBeforeTheStopLeavesTheAudioAfterItInTheTake) {
  ASSERT_NO_FATAL_FAILURE(arm());
  ASSERT_NO_FATAL_FAILURE(startTake());
  const auto gap = feeder_->pauseAt(Clocks::hostNanos() + 100'000'000, 200'000'000);
  const int64_t click = feeder_->clickAt(gap.second + 50'000'000);
  const int64_t stop = gap.first + 900'000'000;
  ASSERT_NO_FATAL_FAILURE(stopTake(stop, stop));
  expectLossTold(0.20, 1);
  ASSERT_NO_FATAL_FAILURE(expectClickInEveryFile(click, gapTolerance()));
  expectSilencesInEveryWav({gap});
  // The files go on to the stop, less what was still on its way.
  for (const auto& [name, channel] : kWavs) {
    const auto wav = readWav(folder_ + "/" + name);
    const double length = double(wav.frames()) / kRate, until = double(stop - start_) / 1e9;
    std::printf("%s: %.4f s long, the stop asked %.4f s into the take\n", name, length, until);
    EXPECT_GE(length, until - lateTolerance() - double(micPipe().queuedAtStop) / kRate - 0.010) << name;
  }
}

// The feed pauses for 800 ms and the take stops 400 ms into it, as a device
// that dropped out while the take ends: every file goes on in silence from
// the gap to about when the stop let go of the audio (the server's last
// word, asked for every 10 ms while nothing comes), and the take tells it
// lost.
TEST_F(X11PulseWholeTake, AGapAcrossTheStopIsSilenceToTheStopAndTold) {
  ASSERT_NO_FATAL_FAILURE(arm());
  ASSERT_NO_FATAL_FAILURE(startTake());
  const int64_t click = feeder_->clickAt(Clocks::hostNanos() + 100'000'000);
  const auto gap = feeder_->pauseAt(click + 700'000'000, 800'000'000);
  ASSERT_NO_FATAL_FAILURE(stopTake(gap.first + 400'000'000, gap.first));
  ASSERT_NO_FATAL_FAILURE(expectClickInEveryFile(click, gapTolerance()));
  const double lost = double(releasedAt_ - gap.first) / 1e9;
  ASSERT_GT(lost, 0.35) << "the stop let go of the audio before it was asked";
  // To the server's last word before the stop let go: asked for every 10 ms.
  const double within = 0.010 + gapTolerance();
  std::printf("the stop let go of the audio %.4f s after the gap began\n", lost);
  for (const auto& [name, channel] : kWavs) {
    SCOPED_TRACE(name);
    const auto wav = readWav(folder_ + "/" + name);
    size_t sound = wav.frames();
    while (sound > 0 && wav.samples[sound - 1] == 0.0f) --sound;
    const double silenceFrom = double(sound) / kRate, end = double(wav.frames()) / kRate;
    std::printf("%s: silence from %.4f s to its end at %.4f s\n", name, silenceFrom, end);
    EXPECT_NEAR(silenceFrom, double(gap.first - start_) / 1e9, gapTolerance());
    EXPECT_NEAR(end - silenceFrom, lost, within);
  }
  const std::string warning = recorder_->lastError().value_or("").toStdString();
  for (const char* track : {"microphone (", "take_ClickMic_ch3 (", "take_ClickMic_ch4 ("}) {
    const size_t at = warning.find(track);
    ASSERT_NE(at, std::string::npos) << track << " in: " << warning;
    double told = -1;
    int gaps = -1;
    ASSERT_EQ(std::sscanf(warning.c_str() + at + std::strlen(track), "%lfs in %d", &told, &gaps), 2) << warning;
    EXPECT_NEAR(told, lost, within + 0.005) << track;
    EXPECT_EQ(gaps, 1) << track;
  }
}

}  // namespace
}  // namespace trovix::testing
