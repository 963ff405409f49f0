#include <pulse/pulseaudio.h>

#include <vector>

#include "Platform/linux/pulse/ServerTime.h"
#include "e2e/x11/PulseClickTake.h"

namespace trovix::testing {
namespace {

using namespace x11test;
using namespace pulsetake;

constexpr const char* kListening = "TrovixTestPhones";


// A program playing to the default output in real time, 1 ms per write: a
// quiet stereo tone and, once asked, a click (full scale) placed to play at a
// given host time. It keeps 200 ms queued, as a media player does, so that a
// busy machine keeping its thread from running a while never leaves the
// output without audio. When the click plays is the server's own account,
// taken once the output has taken the click: the first reports made after
// that, each turned to the host clock as the recorder turns its own (the
// report's instant, the output's latency, how far the stream was read). The
// library's running estimate of the latency is good enough to place the
// click, not to tell when it played: on a busy machine it is off by ten
// milliseconds and more.
class ClickPlayer {
 public:
  ~ClickPlayer() { stop(); }
  bool start() {
    loop_ = pa_threaded_mainloop_new();
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "TrovixTestPlayer");
    pa_context_set_state_callback(context_, &ClickPlayer::wake, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) return false;
    pa_threaded_mainloop_lock(loop_);
    pa_threaded_mainloop_start(loop_);
    const bool ok = connect();
    pa_threaded_mainloop_unlock(loop_);
    if (!ok) return false;
    thread_ = std::thread([this] { run(); });
    return true;
  }
  void stop() {
    running_ = false;
    if (loop_) {
      pa_threaded_mainloop_lock(loop_);
      pa_threaded_mainloop_signal(loop_, 0);
      pa_threaded_mainloop_unlock(loop_);
    }
    if (thread_.joinable()) thread_.join();
    if (loop_) pa_threaded_mainloop_stop(loop_);
    if (stream_) pa_stream_unref(stream_);
    if (context_) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (loop_) pa_threaded_mainloop_free(loop_);
    stream_ = nullptr;
    context_ = nullptr;
    loop_ = nullptr;
  }
  // Asks for a click played at host time `at`.
  void clickAt(int64_t at) {
    clickPlays_ = 0;
    clickAt_ = at;
  }
  // When the output played the click, as the server tells (none before).
  std::optional<int64_t> clickPlays() const {
    const int64_t t = clickPlays_.load();
    return t ? std::optional<int64_t>(t) : std::nullopt;
  }

 private:
  static constexpr int kChunk = 48;
  static constexpr size_t kFrameBytes = 2 * sizeof(float);
  static constexpr int kReports = 3;

  static void wake(pa_context*, void* self) { pa_threaded_mainloop_signal(static_cast<ClickPlayer*>(self)->loop_, 0); }
  static void wakeStream(pa_stream*, void* self) {
    pa_threaded_mainloop_signal(static_cast<ClickPlayer*>(self)->loop_, 0);
  }
  static void wakeWritable(pa_stream*, size_t, void* self) {
    pa_threaded_mainloop_signal(static_cast<ClickPlayer*>(self)->loop_, 0);
  }

  // With the loop locked.
  bool connect() {
    for (;;) {
      const auto state = pa_context_get_state(context_);
      if (state == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(state)) return false;
      pa_threaded_mainloop_wait(loop_);
    }
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, 2};
    stream_ = pa_stream_new(context_, "clicks", &spec, nullptr);
    if (!stream_) return false;
    pa_stream_set_state_callback(stream_, &ClickPlayer::wakeStream, this);
    pa_stream_set_write_callback(stream_, &ClickPlayer::wakeWritable, this);
    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(kRate / 5 * kFrameBytes);  // 200 ms
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(kRate / 100 * kFrameBytes);  // 10 ms
    attr.fragsize = uint32_t(-1);
    const auto flags = pa_stream_flags_t(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) < 0) return false;
    for (;;) {
      const auto state = pa_stream_get_state(stream_);
      if (state == PA_STREAM_READY) return true;
      if (!PA_STREAM_IS_GOOD(state)) return false;
      pa_threaded_mainloop_wait(loop_);
    }
  }

  void run() {
    float chunk[kChunk * 2];
    int64_t frame = 0;
    pa_threaded_mainloop_lock(loop_);
    while (running_) {
      if (pa_stream_writable_size(stream_) < sizeof chunk) {
        pa_threaded_mainloop_wait(loop_);
        continue;
      }
      int64_t click = -1;
      pa_usec_t latency = 0;
      int negative = 0;
      if (const int64_t at = clickAt_.load(); at && clickFrame_ < 0 && !clickPlays_.load() &&
                                              pa_stream_get_latency(stream_, &latency, &negative) == 0) {
        const int64_t firstPlays = Clocks::hostNanos() + (negative ? 0 : int64_t(latency) * 1000);
        click = std::max<int64_t>(0, ((at - firstPlays) * kRate + 999'999'999) / 1'000'000'000);
        if (click >= kChunk) click = -1;
      }
      for (int f = 0; f < kChunk; ++f) {
        const float v = f == click ? 1.0f : kToneLevel * float(std::sin(2 * M_PI * 300.0 * double(frame + f) / kRate));
        chunk[2 * f] = chunk[2 * f + 1] = v;
      }
      if (pa_stream_write(stream_, chunk, sizeof chunk, nullptr, 0, PA_SEEK_RELATIVE) < 0) break;
      if (click >= 0) {
        clickFrame_ = frame + click;
        heard_.clear();
        askTiming();
      }
      frame += kChunk;
    }
    pa_threaded_mainloop_unlock(loop_);
  }

  // With the loop locked. Reports are asked one after another until the
  // output has taken the click and a few reports since have told when it plays.
  void askTiming() {
    pa_operation* op = pa_stream_update_timing_info(
        stream_, [](pa_stream*, int success, void* self) { static_cast<ClickPlayer*>(self)->timingReport(success); },
        this);
    if (op) pa_operation_unref(op);
  }
  void timingReport(int success) {
    if (clickFrame_ < 0 || !stream_) return;
    const pa_timing_info* timing = success ? pa_stream_get_timing_info(stream_) : nullptr;
    if (timing && !timing->read_index_corrupt && timing->playing) {
      const int64_t read = timing->read_index / int64_t(kFrameBytes);
      if (read > clickFrame_) {
        const int64_t at = hostNanosOfServerTime(timing->timestamp);
        heard_.push_back(at + int64_t(timing->sink_usec) * 1000 - (read - clickFrame_) * 1'000'000'000 / kRate);
      }
    }
    if (int(heard_.size()) < kReports) {
      askTiming();
      return;
    }
    std::sort(heard_.begin(), heard_.end());
    clickPlays_ = heard_[heard_.size() / 2];
    clickFrame_ = -1;
    clickAt_ = 0;
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  std::thread thread_;
  std::atomic<bool> running_{true};
  std::atomic<int64_t> clickAt_{0};
  std::atomic<int64_t> clickPlays_{0};
  int64_t clickFrame_ = -1;      // stream frame of the click, until it is placed in time
  std::vector<int64_t> heard_;  // when the click plays, by each report since the output took it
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
