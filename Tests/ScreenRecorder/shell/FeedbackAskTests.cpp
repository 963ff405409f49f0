#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "Platform/media/Clocks.h"
#include "Platform/system/Defaults.h"
#include "ScreenRecorder/shell/FeedbackAsk.h"
#include "support/TestSettings.h"

namespace trovix {
namespace {

using Answer = FeedbackReport::Answer;
using Kind = FeedbackAsk::State;

// The wall clock stands still until the test moves it.
class ManualWallClock final : public TimeSource {
 public:
  int64_t hostNanos() override { return 0; }
  double absoluteSeconds() override { return 0; }
  double mediaSeconds() override { return 0; }
  std::chrono::system_clock::time_point wallNow() override { return now; }
  void sleepFor(std::chrono::nanoseconds) override {}
  std::chrono::system_clock::time_point now{std::chrono::seconds(1'800'000'000)};
};

class FeedbackAskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    defaults_ = std::make_unique<Defaults>(dir_.filePath("settings.json"));
    previous_ = Clocks::install(clock_);
    ask_ = std::make_unique<FeedbackAsk>(
        defaults_.get(), [this](Answer a, const QString& note) { sent_.push_back({a, note}); },
        [this](double seconds, QObject*, std::function<void()> fn) { timers_.push_back({seconds, std::move(fn)}); });
  }
  void TearDown() override { Clocks::install(previous_); }

  void passDays(double days) { clock_->now += std::chrono::seconds(static_cast<int64_t>(days * 86400)); }
  int64_t counter(const char* key) { return defaults_->integer(key).value_or(0); }
  void fireTimers() {
    auto due = std::move(timers_);
    timers_.clear();
    for (auto& t : due) t.fn();
  }

  struct Sent {
    Answer answer;
    QString note;
    friend bool operator==(const Sent&, const Sent&) = default;
  };
  struct Timer {
    double seconds;
    std::function<void()> fn;
  };

