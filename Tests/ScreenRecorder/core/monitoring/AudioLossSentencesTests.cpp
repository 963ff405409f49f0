// The sound going from a take, as when the sound server stops: the microphone
// and the companion device leave at once while the screen and the extra
// inputs (on another device) record on. What the window says during the take
// and after it, in virtual time.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "HealthTestSupport.h"
#include "ScreenRecorder/core/routing/ComputerAudioRouting.h"

namespace trovix::testing {
namespace {

int occurrences(const QString& text, const QString& pattern) {
  int n = 0;
  for (auto it = QRegularExpression(pattern).globalMatch(text); it.hasNext(); it.next()) ++n;
  return n;
}

class AudioLossSentencesTest : public HealthTakeTest {
 protected:
  void SetUp() override {
    HealthTakeTest::SetUp();
    ownRouting_ = std::make_shared<ComputerAudioRouting>();
  }

  // Screen, microphone, computer audio (the computer playing a tone) and the
  // two extra inputs, recording for a second.
  ScreenRecorderManager& recordingEverything() {
    auto& r = makeTakeRecorder(true);
    sim().setSystemPlayback(SimChannelSignal::tone(1000, 0.5));
    r.setCaptureSystemAudioForDaw(true);
    settle();
    EXPECT_TRUE(r.usesVirtualAudioDevice());
    QObject::connect(&r, &ScreenRecorderManager::lastErrorChanged, &r, [this] {
      if (const auto& e = recorder_->lastError()) shown_ << *e;
    });
    start(video());
    EXPECT_TRUE(r.isRecording()) << r.lastError().value_or("").toStdString();
    record(1.0);
    return r;
  }

  QString others() const { return extraName(3).chopped(4) + " and " + extraName(4).chopped(4); }
  QStringList shown_;
};

TEST_F(AudioLossSentencesTest, BothInputsGoneEachStoppedTrackIsNamedOnceAndWhatRecordsOnIsNamed) {
  auto& r = recordingEverything();
  ASSERT_TRUE(r.isRecording());
  sim().disconnect(SimIDs::kMicrophoneUID);
  sim().disconnect(SimIDs::kCompanionUID);
  // Past the watchdog's limit both inputs have stalled; the relay lost its
  // source as well.
  record(6.5);
  ASSERT_TRUE(r.isRecording());
  // The first sentence is the only one that may speak of the other tracks as
  // recording: each later one names the track told before it, and what
  // records on.
  const QString recordOn = "the screen, " + others();
  EXPECT_EQ(shown_, (QStringList{
                        DeviceEvents::disconnectSentence({"Mic"}, SimIDs::kMicrophoneName),
                        ComputerAudioRouting::outputLostDuringTakeSentence("the microphone stopped too, and " +
                                                                           recordOn + " are still recording"),
                        HealthWatchdog::micRecordingSentence("computer audio has stopped too, and " + recordOn +
                                                             " are unaffected"),
                        HealthWatchdog::dawRecordingSentence(
                            "Computer audio", "the microphone has stopped too, and " + recordOn + " are unaffected"),
                    }))
      << shown_.join("\n").toStdString();
  for (const auto& text : shown_) {
    SCOPED_TRACE(text.toStdString());
    EXPECT_EQ(occurrences(text, "[Vv]irtual input|[Ss]ystem audio"), 0);
    EXPECT_EQ(occurrences(text, "[Oo]ther tracks are|[Tt]he recording is unaffected"), text == shown_[0] ? 1 : 0);
  }

  stop();
  EXPECT_EQ(r.statusMessage(), "Saved with warnings");
  const QString after = r.lastError().value_or("");
  const auto early = QRegularExpression("^Recording stopped early on: microphone \\((\\d+)s short\\), computer audio "
                                        "\\((\\d+)s short\\)\\. Those tracks end before the rest of the recording")
                         .match(after);
  ASSERT_TRUE(early.hasMatch()) << after.toStdString();
  EXPECT_GE(early.captured(1).toInt(), 6);
  EXPECT_EQ(early.captured(1), early.captured(2));
  EXPECT_EQ(occurrences(after, "microphone"), 1) << after.toStdString();
  EXPECT_EQ(occurrences(after, "computer audio"), 1) << after.toStdString();
}

// One input gone while everything else records: the sentences keep their
// usual words.
TEST_F(AudioLossSentencesTest, OneInputGoneKeepsTheUsualWords) {
  auto& r = recordingEverything();
  ASSERT_TRUE(r.isRecording());
  sim().disconnect(SimIDs::kMicrophoneUID);
  record(0.5);
  EXPECT_EQ(r.lastError(), DeviceEvents::disconnectSentence({"Mic"}, SimIDs::kMicrophoneName));
  record(6.0);
  EXPECT_EQ(r.lastError(), HealthWatchdog::micRecordingSentence());
  EXPECT_TRUE(r.lastError()->endsWith("the other tracks are unaffected."));
  stop();
}

}  // namespace
}  // namespace trovix::testing
