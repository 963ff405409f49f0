#include <pulse/simple.h>

#include "e2e/x11/PulseClickTake.h"

namespace trovix::testing {
namespace {

using namespace x11test;
using namespace pulsetake;

constexpr const char* kListening = "TrovixTestPhones";


// A program playing to the default output in real time, 1 ms per write: a
// quiet stereo tone and, once asked, a click (full scale) that the output
// plays at a given host time. Where the click goes in the stream follows the
// stream's latency as the server reports it at the write that holds it. It
// keeps 200 ms queued, as a media player does, so that a busy machine keeping
// its thread from running a while never leaves the output without audio (the
// server would then play silence and drop the late audio, the click with it).
class ClickPlayer {
 public:
  ~ClickPlayer() { stop(); }
  bool start() {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, 2};
    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(kRate / 5 * 2 * sizeof(float));  // 200 ms
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(kRate / 100 * 2 * sizeof(float));  // 10 ms
    attr.fragsize = uint32_t(-1);
    int error = 0;
    stream_ = pa_simple_new(nullptr, "TrovixTestPlayer", PA_STREAM_PLAYBACK, nullptr, "clicks", &spec, nullptr,
                            &attr, &error);
    if (!stream_) return false;
    thread_ = std::thread([this] { run(); });
    return true;
  }
  void stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
    if (stream_) pa_simple_free(stream_);
    stream_ = nullptr;
  }
  // Asks for a click played at host time `at`.
  void clickAt(int64_t at) {
    clickPlays_ = 0;
    clickAt_ = at;
  }
  // When the output plays the click, as placed (none before it was written).
  std::optional<int64_t> clickPlays() const {
    const int64_t t = clickPlays_.load();
    return t ? std::optional<int64_t>(t) : std::nullopt;
  }

 private:
  void run() {
    constexpr int kChunk = 48;
    float chunk[kChunk * 2];
    int64_t frame = 0;
    while (running_) {
      int error = 0;
      const pa_usec_t latency = pa_simple_get_latency(stream_, &error);
      const int64_t firstPlays = Clocks::hostNanos() + int64_t(latency) * 1000;
      int64_t click = -1;
      if (const int64_t at = clickAt_.load(); at && !clickPlays_.load()) {
        click = std::max<int64_t>(0, ((at - firstPlays) * kRate + 999'999'999) / 1'000'000'000);
        if (click < kChunk)
          clickPlays_ = firstPlays + click * 1'000'000'000 / kRate;
        else
          click = -1;
      }
      for (int f = 0; f < kChunk; ++f) {
        const float v = f == click ? 1.0f : kToneLevel * float(std::sin(2 * M_PI * 300.0 * double(frame + f) / kRate));
        chunk[2 * f] = chunk[2 * f + 1] = v;
      }
      if (pa_simple_write(stream_, chunk, sizeof chunk, &error) < 0) return;
      frame += kChunk;
    }
  }

  pa_simple* stream_ = nullptr;
  std::thread thread_;
  std::atomic<bool> running_{true};
  std::atomic<int64_t> clickAt_{0};
  std::atomic<int64_t> clickPlays_{0};
};

// The take of the microphone pipe, with "Computer audio" ticked and a sink of
// the test's own as the output the user listens on.
class X11PulseComputerAudioTake : public X11PulseWholeTake {
 protected:
  void SetUp() override {
    TROVIX_REQUIRE_PULSE();
    previousDefault_ = defaultSink();
    phones_ = std::make_unique<LoadedModule>(
        "module-null-sink", QStringList{QString("sink_name=") + kListening, "format=float32le", "rate=48000",
                                        "channels=2", "sink_properties=device.description=TestPhones"});
    ASSERT_TRUE(phones_->ok());
    ASSERT_TRUE(pactl({"set-default-sink", kListening}));
    X11PulseWholeTake::SetUp();
  }
  void TearDown() override {
    player_.stop();
    if (recorder_) {
      recorder_->setCaptureSystemAudioForDaw(false);
      waitUntil([&] { return !recorder_->isHoldingAudioRouting(); }, 10000);
    }
    X11PulseWholeTake::TearDown();
    if (previousDefault_) pactl({"set-default-sink", QString::fromStdString(*previousDefault_)});
    phones_.reset();
  }

  std::optional<std::string> previousDefault_;
  std::unique_ptr<LoadedModule> phones_;
  ClickPlayer player_;
};

// Take after take in one run of the recorder, a sound played to the default
// output and the same sound fed to the microphone at one instant, well into
// the take, lie together in their files: each within 10 ms of when it
// happened (the click fed to the microphone's pipe, the click placed in the
// played stream), and the two within 10 ms of each other, in every take. The
// bounds do not widen with how late the machine ran.
TEST_F(X11PulseComputerAudioTake, ASoundPlayedAndTheSameSoundIntoTheMicrophoneAtOneInstantLieTogether) {
  ASSERT_NO_FATAL_FAILURE(arm({.computerAudio = true}));
  ASSERT_EQ(defaultSink(), "TrovixAudioDevice");
  ASSERT_TRUE(player_.start()) << "no playback stream on the default output";
  auto& r = *recorder_;
  // As a user would, the takes start once the computer audio's meter shows
  // what plays, and once the sound server has had a moment to settle the
  // companion's latency for the streams that just joined it: while they
  // join, its monitor can hand over more audio than its time.
  ASSERT_TRUE(waitUntil([&] { return r.levels().dawLevel() > 0.02f; }, 30000)) << "the computer audio's meter never moved";
  waitUntil([] { return false; }, 2000);

  constexpr int kTakes = 8;
  for (int take = 1; take <= kTakes; ++take) {
    SCOPED_TRACE("take " + std::to_string(take));
    ASSERT_NO_FATAL_FAILURE(startTake("take" + QString::number(take)));
    const int64_t click = feeder_->clickAt(start_ + 6'000'000'000);
    player_.clickAt(click);
    ASSERT_TRUE(waitUntil([&] { return player_.clickPlays().has_value(); }, 10000)) << "the click was never played";
    const int64_t played = *player_.clickPlays();
    ASSERT_NO_FATAL_FAILURE(stopTake(click + 1'000'000'000, click + 1'500'000'000));
    EXPECT_TRUE(r.statusMessage().startsWith("Saved"))
        << r.statusMessage().toStdString() << ": " << r.lastError().value_or("").toStdString();

    const auto wav = readWav(folder_ + "/take_computer-audio.wav");
    ASSERT_EQ(wav.channels, 2);
    ASSERT_EQ(wav.sampleRate, kRate);
    std::optional<size_t> computerAt;
    for (size_t f = 0; f < wav.frames() && !computerAt; ++f)
      if (std::abs(wav.at(f, 0)) > 0.3f) computerAt = f;
    const auto mic = expectClickAt("take_mic.wav", click);
    ASSERT_TRUE(computerAt) << "no click in the computer audio";
    ASSERT_TRUE(mic);
    const double computer = double(*computerAt) / kRate - double(played - start_) / 1e9;
    std::printf("take %d: microphone %+.2f ms, computer audio %+.2f ms (played %+.2f ms from the microphone's "
                "click); apart by %+.2f ms\n",
                take, *mic * 1e3, computer * 1e3, double(played - click) / 1e6, (computer - *mic) * 1e3);
    EXPECT_NEAR(computer, 0.0, kTolerance) << "the computer audio is not where its click was played";
    EXPECT_NEAR(computer - *mic, 0.0, kTolerance) << "the computer audio and the microphone lie apart";
  }
}

}  // namespace
}  // namespace trovix::testing