  QTemporaryDir dir_;
  std::unique_ptr<Defaults> defaults_;
  std::shared_ptr<ManualWallClock> clock_ = std::make_shared<ManualWallClock>();
  std::shared_ptr<TimeSource> previous_;
  std::unique_ptr<FeedbackAsk> ask_;
  std::vector<Sent> sent_;
  std::vector<Timer> timers_;
};

TEST_F(FeedbackAskTest, AsksAfterTheThirdCountedTakeAndAtMostTwiceFourteenDaysApart) {
  ask_->takeFinished(19.9, false);
  EXPECT_EQ(counter("TrovixTakesFinished"), 0) << "a short take does not count";
  ask_->takeFinished(std::nan(""), false);
  EXPECT_EQ(counter("TrovixTakesFinished"), 0);
  ask_->takeFinished(20, false);
  ask_->takeFinished(300, false);
  EXPECT_EQ(ask_->state(), Kind::hidden) << "two takes never ask";
  ask_->takeFinished(25, false);
  EXPECT_EQ(ask_->state(), Kind::asking);
  EXPECT_EQ(counter("TrovixTakesFinished"), 3);
  EXPECT_EQ(counter("TrovixFeedbackAsks"), 1);

  ask_->dismiss();
  passDays(13.99);
  ask_->takeFinished(60, false);
  EXPECT_EQ(ask_->state(), Kind::hidden) << "not again within 14 days";
  passDays(0.02);
  ask_->takeFinished(60, false);
  EXPECT_EQ(ask_->state(), Kind::asking);
  EXPECT_EQ(counter("TrovixFeedbackAsks"), 2);

  ask_->dismiss();
  passDays(400);
  ask_->takeFinished(60, false);
  EXPECT_EQ(ask_->state(), Kind::hidden) << "never a third time";
  EXPECT_EQ(counter("TrovixFeedbackAsks"), 2);
  EXPECT_EQ(counter("TrovixTakesFinished"), 6);
}

TEST_F(FeedbackAskTest, ATakeThatWentWrongCountsButNeverAsksEvenWithTheTestSwitch) {
  defaults_->set("TrovixTakesFinished", 5);
  ask_->takeFinished(30, true);
  EXPECT_EQ(counter("TrovixTakesFinished"), 6);
  EXPECT_EQ(ask_->state(), Kind::hidden);

  defaults_->set("TrovixTestFeedbackAsk", true);
  ask_->takeFinished(3, true);
  EXPECT_EQ(ask_->state(), Kind::hidden);
  ask_->takeFinished(3, false);
  EXPECT_EQ(ask_->state(), Kind::asking) << "the switch asks after any take that went right";
  EXPECT_EQ(counter("TrovixTakesFinished"), 8);
  EXPECT_EQ(counter("TrovixFeedbackAsks"), 1);
}

// An empty feedback address turns the feature off: no prompt asks for an
// answer that would go nowhere, whatever the counters and the test switch say.
TEST_F(FeedbackAskTest, WithNowhereToSendThePromptNeverShows) {
  bool canSend = false;
  ask_->setCanSend([&] { return canSend; });
  defaults_->set("TrovixTestFeedbackAsk", true);
  ask_->takeFinished(30, false);
  EXPECT_EQ(ask_->state(), Kind::hidden);
  EXPECT_EQ(counter("TrovixFeedbackAsks"), 0);
  EXPECT_EQ(counter("TrovixTakesFinished"), 1) << "the take still counts";
  canSend = true;
  ask_->takeFinished(30, false);
  EXPECT_EQ(ask_->state(), Kind::asking);
}

TEST(FeedbackAskAddress, TheApplicationsPromptFollowsTheBuildsAddress) {
  QTemporaryDir dir;
  testing::TestSettings settings(dir);
  Defaults::standard().set("TrovixTestFeedbackAsk", true);
  FeedbackAsk ask;
  ask.takeFinished(30, false);
  const bool configured = FeedbackReport::hasEndpoint(Defaults::standard());
  EXPECT_EQ(ask.state(), configured ? Kind::asking : Kind::hidden)
      << (configured ? "this build posts feedback" : "this build has no feedback address");
}

TEST_F(FeedbackAskTest, ALastAskedDateInTheFutureHoldsTheAskBack) {
  defaults_->set("TrovixTakesFinished", 10);
  defaults_->set("TrovixFeedbackLastAsked",
                 std::chrono::duration<double>(clock_->now.time_since_epoch()).count() + 3600);
  ask_->takeFinished(30, false);
  EXPECT_EQ(ask_->state(), Kind::hidden);
  defaults_->set("TrovixFeedbackLastAsked", "not a date");
  ask_->takeFinished(30, false);
  EXPECT_EQ(ask_->state(), Kind::asking) << "a stored value that is not a date counts as absent";
}

TEST_F(FeedbackAskTest, ANoteGoesOnlyWithSend) {
  defaults_->set("TrovixTestFeedbackAsk", true);
  struct Case {
    const char* name;
    std::function<void(FeedbackAsk&)> act;
    QString expectedNote;
    Kind after;
  } cases[] = {
      {"Send", [](FeedbackAsk& a) { a.sendNote(); }, "typed words", Kind::answered},
      {"Skip", [](FeedbackAsk& a) { a.skipNote(); }, "", Kind::hidden},
      {"Not now", [](FeedbackAsk& a) { a.dismiss(); }, "", Kind::hidden},
      {"a take starts", [](FeedbackAsk& a) { a.recordingStarted(); }, "", Kind::hidden},
  };
  for (const auto& c : cases) {
    sent_.clear();
    ask_->takeFinished(3, false);
    ask_->answer(Answer::fine);
    EXPECT_EQ(ask_->state(), Kind::note) << c.name;
    EXPECT_TRUE(sent_.empty()) << "nothing is sent on choosing";
    ask_->setNote("typed words");
    c.act(*ask_);
    EXPECT_EQ(sent_, (std::vector<Sent>{{Answer::fine, c.expectedNote}})) << c.name;
    EXPECT_EQ(ask_->note(), "") << c.name;
    EXPECT_EQ(ask_->state(), c.after) << c.name;
    ask_->recordingStarted();
  }
}

TEST_F(FeedbackAskTest, SomethingWasOffSendsAtOnceWithAnEmptyNoteAndKeepsTheTypedOne) {
  defaults_->set("TrovixTestFeedbackAsk", true);
  ask_->takeFinished(3, false);
  ask_->setNote("half a thought");
  ask_->reportOff("The form is open in your browser.");
  EXPECT_EQ(sent_, (std::vector<Sent>{{Answer::off, ""}}));
  EXPECT_EQ(ask_->state(), Kind::answered);
  EXPECT_EQ(ask_->answeredMessage(), "The form is open in your browser.");
  EXPECT_EQ(ask_->note(), "half a thought");
}

TEST_F(FeedbackAskTest, ThanksHideAfterEightSecondsAndSayTheTruthAfterTheLastAsk) {
  defaults_->set("TrovixTakesFinished", 10);
  ask_->takeFinished(30, false);
  ask_->answer(Answer::fine);
  ask_->sendNote();
  EXPECT_EQ(ask_->state(), Kind::answered);
  EXPECT_EQ(ask_->answeredMessage(), "Trovix won't ask again for two weeks.");
  ASSERT_EQ(timers_.size(), 1u);
  EXPECT_EQ(timers_[0].seconds, 8);
  fireTimers();
  EXPECT_EQ(ask_->state(), Kind::hidden);

  // The second and last ask: no promise of another in two weeks.
  passDays(15);
  ask_->takeFinished(30, false);
  ASSERT_EQ(ask_->state(), Kind::asking);
  ask_->answer(Answer::fine);
  ask_->sendNote();
  EXPECT_EQ(ask_->state(), Kind::answered);
  EXPECT_EQ(ask_->answeredMessage(), "Trovix won't ask again.");

  // A timer of an older acknowledgement hides a newer one; one that finds the
  // prompt open again leaves it.
  ask_->reportOff("newer");
  fireTimers();
  EXPECT_EQ(ask_->state(), Kind::hidden);
  defaults_->set("TrovixTestFeedbackAsk", true);
  ask_->reportOff("again");
  ask_->takeFinished(3, false);
  fireTimers();
  EXPECT_EQ(ask_->state(), Kind::asking);
}

TEST_F(FeedbackAskTest, SendWithoutAChosenAnswerSendsNothingButThanks) {
  ask_->setNote("kept");
  ask_->sendNote();
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(ask_->state(), Kind::answered);
  EXPECT_EQ(ask_->note(), "kept");
}

}  // namespace
}  // namespace trovix
