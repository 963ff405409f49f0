// A take whose microphone hands over its audio in large blocks, as network
// sources and some Bluetooth ones do: the sound server's sine source delivers
// 2 s at a time whatever latency is asked. Every sample it delivered must be
// in the take's microphone file, in order, with no silence put in.
#include <gtest/gtest.h>

#include <QDir>
#include <cmath>
#include <cstdio>
#include <vector>

#include "Platform/media/Clocks.h"
#include "ScreenRecorder/core/take/WavReadBack.h"
#include "pulse/PulseRecorderTest.h"

namespace trovix::testing {
namespace {

const QString kMicID = QStringLiteral("TrovixBlockMic");
// Not a divisor of 100: a stretch of whole 10 ms buffers left out (short of a
// whole second) moves the sine's phase by at least a sample.
constexpr int kToneHz = 441;
constexpr double kTakeSeconds = 10;
// The source's blocks: the file may end up to one block before the stop.
constexpr double kBlockSeconds = 2;

struct BlockCase {
  const char* label;
  int sourceRate;  // the recorder reads at 48 kHz; the server converts
};

class BlockSourceTake : public PulseRecorderTest, public ::testing::WithParamInterface<BlockCase> {
 protected:
  void SetUp() override {
    PulseRecorderTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    mic_ = std::make_unique<LoadedModule>(
        "module-sine-source", QStringList{"source_name=" + kMicID, "rate=" + QString::number(GetParam().sourceRate),
                                          "frequency=" + QString::number(kToneHz),
                                          "source_properties=device.description=BlockMic"});
    ASSERT_TRUE(mic_->ok()) << "the server has no module-sine-source";
    installPlatform(LinuxPlatform::Parts{.screen = false, .audio = true, .cameras = false});
    if (HasFatalFailure()) return;
    ASSERT_TRUE(waitUntil([] { return Platform::capture().deviceWithUniqueID(kMicID.toStdString()) != nullptr; }));
  }
  std::unique_ptr<LoadedModule> mic_;
};

// Where the sine crosses zero upwards, in frames, from the first frame on
// (linear between the two samples around it).
std::vector<double> risingCrossings(const WavReadBack& wav, size_t first) {
  std::vector<double> at;
  for (size_t i = first + 1; i < wav.frames(); ++i) {
    const float a = wav.at(i - 1, 0), b = wav.at(i, 0);
    if (a < 0 && b >= 0) at.push_back(double(i - 1) + double(a) / double(a - b));
  }
  return at;
}

TEST_P(BlockSourceTake, EverySampleTheSourceDeliveredIsInTheMicrophoneFile) {
  auto& r = makeRecorder();
  r.setScreenEnabled(false);
  r.setSelectedMicDeviceID(kMicID);
  // The take starts once the source's blocks flow to the meter.
  ASSERT_TRUE(waitUntil([&] {
    const auto& m = r.take().monitors;
    return m.micPreviewSession && m.micPreviewSession->isRunning() && r.levels().micLevel() > 0;
  }, 30000)) << "the source's audio never reached the meter";

  const QString folder = home_.filePath("takes");
  QDir().mkpath(folder);
  r.startRecording(folder + "/take_video.mov");
  ASSERT_TRUE(waitUntil([&] { return r.isRecording() || r.lastError(); }, 30000));
  ASSERT_TRUE(r.isRecording()) << r.lastError().value_or("").toStdString();
  ASSERT_TRUE(r.take().recordingCommonStartTime);
  const MediaTime start = *r.take().recordingCommonStartTime;
  // Runs for the take's length; how fast the machine is changes nothing here.
  waitUntil([&] { return (Clocks::hostTime() - start).seconds() >= kTakeSeconds; }, 60000);
  const MediaTime stopAt = Clocks::hostTime();
  r.stopRecording();
  ASSERT_TRUE(waitUntil([&] { return !r.isBusy() && !r.isRecording(); }, 60000));
  const double takeSeconds = (stopAt - start).seconds();

  // Nothing dropped, nothing lost: the take is saved without a warning.
  const std::string shown = r.lastError().value_or("").toStdString();
  EXPECT_EQ(shown.find("dropped"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Audio was lost"), std::string::npos) << shown;
  EXPECT_EQ(r.statusMessage(), "Saved") << shown;

  const auto wav = readWav(folder + "/take_mic.wav");
  ASSERT_TRUE(wav.headerCoversFile());
  ASSERT_EQ(wav.channels, 1);
  ASSERT_EQ(wav.sampleRate, 48000);
  ASSERT_EQ(wav.bits, 24);
  const double wavSeconds = double(wav.frames()) / 48000.0;
  std::printf("take %.3f s, microphone file %.3f s\n", takeSeconds, wavSeconds);

  // The whole take's audio, short at most by the block that was still on
  // its way at the stop.
  EXPECT_GE(wavSeconds, takeSeconds - kBlockSeconds - 0.1);
  EXPECT_LE(wavSeconds, takeSeconds + 0.1);

  // Silence only before the source's first sample (the file starts at the
  // take's start), and at most a block of it; inside, the sine never holds
  // two zero samples in a row.
  size_t first = 0;
  while (first < wav.frames() && wav.at(first, 0) == 0.f) ++first;
  ASSERT_LT(first, wav.frames()) << "the microphone file is silent";
  EXPECT_LE(double(first) / 48000.0, kBlockSeconds) << "leading silence";
  size_t zeroRuns = 0, longest = 0;
  for (size_t i = first; i < wav.frames();) {
    size_t n = 0;
    while (i + n < wav.frames() && wav.at(i + n, 0) == 0.f) ++n;
    if (n >= 2) {
      if (++zeroRuns <= 3) ADD_FAILURE() << n << " zero samples at " << double(i) / 48000.0 << " s";
      longest = std::max(longest, n);
    }
    i += std::max<size_t>(n, 1);
  }
  EXPECT_EQ(zeroRuns, 0u) << "the longest " << longest << " samples";

  // Phase-continuous: every period of the sine as long as the next, so no
  // stretch of it is missing or repeated anywhere in the file.
  const std::vector<double> crossings = risingCrossings(wav, first);
  ASSERT_GT(crossings.size(), size_t(kToneHz * 5));
  const double period = 48000.0 / kToneHz;
  int jumps = 0;
  for (size_t k = 1; k < crossings.size(); ++k) {
    const double off = crossings[k] - crossings[k - 1] - period;
    if (std::abs(off) > 0.25 && ++jumps <= 3)
      ADD_FAILURE() << "the sine jumps by " << off << " frames at " << crossings[k] / 48000.0 << " s";
  }
  EXPECT_EQ(jumps, 0);
}

INSTANTIATE_TEST_SUITE_P(Rates, BlockSourceTake,
                         ::testing::Values(BlockCase{"At48kHz", 48000}, BlockCase{"At44kHz", 44100}),
                         [](const ::testing::TestParamInfo<BlockCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace trovix::testing
