#include "ScreenRecorder/core/capture/SlotGrid.h"
#include "e2e/x11/PulseClickTake.h"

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

// The pipe gets nothing for 300 ms mid-take, as a device dropping out: every
// file holds silence of that length there, the click after it stays at its
// time in every file, and the take says the audio was lost.
TEST_F(X11PulseWholeTake, AGapInTheFeedIsSilenceOfItsLengthAndWhatFollowsStaysInTime) {
  ASSERT_NO_FATAL_FAILURE(arm());
  ASSERT_NO_FATAL_FAILURE(startTake());
  const auto [gapFrom, gapTo] = feeder_->pauseAt(Clocks::hostNanos() + 100'000'000, 300'000'000);
  const int64_t click = feeder_->clickAt(gapTo + 300'000'000);
  // The audio after the gap waits up to a second for the server's word that
  // it follows lost audio; the stop comes after that.
  ASSERT_NO_FATAL_FAILURE(stopTake(click + 2'000'000'000, click + 2'500'000'000));
  expectLossTold(0.30, 1);
  ASSERT_NO_FATAL_FAILURE(expectClickInEveryFile(click));
  expectSilencesInEveryWav({{gapFrom, gapTo}});
}

// Two gaps half a second apart, as a flaky link drops out twice: each is
// silence of its length at its place, both are told, and the click after
// them stays at its time in every file.
TEST_F(X11PulseWholeTake, TwoGapsInTheFeedAreTwoSilencesInPlace) {
  ASSERT_NO_FATAL_FAILURE(arm());
  ASSERT_NO_FATAL_FAILURE(startTake());
  const auto first = feeder_->pauseAt(Clocks::hostNanos() + 100'000'000, 300'000'000);
  const auto second = feeder_->pauseAt(first.second + 500'000'000, 200'000'000);
  const int64_t click = feeder_->clickAt(second.second + 300'000'000);
  ASSERT_NO_FATAL_FAILURE(stopTake(click + 1'500'000'000, click + 1'500'000'000));
  expectLossTold(0.50, 2);
  ASSERT_NO_FATAL_FAILURE(expectClickInEveryFile(click));
  expectSilencesInEveryWav({first, second});
}

// The sound server stops for 150 ms while the feed goes on, and right after
// it the feed pauses for 300 ms: the late audio is in place, the gap is
// silence of its length at its place, and the next take starts lined up
// with the picture.
TEST_F(X11PulseWholeTake, AGapRightAfterTheServerStalledIsInPlaceAndTheNextTakeLinedUp) {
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
  ASSERT_NO_FATAL_FAILURE(expectClickInEveryFile(click));
  expectSilencesInEveryWav({gap});

  ASSERT_NO_FATAL_FAILURE(startTake("take2"));
  click = feeder_->clickAt(Clocks::hostNanos() + 200'000'000);
  ASSERT_NO_FATAL_FAILURE(stopTake(click + 1'000'000'000, click + 1'000'000'000));
  expectNoAudioLost();
  ASSERT_NO_FATAL_FAILURE(expectClickInEveryFile(click));
}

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
  ASSERT_NO_FATAL_FAILURE(expectClickInEveryFile(click));
  expectSilencesInEveryWav({gap});
  // The files go on to the stop, less what was still on its way.
  for (const auto& [name, channel] : kWavs) {
    const auto wav = readWav(folder_ + "/" + name);
    const double length = double(wav.frames()) / kRate, until = double(stop - start_) / 1e9;
    std::printf("%s: %.4f s long, the stop asked %.4f s into the take\n", name, length, until);
    EXPECT_GE(length, until - lateTolerance() - double(micPipe().queuedAtStop) / kRate - 0.010) << name;
  }
}

}  // namespace
}  // namespace trovix::testing
