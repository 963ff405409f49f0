// Takes whose microphone is a pipe source (a source without a latency of its
// own) fed in blocks of 100 ms or 500 ms, as network and some Bluetooth
// sources hand over their audio, started once the source has run a minute:
// the audio lies where it was recorded however long the source ran.
#include "e2e/x11/PulseClickTake.h"

namespace trovix::testing {
namespace {

using namespace x11test;
using namespace pulsetake;

// How long the source runs before the first take.
constexpr int64_t kRunsFor = 60'000'000'000;

class X11PulseBlockFeedTake : public X11PulseWholeTake, public ::testing::WithParamInterface<int64_t> {
 protected:
  void SetUp() override {
    X11PulseWholeTake::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    micPipe().pieceFrames = GetParam();
  }
  // Arms the recorder and lets the source run for a minute.
  void armAndRun() {
    ASSERT_NO_FATAL_FAILURE(arm());
    const int64_t fed = kRunsFor * kRate / 1'000'000'000;
    ASSERT_TRUE(waitUntil([&] { return feeder_->framesWritten() >= fed; }, int(kRunsFor / 1'000'000) + 60'000))
        << "the feed did not run for a minute";
  }
  // The first block boundary of the feed at or after host time `at`: the
  // feed is written in whole blocks from its start until its first mark.
  int64_t blockBoundaryAfter(int64_t at) const {
    const int64_t block = GetParam();
    return feeder_->dueTime((feeder_->frameDueAt(at) + block - 1) / block * block);
  }
  // Where the click may lie: 2 ms, and how late the feed and the server's
  // reading of it typically ran in the second before it and the block
  // holding it (the stamps follow the least of those readings).
  double clickTolerance(int64_t click) const {
    const int64_t block = GetParam() * 1'000'000'000 / kRate;
    return kGapTolerance + feeder_->typicalLatenessSeconds(click - 1'000'000'000, click + block);
  }
};

// Two takes after the source ran a minute, each with a click: every file
// holds it where it was due, and nothing is told lost.
TEST_P(X11PulseBlockFeedTake, AfterAMinuteTheClicksLieInPlaceAndNothingIsLost) {
  ASSERT_NO_FATAL_FAILURE(armAndRun());
  for (int take = 1; take <= 2; ++take) {
    SCOPED_TRACE("take " + std::to_string(take));
    ASSERT_NO_FATAL_FAILURE(startTake("take" + QString::number(take)));
    const int64_t click = feeder_->clickAt(Clocks::hostNanos() + 300'000'000);
    ASSERT_NO_FATAL_FAILURE(stopTake(click + 1'500'000'000, click + 1'500'000'000));
    expectNoAudioLost();
    const double tolerance = clickTolerance(click);
    std::printf("take %d: the click may lie %.2f ms off\n", take, tolerance * 1e3);
    ASSERT_NO_FATAL_FAILURE(expectClickInEveryFile(click, tolerance));
    expectSilencesInEveryWav({});
  }
}

// After a minute, the feed misses 300 ms between two blocks, as a device
// dropping out: every file holds one silence of that length in its place,
// the click after it stays at its time, and the take tells the loss.
TEST_P(X11PulseBlockFeedTake, AfterAMinuteADropoutBetweenBlocksIsOneSilenceInPlace) {
  ASSERT_NO_FATAL_FAILURE(armAndRun());
  ASSERT_NO_FATAL_FAILURE(startTake());
  const auto gap = feeder_->pauseAt(blockBoundaryAfter(Clocks::hostNanos() + 200'000'000), 300'000'000);
  const int64_t click = feeder_->clickAt(gap.second + 300'000'000);
  ASSERT_NO_FATAL_FAILURE(stopTake(click + 1'500'000'000, click + 1'500'000'000));
  expectLossTold(0.30, 1);
  ASSERT_NO_FATAL_FAILURE(expectClickInEveryFile(click, gapTolerance()));
  const auto [length, place] = expectSilencesInEveryWav({gap});
  std::printf("worst gap: %.2f ms off in length, %.2f ms off in place; the feed typically %.2f ms late around it\n",
              length * 1e3, place * 1e3, gapLateness() * 1e3);
}

// Takes stopped in the pause after a block, once the source's pauses have
// been judged for a minute: the audio let go early in the pause, halfway
// and near its end (each stop asked that much sooner as the one before took
// to let go of the audio). Each file ends at the last block the source
// handed over before the stop let go of the audio (less the buffer in
// hand), with no silence, and nothing is told lost: the source was only
// between blocks.
TEST_P(X11PulseBlockFeedTake, AStopInThePauseAfterABlockEndsEveryFileAtThatBlock) {
  ASSERT_NO_FATAL_FAILURE(armAndRun());
  const int64_t block = GetParam() * 1'000'000'000 / kRate;
  const int64_t into[] = {40'000'000, block / 2, block - 20'000'000, 40'000'000, block / 2};
  int64_t letGoAfter = 0;  // how long the last stop took to let go of the audio
  for (size_t take = 0; take < std::size(into); ++take) {
    SCOPED_TRACE("take " + std::to_string(take + 1));
    ASSERT_NO_FATAL_FAILURE(startTake("take" + QString::number(take + 1)));
    const int64_t boundary = blockBoundaryAfter(Clocks::hostNanos() + 1'500'000'000);
    const int64_t askAt = boundary + into[take] - std::min(letGoAfter, int64_t{1'000'000'000});
    ASSERT_TRUE(waitUntil([&] { return Clocks::hostNanos() >= askAt; }, 10'000));
    ASSERT_NO_FATAL_FAILURE(stopTake(start_, start_));
    letGoAfter = releasedAt_ - stopAskedAt_;
    expectNoAudioLost();
    expectSilencesInEveryWav({});
    // The last block written before the stop let go of the audio ends the
    // files (one written just before it may not have reached us yet), or
    // what came of the next one until the stop let go of the sinks.
    const int64_t lastEnd = feeder_->dueTime(micPipe().fedAtRelease);
    const bool justBefore = releasedAt_ - lastEnd < 10'000'000 + int64_t(lateness() * 1e9);
    const double least = double(lastEnd - (justBefore ? block : 0)) / 1e9;
    const double most = double(feeder_->dueTime(micPipe().fedAtDetach)) / 1e9;
    std::printf("stopped %.2f ms after a block was due, the audio let go %.2f ms after the last block written\n",
                double(releasedAt_ - boundary) / 1e6, double(releasedAt_ - lastEnd) / 1e6);
    // The files follow their samples from the take's start: placed as the
    // feed ran then.
    const double tolerance = clickTolerance(start_);
    for (const auto& [name, channel] : kWavs) {
      SCOPED_TRACE(name);
      const auto wav = readWav(folder_ + "/" + name);
      const double end = double(start_) / 1e9 + double(wav.frames()) / kRate;
      std::printf("%s: ends %+.2f ms from the last block written before the audio was let go\n", name,
                  (end - double(lastEnd) / 1e9) * 1e3);
      // Short by the buffer in hand at most (10 ms).
      EXPECT_GE(end, least - 0.010 - tolerance);
      EXPECT_LE(end, most + tolerance);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Blocks, X11PulseBlockFeedTake, ::testing::Values(int64_t(kRate / 10), int64_t(kRate / 2)),
                         [](const ::testing::TestParamInfo<int64_t>& info) {
                           return info.param == kRate / 10 ? std::string("Of100ms") : std::string("Of500ms");
                         });

}  // namespace
}  // namespace trovix::testing
