#include <gtest/gtest.h>

#include <QDir>
#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "ScreenRecorder/core/take/WavReadBack.h"
#include "pulse/KnownFeedReadBack.h"
#include "pulse/PulseRecorderTest.h"

namespace trovix::testing {
namespace {

// A take in real time on the "linux" platform: audio from the sound server,
// the rest from whatever the platform found (the simulation where a service is
// missing). The microphone is an 8-channel pipe source of this test's own,
// fed with known content.
class LinuxTakeTest : public PulseRecorderTest {
 protected:
  void SetUp() override {
    PulseRecorderTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    fifo_ = home_.filePath("take-mic.fifo");
    mic_ = std::make_unique<LoadedModule>(
        "module-pipe-source", QStringList{"source_name=TrovixTakeMic8", "file=" + fifo_, "format=float32le",
                                          "rate=48000", "channels=8",
                                          "source_properties=device.description=TakeMic8"});
    ASSERT_TRUE(mic_->ok());
    installPlatform();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(waitUntil([] { return Platform::capture().deviceWithUniqueID("TrovixTakeMic8") != nullptr; }));
  }

  QString fifo_;
  std::unique_ptr<LoadedModule> mic_;
};

TEST_F(LinuxTakeTest, EveryChannelOfAnEightChannelMicrophoneLandsBitExactInItsOwnWav) {
  // A pipe source reads its FIFO only while someone records it: keep one
  // recording open for the whole test so that the content flows in real time.
  auto keepAlive = Platform::capture().makeSession();
  PlatformError error;
  keepAlive->addInput(Platform::capture().makeDeviceInput(Platform::capture().deviceWithUniqueID("TrovixTakeMic8"), &error));
  keepAlive->addOutput(Platform::capture().makeAudioDataOutput());
  keepAlive->startRunning();
  FifoFeeder feeder(fifo_.toStdString(), 8);
  ASSERT_TRUE(feeder.start());
  auto& r = makeRecorder(std::make_shared<AudioMonitoring>(log_));
  r.setScreenEnabled(false);
  r.setSelectedMicDeviceID(QString("TrovixTakeMic8"));
  r.setSelectedMicChannelIndex(0);
  ExtraAudioInputList extras;
  for (int c = 1; c < 8; ++c) {
    auto row = ExtraAudioInputConfig::newRow();
    row.deviceID = QString("TrovixTakeMic8");
    row.channelIndex = c;
    extras.push_back(row);
  }
  r.setExtraAudioInputs(extras);
  waitUntil([] { return false; }, 500);  // monitor sessions

  const QString folder = home_.filePath("takes");
  QDir().mkpath(folder);
  r.startRecording(folder + "/take_video.mov");
  ASSERT_TRUE(waitUntil([&] { return r.isRecording() || r.lastError(); }, 30000));
  ASSERT_TRUE(r.isRecording()) << r.lastError().value_or("").toStdString();
  const int64_t fedAtStart = feeder.framesWritten();
  ASSERT_TRUE(waitUntil([&] { return feeder.framesWritten() > fedAtStart + 96000; }, 30000));  // two seconds
  r.stopRecording();
  ASSERT_TRUE(waitUntil([&] { return !r.isBusy() && !r.isRecording(); }, 60000));
  feeder.stop();
  keepAlive->stopRunning();
  const int64_t fed = feeder.framesWritten();

  QStringList written = QDir(folder).entryList(QDir::Files);
  written.sort();
  ASSERT_EQ(written.size(), 8) << written.join(", ").toStdString();
  std::optional<int64_t> commonFrame;
  std::optional<std::vector<StallSilence>> commonSilences;
  const std::vector<int64_t> lateFrames = feeder.lateFrames();
  for (int c = 0; c < 8; ++c) {
    SCOPED_TRACE(c);
    const QString name = c == 0 ? "take_mic.wav" : "take_TakeMic8_ch" + QString::number(c + 1) + ".wav";
    ASSERT_TRUE(written.contains(name)) << written.join(", ").toStdString();
    const auto wav = readWav(folder + "/" + name);
    ASSERT_EQ(wav.channels, 1);
    ASSERT_EQ(wav.sampleRate, 48000);
    ASSERT_EQ(wav.bits, 24);
    ASSERT_GT(wav.frames(), 48000u);
    // Leading silence is the padding to the take's common start.
    size_t first = 0;
    while (first < wav.frames() && wav.at(first, 0) == 0.f) ++first;
    auto frame = knownFrameOf(wav, first, c, fed);
    ASSERT_TRUE(frame) << "channel " << c << "'s content is not in its file";
    // Every file starts at the same instant, within the 10 ms the whole-take
    // tests allow (each input has its own stream, stamped on its own).
    if (!commonFrame) commonFrame = *frame - int64_t(first);
    EXPECT_NEAR(double(*frame - int64_t(first)), double(*commonFrame), 480.0) << "every file lines up with the others";
    int mismatches = 0;
    const auto silences = feedInPlace(wav, first, *frame, c, lateFrames, &mismatches);
    EXPECT_EQ(mismatches, 0);
    // One stream carries every channel: a stall is in every file alike.
    if (!commonSilences) commonSilences = silences;
    EXPECT_EQ(silences, *commonSilences) << "channel " << c << " differs from channel 0";
    if (c == 0) {
      for (const StallSilence& s : silences)
        std::printf("the feed stalled: %zu frames of silence at frame %zu, before feed frame %lld\n", s.length, s.at,
                    static_cast<long long>(s.feedFrame));
    }
  }
}

}  // namespace
}  // namespace trovix::testing
