// A whole take with computer audio on the simulated hardware: the real routing
// switches the output to the companion, the relay plays it on, and the take's
// computer-audio file holds what the computer played.
#include <gtest/gtest.h>

#include <cmath>

#include "../stop/StopTestSupport.h"
#include "../take/WavReadBack.h"
#include "ScreenRecorder/core/routing/ComputerAudioRouting.h"
#include "ScreenRecorder/core/take/CaptureCallback.h"

namespace trovix::testing {
namespace {

double rms(const std::vector<float>& interleaved, int channels, int channel, size_t from, size_t to) {
  double sum = 0;
  size_t n = 0;
  for (size_t f = from; f < to; ++f, ++n) {
    const double v = interleaved[f * size_t(channels) + size_t(channel)];
    sum += v * v;
  }
  return n ? std::sqrt(sum / double(n)) : 0;
}

class ComputerAudioTakeTest : public StopTest {
 protected:
  ScreenRecorderManager& makeRoutedTakeRecorder() {
    auto& sim = useCatalogue(catalogue_);
    sim.setAuthorization(MediaType::Audio, AuthorizationStatus::Authorized);
    sim.setAuthorization(MediaType::Video, AuthorizationStatus::Authorized);
    RecorderServices services;
    services.overlays = overlays_;
    services.monitoring = monitoring_;
    services.routing = realRouting_;
    services.shell = shell_;
    recorder_ = std::make_unique<ScreenRecorderManager>(services);
    auto& r = *recorder_;
    settle();
    r.setScreenEnabled(false);
    r.setFeedbackAsk(&feedback_);
    settle();
    folder_ = home_.filePath("takes");
    QDir().mkpath(folder_);
    return r;
  }
  // Lets the take run `steps` × 10 ms, each step once the computer-audio
  // writer takes buffers again (virtual time outruns the writer's thread).
  void recordFor(int steps) {
    for (int step = 0; step < steps; ++step) {
      QElapsedTimer clock;
      clock.start();
      while (!recorder_->take().dawTrack->input->isReadyForMoreMediaData() && clock.elapsed() < 5000)
        QThread::msleep(1);
      vt_->advanceBy(std::chrono::milliseconds(10));
    }
  }
  std::shared_ptr<ComputerAudioRouting> realRouting_ = std::make_shared<ComputerAudioRouting>();
};

TEST_F(ComputerAudioTakeTest, TheComputerAudioFileIsStereoAndHoldsWhatWasPlayedIntoTheCompanion) {
  auto& r = makeRoutedTakeRecorder();
  // The computer plays a 1 kHz tone (amplitude 0.5) to the default output.
  sim().setSystemPlayback(SimChannelSignal::tone(1000, 0.5));
  sim().recordOutput(SimIDs::kBuiltInOutputUID, true);
  r.setCaptureSystemAudioForDaw(true);
  settle();
  ASSERT_TRUE(r.isHoldingAudioRouting());
  ASSERT_TRUE(r.usesVirtualAudioDevice());

  start(video());
  ASSERT_TRUE(r.isRecording()) << r.lastError().value_or("").toStdString();
  EXPECT_EQ(r.statusMessage(), QString::fromUtf8("Recording system audio\u2026"));
  recordFor(150);
  settle();
  stop();
  EXPECT_EQ(r.statusMessage(), "Saved") << r.lastError().value_or("").toStdString();
  // Ending the take leaves the routing in place.
  EXPECT_TRUE(r.isHoldingAudioRouting());

  const auto wav = readWav(folder_ + "/take_computer-audio.wav");
  ASSERT_EQ(wav.channels, 2);
  EXPECT_EQ(wav.sampleRate, 48000);
  EXPECT_EQ(wav.bits, 24);
  ASSERT_GT(wav.frames(), size_t(48000));
  // Past the padding at the start, both channels carry the tone at the track's
  // gain (the computer-audio trim on top of the user's 0 dB): the RMS of a sine
  // is its amplitude over the square root of 2; 1 kHz crosses zero 2000 times a
  // second.
  const double amplitude = 0.5 * std::pow(10.0, (r.dawGainDB() + CaptureCallback::kDawTrimDB) / 20);
  const size_t from = wav.frames() - 48000, to = wav.frames() - 480;
  for (int c = 0; c < 2; ++c) EXPECT_NEAR(rms(wav.samples, 2, c, from, to), amplitude / std::sqrt(2.0), 0.01) << c;
  int crossings = 0;
  for (size_t f = from + 1; f < to; ++f) crossings += (wav.at(f - 1, 0) < 0) != (wav.at(f, 0) < 0);
  EXPECT_NEAR(crossings, 2.0 * 1000 * double(to - from) / 48000, 4);

  // The relay played the same sound on the device the user listens on.
  const auto played = sim().playedSamples(SimIDs::kBuiltInOutputUID);
  ASSERT_GT(played.size(), size_t(2 * 48000));
  const size_t frames = played.size() / 2;
  EXPECT_NEAR(rms(played, 2, 0, frames - 48000, frames), 0.5 / std::sqrt(2.0), 0.01);

  r.setCaptureSystemAudioForDaw(false);
  settle();
  EXPECT_EQ(sim().audio().defaultOutputDevice(), sim().audioObjectID(SimIDs::kBuiltInOutputUID));
}

// The relay restarted while a take starts (low latency ticked as Start was
// pressed: the restart also rebuilds the computer-audio monitor session):
// the take still records computer audio, the session it writes from running
// all through it.
TEST_F(ComputerAudioTakeTest, ARelayRestartedAsATakeStartsLeavesTheTakeItsComputerAudio) {
  auto& r = makeRoutedTakeRecorder();
  sim().setSystemPlayback(SimChannelSignal::tone(1000, 0.5));
  r.setCaptureSystemAudioForDaw(true);
  settle();
  ASSERT_TRUE(r.isHoldingAudioRouting());

  r.startRecording(video());  // runs up to its first wait
  ASSERT_TRUE(r.isBusy());
  r.setLowLatencyMonitoring(true);
  settle();
  ASSERT_TRUE(r.isRecording()) << r.lastError().value_or("").toStdString();
  ASSERT_TRUE(r.isHoldingAudioRouting());
  EXPECT_TRUE(r.take().monitors.dawPreviewSession) << "the computer-audio session runs during the take";
  recordFor(100);
  settle();
  EXPECT_TRUE(r.take().monitors.dawPreviewSession);
  stop();
  EXPECT_EQ(r.statusMessage(), "Saved") << r.lastError().value_or("").toStdString();
  const auto wav = readWav(folder_ + "/take_computer-audio.wav");
  EXPECT_GT(wav.frames(), size_t(48000) / 2) << "computer audio in the take";
}

}  // namespace
}  // namespace trovix::testing
