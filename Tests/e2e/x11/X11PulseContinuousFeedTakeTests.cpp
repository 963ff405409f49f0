#include "e2e/x11/PulseClickTake.h"

namespace trovix::testing {
namespace {

using namespace x11test;
using namespace pulsetake;

// Two devices whose clocks run 0.1 % apart from the computer's, one fast and
// one slow, through a take of more than a minute: the microphone on one pipe
// fed 48,048 frames per host second, an extra input on a second pipe fed
// 47,952. The count of each parts from the computer's clock by 1 ms a second,
// which is drift, not loss: each file holds every frame its device delivered,
// one after another, and nothing is told lost.
TEST_F(X11PulseWholeTake, InputsWhoseClocksRunFastOrSlowAreWrittenWholeWithoutSilence) {
  micPipe().framesPerSecond = kRate + kRate / 1000;
  micPipe().content = FeedContent::known;
  ASSERT_NO_FATAL_FAILURE(addPipe("TrovixDriftMic", "DriftMic"));
  PipeSource& slow = *pipes_.back();
  slow.framesPerSecond = kRate - kRate / 1000;
  slow.content = FeedContent::known;
  ASSERT_NO_FATAL_FAILURE(arm({.extras = {{"TrovixDriftMic", 1}}}));
  ASSERT_NO_FATAL_FAILURE(startTake());
  constexpr int64_t kTake = 65'000'000'000;
  ASSERT_NO_FATAL_FAILURE(stopTake(start_ + kTake, start_ + kTake));

  expectNoAudioLost();
  expectWholeFeedIn("take_mic.wav", micPipe(), 0);
  expectWholeFeedIn("take_DriftMic_ch2.wav", slow, 1);
}

// The feed falls 60 ms behind mid-take (nothing written for 60 ms), then
// catches up (the 60 ms it owes at once) and goes on in real time: that audio
// came late, it was not lost. Take after take, the catch-up in one write, in
// the feeder's own writes back to back, and at four times real time: every
// file holds every frame fed, in order and without silence, the click that
// follows lands when it was written, and nothing is told lost.
TEST_F(X11PulseWholeTake, AFeedThatFallsBehindAndCatchesUpIsWrittenWholeAndStaysInTime) {
  micPipe().content = FeedContent::known;
  ASSERT_NO_FATAL_FAILURE(arm());
  constexpr int64_t kStall = 60'000'000;
  const std::pair<ClickFeeder::CatchUp, const char*> catchUps[] = {
      {ClickFeeder::CatchUp::oneWrite, "in one write"},
      {ClickFeeder::CatchUp::backToBack, "in its own writes back to back"},
      {ClickFeeder::CatchUp::fourTimesRealTime, "at four times real time"}};
  int take = 0;
  for (const auto& [catchUp, how] : catchUps) {
    SCOPED_TRACE(std::string("catching up ") + how);
    ASSERT_NO_FATAL_FAILURE(startTake("take" + QString::number(++take)));
    const auto [stallFrom, stallTo] = feeder_->stallAt(Clocks::hostNanos() + 100'000'000, kStall, catchUp);
    const int64_t click = feeder_->clickAt(stallTo + 300'000'000);
    ASSERT_NO_FATAL_FAILURE(stopTake(click + 1'000'000'000, click + 1'500'000'000));
    ASSERT_TRUE(feeder_->clickWritten());
    std::printf("take %d: the feed wrote nothing from %.4f s into the take for %.2f ms, then caught up %s; the "
                "click was due at %.4f s and written %.2f ms later\n",
                take, double(stallFrom - start_) / 1e9, double(stallTo - stallFrom) / 1e6, how,
                double(click - start_) / 1e9, double(*feeder_->clickWritten() - click) / 1e6);

    expectNoAudioLost();
    for (const auto& [name, channel] : kWavs) {
      expectWholeFeedIn(name, micPipe(), channel);
      expectClickAt(name, click);
    }
  }
}

}  // namespace
}  // namespace trovix::testing
