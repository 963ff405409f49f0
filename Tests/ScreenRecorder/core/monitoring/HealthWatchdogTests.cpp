#include <gtest/gtest.h>

#include "HealthTestSupport.h"

namespace trovix::testing {
namespace {

const std::string kMic = SimIDs::kMicrophoneUID;

class HealthWatchdogTest : public HealthTakeTest {
 protected:
  // Idle, the microphone chosen and silent from now on for a long time.
  ScreenRecorderManager& silentMic() {
    auto& r = makeTakeRecorder(false);
    r.setExtraAudioInputs({});
    settle();
    stopWatchdogTimer();
    sim().stall(kMic, vt_->now(), seconds(1000));
    advance(0.1);
    return r;
  }
  AudioMonitorState& monitors() { return recorder_->take().monitors; }
};

TEST_F(HealthWatchdogTest, StallOfFourSecondsIsHealthyAndMoreRebuilds) {
  auto& r = silentMic();
  auto session = monitors().micPreviewSession;
  ASSERT_TRUE(session);
  r.micActivity().restart();
  advance(4.0);
  HealthWatchdog::checkMicHealth(r);
  settle();
  EXPECT_EQ(countLines("mic stalled"), 0);
  EXPECT_EQ(monitors().micPreviewSession, session);
  advance(0.1);
  HealthWatchdog::checkMicHealth(r);
  settle();
  EXPECT_EQ(countLines("mic stalled — no buffer for 4.1s, rebuilding (attempt 1)"), 1);
  EXPECT_EQ(countLines("mic rebuild attempt 1 — session running again"), 1);
  EXPECT_NE(monitors().micPreviewSession, session);
  EXPECT_FALSE(r.lastError());
}

TEST_F(HealthWatchdogTest, ThreeRebuildsThenTheGiveUpSentenceAndNoFourth) {
  auto& r = silentMic();
  for (int attempt = 1; attempt <= 3; ++attempt) {
    if (attempt == 3) sim().setSessionsRefuseInputs(true);  // the last rebuild builds nothing
    // The grace period of the last rebuild, then the stall again.
    for (int tick = 0; tick < 3; ++tick) {
      advance(2.0);
      HealthWatchdog::checkMicHealth(r);
      settle();
    }
    EXPECT_EQ(countLines("(attempt " + std::to_string(attempt) + ")"), 1) << attempt;
  }
  EXPECT_EQ(countLines("mic rebuild attempt 3 — FAILED"), 1);
  EXPECT_FALSE(monitors().micPreviewSession);
  EXPECT_EQ(r.lastError(), QString::fromUtf8(HealthWatchdog::kMicGiveUpSentence));
  for (int tick = 0; tick < 5; ++tick) {
    advance(2.0);
    HealthWatchdog::checkMicHealth(r);
    settle();
  }
  EXPECT_EQ(countLines("rebuilding (attempt 4)"), 0);
  EXPECT_EQ(countLines("mic stalled"), 3);
  EXPECT_EQ(r.take().health.mic.attempts(), 0);  // no session: the count rests at 0
}

TEST_F(HealthWatchdogTest, ThirdRebuildThatRunsGetsNoSentenceAndNoFourthRebuild) {
  auto& r = silentMic();
  for (int tick = 0; tick < 20; ++tick) {
    advance(2.0);
    HealthWatchdog::checkMicHealth(r);
    settle();
  }
  EXPECT_EQ(countLines("mic stalled"), 3);
  EXPECT_EQ(countLines("session running again"), 3);
  EXPECT_TRUE(monitors().micPreviewSession);
  EXPECT_FALSE(r.lastError());
  EXPECT_EQ(r.take().health.mic.attempts(), 3);
}

TEST_F(HealthWatchdogTest, MicThatDeliversAgainStartsOverAtAttemptOne) {
  auto& r = makeTakeRecorder(false);
  settle();
  stopWatchdogTimer();
  sim().stall(kMic, vt_->now(), seconds(7));  // silent for 7 s, then back
  for (int tick = 0; tick < 4; ++tick) {
    advance(2.0);
    HealthWatchdog::checkMicHealth(r);
    settle();
  }
  EXPECT_EQ(countLines("(attempt 1)"), 1);
  EXPECT_EQ(r.take().health.mic.attempts(), 0);
  sim().stall(kMic, vt_->now(), seconds(100));
  for (int tick = 0; tick < 3; ++tick) {
    advance(2.0);
    HealthWatchdog::checkMicHealth(r);
    settle();
  }
  EXPECT_EQ(countLines("(attempt 1)"), 2);
  EXPECT_EQ(countLines("(attempt 2)"), 0);
}

TEST_F(HealthWatchdogTest, NoMicChosenKeepsAttemptsAtZero) {
  auto& r = makeTakeRecorder(false);
  r.setSelectedMicDeviceID(std::nullopt);
  settle();
  stopWatchdogTimer();
  for (int tick = 0; tick < 5; ++tick) {
    advance(2.0);
    HealthWatchdog::checkMicHealth(r);
    EXPECT_EQ(r.take().health.mic.attempts(), 0);
  }
  EXPECT_EQ(countLines("mic stalled"), 0);
}

TEST_F(HealthWatchdogTest, TimerTicksEveryTwoSecondsAndDuringATakeSaysOnceNoRebuild) {
  auto& r = makeTakeRecorder(false);
  r.setExtraAudioInputs({});
  settle();
  start(video());
  ASSERT_TRUE(r.isRecording());
  auto session = monitors().micPreviewSession;
  sim().stall(kMic, vt_->now(), seconds(1000));
  // The stall is seen at the first tick more than 4 s after the last buffer.
  record(4.0);
  EXPECT_FALSE(r.lastError());
  record(2.5);
  EXPECT_EQ(r.lastError(), HealthWatchdog::micRecordingSentence());
  r.setLastError(std::nullopt);
  record(10);
  EXPECT_FALSE(r.lastError());  // one sentence per stall
  EXPECT_EQ(monitors().micPreviewSession, session);
  EXPECT_EQ(countLines("mic stalled"), 0);
  stop();
  EXPECT_TRUE(QFileInfo::exists(mic()));
}

class RelayWatchdogTest : public HealthTakeTest {
 protected:
  void SetUp() override {
    HealthTakeTest::SetUp();
    relay_ = std::make_shared<FakeRelayRouting>(log_);
    routing_ = relay_;
  }
  void tick() {
    HealthWatchdog::checkRelayHealth(*recorder_);
    settle();
  }
  std::shared_ptr<FakeRelayRouting> relay_;
};

TEST_F(RelayWatchdogTest, StuckRelayIsRestartedAtTheSecondBadTickThreeTimesThenGivesUp) {
  auto& r = makeTakeRecorder(false);
  stopWatchdogTimer();
  relay_->relayRunning = true;
  relay_->counters = {100, 100, false};
  tick();  // sample only
  tick();  // first bad comparison
  EXPECT_EQ(log_->count("stopSystemAudioRelay"), 0);
  tick();
  EXPECT_EQ(log_->count("stopSystemAudioRelay"), 1);
  EXPECT_EQ(countLines("relay stalled — mismatch=false sourceAdvanced=false outputAdvanced=false recording=false"), 1);
  EXPECT_EQ(countLines("relay rebuild attempt 1 — relay running again"), 1);
  // The restart's first tick takes a fresh sample: two more bad ones before the next.
  tick();
  tick();
  EXPECT_EQ(log_->count("stopSystemAudioRelay"), 1);
  relay_->startSucceeds = false;
  tick();
  EXPECT_EQ(log_->count("stopSystemAudioRelay"), 2);
  EXPECT_EQ(countLines("relay rebuild attempt 2 — FAILED"), 1);
  EXPECT_FALSE(r.lastError());
  // No relay: the counts go back to 0 (the failed restart left none).
  tick();
  EXPECT_EQ(r.take().health.relay.attempts(), 0);
}

TEST_F(RelayWatchdogTest, ThirdFailedRestartGivesTheSentence) {
  auto& r = makeTakeRecorder(false);
  stopWatchdogTimer();
  relay_->relayRunning = true;
  relay_->counters = {1, 1, false};
  for (int i = 0; i < 6; ++i) tick();
  ASSERT_EQ(log_->count("stopSystemAudioRelay"), 2);
  relay_->startSucceeds = false;
  for (int i = 0; i < 3; ++i) tick();
  EXPECT_EQ(log_->count("stopSystemAudioRelay"), 3);
  EXPECT_EQ(r.lastError(), QString::fromUtf8(HealthWatchdog::kRelayGiveUpSentence));
}

TEST_F(RelayWatchdogTest, MismatchDuringATakeGivesTheRateSentenceOnceAndTouchesNothing) {
  auto& r = makeTakeRecorder(false);
  r.setExtraAudioInputs({});
  settle();
  start(video());
  ASSERT_TRUE(r.isRecording());
  stopWatchdogTimer();
  relay_->relayRunning = true;
  for (int i = 0; i < 8; ++i) {
    relay_->counters = {i * 10, i * 10, true};  // both move, the rates differ
    tick();
  }
  EXPECT_EQ(r.lastError(), QString::fromUtf8(HealthWatchdog::kRelayRateSentence));
  EXPECT_EQ(countLines("relay stalled — mismatch=true sourceAdvanced=true outputAdvanced=true recording=true"), 3);
  EXPECT_EQ(log_->count("stopSystemAudioRelay"), 0);
  stop();
}

}  // namespace
}  // namespace trovix::testing
