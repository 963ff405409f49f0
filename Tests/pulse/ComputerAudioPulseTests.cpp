// "Computer audio" in the recorder on a real sound server: the default output
// moves to the companion sink "TrovixAudioDevice" and back, a take records what
// a player sends to the default output as a stereo WAV, and the relay plays it
// on the sink the user listens on (label pulse).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <mutex>

#include "Platform/linux/LinuxPlatform.h"
#include "Platform/system/Defaults.h"
#include "ScreenRecorder/audio_routing/SystemOutputRouter.h"
#include "ScreenRecorder/core/manager/ScreenRecorderManager.h"
#include "ScreenRecorder/core/take/CaptureCallback.h"
#include "ScreenRecorder/core/take/RecorderTake.h"
#include "ScreenRecorder/core/take/WavReadBack.h"
#include "pulse/PulseTestSupport.h"
#include "support/ChildProcess.h"
#include "support/TestSettings.h"

namespace trovix::testing {
namespace {

constexpr const char* kListening = "TrovixTestPhones";


// Where a stretch of stereo audio stands against the known content (channel 0
// on the left, channel 1 on the right) at a gain, within `tolerance`: every
// frame is the next known frame, the same one again (a repeat), a later one
// (frames skipped), or silence.
struct ContentWalk {
  ContentWalk(double gain = 1, double tolerance = 0) : gain_(gain), tolerance_(tolerance) {}
  int64_t matched = 0;     // frames equal to the known content
  int64_t longestRun = 0;  // consecutive known frames, the longest
  int64_t silent = 0;      // after the first known frame
  int64_t foreign = 0;     // frames that are none of the above
  int64_t jumps = 0;       // places where known frames were skipped
  std::vector<int64_t> foreignAt;  // the first few of them

  template <typename At>
  void walk(int64_t frames, At at, int64_t fed) {
    std::optional<int64_t> next;
    int64_t run = 0;
    for (int64_t f = 0; f < frames; ++f) {
      const float l = at(f, 0), r = at(f, 1);
      if (l == 0 && r == 0) {
        if (next) ++silent;
        run = 0;
        continue;
      }
      if (next && is(l, r, *next)) {
        ++matched;
        ++*next;
        longestRun = std::max(longestRun, ++run);
        continue;
      }
      if (next && *next > 0 && is(l, r, *next - 1)) continue;
      // Somewhere else in the content: look for it (after many strangers, no
      // longer: the verdict stands). Left and right together occur once in
      // the content, so one frame places it; under a gain a neighbour may
      // pass too, so the place whose next frames go on matching longest (up
      // to four), then the closest fit, is the frame. Fewer than four is
      // still that place: a skip or a silence may come right after it (the
      // relay drops a cycle's first frame when it steers the fill down).
      std::optional<int64_t> found;
      int64_t longest = 0;
      double closest = 0;
      for (int64_t m = 0; m < fed && foreign < 64; ++m) {
        if (!is(l, r, m)) continue;
        double off = 0;
        int64_t length = 0;
        while (length < 4 && f + length < frames && is(at(f + length, 0), at(f + length, 1), m + length)) {
          off += distance(at(f + length, 0), at(f + length, 1), m + length);
          ++length;
        }
        if (!found || length > longest || (length == longest && off < closest)) {
          found = m;
          longest = length;
          closest = off;
        }
      }
      if (!found) {
        ++foreign;
        if (foreignAt.size() < 8) foreignAt.push_back(f);
        run = 0;
        continue;
      }
      if (next) ++jumps;
      next = *found + 1;
      ++matched;
      run = 1;
      longestRun = std::max<int64_t>(longestRun, 1);
    }
  }

 private:
  bool is(float l, float r, int64_t frame) const {
    return std::abs(double(l) - gain_ * knownSample(frame, 0)) <= tolerance_ &&
           std::abs(double(r) - gain_ * knownSample(frame, 1)) <= tolerance_;
  }
  double distance(float l, float r, int64_t frame) const {
    return std::abs(double(l) - gain_ * knownSample(frame, 0)) + std::abs(double(r) - gain_ * knownSample(frame, 1));
  }
  double gain_, tolerance_;
};

// The walk on what a relay plays: silence, three frames, the next one
// dropped as the input side steers down, then on; a repeat; and one frame
// that is none of the content's (two frames mixed).
TEST(ContentWalkTest, SkipsRightAfterAJumpAreTheContentAndAMixIsNot) {
  std::vector<std::pair<float, float>> played(3, {0.f, 0.f});
  auto content = [&](int64_t n) { played.emplace_back(knownSample(n, 0), knownSample(n, 1)); };
  for (int64_t n = 500; n < 503; ++n) content(n);
  for (int64_t n = 504; n < 600; ++n) content(n);
  content(599);  // a repeat
  for (int64_t n = 600; n < 700; ++n) content(n);
  auto at = [&](int64_t f, int c) { return c == 0 ? played[size_t(f)].first : played[size_t(f)].second; };
  ContentWalk walk;
  walk.walk(int64_t(played.size()), at, 1000);
  EXPECT_EQ(walk.foreign, 0);
  EXPECT_EQ(walk.jumps, 1);
  EXPECT_EQ(walk.matched, 199);

  played.insert(played.begin() + 50, {knownSample(10, 0) + knownSample(20, 0), knownSample(10, 1) + knownSample(20, 1)});
  ContentWalk mixed;
  mixed.walk(int64_t(played.size()), at, 1000);
  EXPECT_EQ(mixed.foreign, 1);
}

// Where the first frames that are none of the content's stand, with their
// neighbours, in steps of 2^-23 (left, right): the content's frame n is
// (n + 1, 2n + 978) until it wraps.
template <typename At>
std::string foreignFrames(const ContentWalk& walk, int64_t frames, At at) {
  std::string text;
  for (const int64_t f : walk.foreignAt) {
    text += "frame " + std::to_string(f) + ":";
    for (int64_t g = std::max<int64_t>(0, f - 3); g < std::min(frames, f + 4); ++g) {
      text += (g == f ? " [" : " (") + std::to_string(std::llround(at(g, 0) * 8388608.0)) + ", " +
              std::to_string(std::llround(at(g, 1) * 8388608.0)) + (g == f ? "]" : ")");
    }
    text += "\n";
  }
  return text;
}

class ComputerAudioPulseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TROVIX_REQUIRE_PULSE();
    ASSERT_TRUE(home_.isValid());
    savedStateHome_ = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", home_.filePath("state").toUtf8());
    previousDefault_ = defaultSink();
    // The sink the user listens on, made the default output.
    phones_ = std::make_unique<LoadedModule>(
        "module-null-sink", QStringList{QString("sink_name=") + kListening, "format=float32le", "rate=48000",
                                        "channels=2", "sink_properties=device.description=TestPhones"});
    ASSERT_TRUE(phones_->ok());
    ASSERT_TRUE(pactl({"set-default-sink", kListening}));
    std::string report;
    previous_ = Platform::install(LinuxPlatform::make(&report));
    installed_ = true;
    ASSERT_NE(report.find("audio: PulseAudio"), std::string::npos) << report;
    ASSERT_TRUE(waitUntil([] {
      auto& hw = Platform::audio();
      return SystemOutputRouter::deviceID(hw, kListening) && SystemOutputRouter::deviceID(hw, "TrovixAudioDevice") &&
             hw.defaultOutputDevice() == SystemOutputRouter::deviceID(hw, kListening);
    }));
  }
  void TearDown() override {
    stopListening();
    if (player_) {
      player_->stop(5000);
    }
    if (feeder_) feeder_->stop();
    recorder_.reset();
    QCoreApplication::processEvents();
    if (installed_) Platform::install(previous_);
    if (previousDefault_) pactl({"set-default-sink", QString::fromStdString(*previousDefault_)});
    phones_.reset();
    if (savedStateHome_.isEmpty())
      qunsetenv("XDG_STATE_HOME");
    else
      qputenv("XDG_STATE_HOME", savedStateHome_);
  }

  ScreenRecorderManager& makeRecorder() {
    // The real routing, monitor sessions and watchdog.
    recorder_ = std::make_unique<ScreenRecorderManager>(RecorderServices{});
    waitUntil([] { return false; }, 300);  // start-up tasks
    recorder_->setScreenEnabled(false);
    return *recorder_;
  }

  // A player sending the known content to the default output.
  void startPlayer() {
    player_ = std::make_unique<ChildProcess>();
    ASSERT_TRUE(startKnownContentPlayer(home_.filePath("player.fifo"), *player_, feeder_));
  }

  // Records the listening sink's monitor: what the user hears.
  void listen(const char* sink = kListening) {
    auto& capture = Platform::capture();
    session_ = capture.makeSession();
    PlatformError error;
    auto input = capture.makeDeviceInput(capture.deviceWithUniqueID(sink), &error);
    ASSERT_TRUE(input) << error.description;
    auto output = capture.makeAudioDataOutput();
    output->setAudioSettings(AudioFormat::float32(48000, 2));
    output->setSampleBufferDelegate(
        [this](CaptureOutput&, const Ref<SampleBuffer>& b) {
          std::lock_guard lock(heardMutex_);
          const float* s = b->samples<float>();
          heard_.insert(heard_.end(), s, s + b->numSamples * 2);
        },
        heardQueue_);
    session_->addInput(input);
    session_->addOutput(output);
    session_->startRunning();
  }
  // No buffer is made after stopRunning returns, but those already made may
  // still be on their way to the delegate: they are waited for.
  void stopListening() {
    if (!session_) return;
    session_->stopRunning();
    heardQueue_->drain();
  }
  int64_t heardKnownFrames() {
    std::lock_guard lock(heardMutex_);
    int64_t n = 0;
    for (size_t i = 0; i + 1 < heard_.size(); i += 2) n += heard_[i] != 0.f;
    return n;
  }

  // Starts a take writing into home_/takes and waits until it runs or fails;
  // that folder.
  QString startTake() {
    const QString folder = home_.filePath("takes");
    QDir().mkpath(folder);
    recorder_->startRecording(folder + "/take_video.mov");
    waitUntil([&] { return recorder_->isRecording() || recorder_->lastError(); }, 30000);
    return folder;
  }
  // The computer-audio WAV of a take: stereo, 48 kHz, 24 bits, every sound in
  // it the player's and a second of it unbroken. The track carries the user's
  // gain and its own trim; at 24 bits a sample is within one step (plus the
  // float rounding) of it.
  double dawGain() const {
    return std::pow(10.0, (recorder_->dawGainDB() + CaptureCallback::kDawTrimDB) / 20);
  }
  void expectPlayersContent(const WavReadBack& wav, int64_t fed) {
    ASSERT_EQ(wav.channels, 2);
    EXPECT_EQ(wav.sampleRate, 48000);
    EXPECT_EQ(wav.bits, 24);
    ContentWalk recorded(dawGain(), 1.01 / 8388608);
    recorded.walk(int64_t(wav.frames()), [&](int64_t f, int c) { return wav.at(size_t(f), c); }, fed);
    EXPECT_EQ(recorded.foreign, 0) << "every sound in the file is the player's, left and right in place";
    EXPECT_GT(recorded.longestRun, 48000) << "a second of it unbroken";
  }

  // The running relay's counters, for messages.
  static std::string relaySummary(ScreenRecorderManager& r) {
    const auto* relay = r.services().routing->systemAudioRelay(r);
    return relay ? relay->telemetry().summary() : std::string("no relay");
  }

  QTemporaryDir home_;
  TestSettings settings_{home_};
  QByteArray savedStateHome_;
  std::optional<std::string> previousDefault_;
  std::unique_ptr<LoadedModule> phones_;
  std::shared_ptr<PlatformBackends> previous_;
  bool installed_ = false;
  std::unique_ptr<ScreenRecorderManager> recorder_;
  std::unique_ptr<ChildProcess> player_;
  std::unique_ptr<FifoFeeder> feeder_;
  std::shared_ptr<CaptureSession> session_;
  std::shared_ptr<SerialQueue> heardQueue_ = SerialQueue::create("test.computerAudio.listening");
  std::mutex heardMutex_;
  std::vector<float> heard_;  // stereo
};

TEST_F(ComputerAudioPulseTest, TickingMovesTheDefaultOutputToTheCompanionAndUntickingPutsItBack) {
  auto& r = makeRecorder();
  const QString key = SystemOutputRouter::kPendingRestoreKey;
  ASSERT_FALSE(Defaults::standard().string(key));
  r.setCaptureSystemAudioForDaw(true);
  ASSERT_TRUE(waitUntil([&] { return r.isHoldingAudioRouting() || r.lastError(); }, 30000));
  ASSERT_TRUE(r.isHoldingAudioRouting()) << r.lastError().value_or("").toStdString();
  EXPECT_TRUE(r.usesVirtualAudioDevice());
  EXPECT_EQ(defaultSink(), "TrovixAudioDevice") << "the server's default sink";
  EXPECT_EQ(Defaults::standard().string(key), QString(kListening));
  EXPECT_EQ(SystemOutputRouter::name(Platform::audio(), *r.services().routing->outputDeviceBeforeRecording(r)),
            "TestPhones");
  // Both of the relay's devices cycle (the listening sink's may start late).
  ASSERT_TRUE(waitUntil(
      [&] {
        const auto counts = r.services().routing->relayIOCounters(r);
        return counts && counts->source > 10 && counts->output > 10;
      },
      30000));
  // The listening sink's first cycle may come a second or more after the
  // companion's; the ring that filled meanwhile is dropped, so the fill comes
  // back to the band around the target (plus a cycle of each side) within
  // seconds instead of draining one frame a cycle for minutes.
  const auto* relay = r.services().routing->systemAudioRelay(r);
  ASSERT_TRUE(relay);
  EXPECT_TRUE(waitUntil(
      [&] {
        const auto t = relay->telemetry();
        return t.framesOut > 48000 &&
               t.fillNow <= t.targetFrames + 256 + t.sourceCycleFrames + t.outputCycleFrames;
      },
      20000))
      << relay->telemetry().summary();

  r.setCaptureSystemAudioForDaw(false);
  ASSERT_TRUE(waitUntil([&] { return !r.isHoldingAudioRouting(); }, 10000));
  EXPECT_EQ(defaultSink(), kListening);
  EXPECT_FALSE(Defaults::standard().string(key));
  const auto last = r.services().routing->lastRelayTelemetry(r);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->destination, "TestPhones");
  EXPECT_GT(last->framesOut, 0);
  EXPECT_EQ(last->sampleRate, 48000);
}

TEST_F(ComputerAudioPulseTest, ATakeRecordsWhatThePlayerSendsAsStereoAndTheListeningSinkHearsIt) {
  auto& r = makeRecorder();
  r.setCaptureSystemAudioForDaw(true);
  ASSERT_TRUE(waitUntil([&] { return r.isHoldingAudioRouting() || r.lastError(); }, 30000));
  ASSERT_TRUE(r.isHoldingAudioRouting()) << r.lastError().value_or("").toStdString();
  ASSERT_EQ(defaultSink(), "TrovixAudioDevice");
  listen();
  startPlayer();
  // The player buffers before it plays, and a fresh sink's monitor may start
  // late: wait until the listening sink has played half a second of it.
  ASSERT_TRUE(waitUntil([&] { return heardKnownFrames() > 24000; }, 60000)) << "nothing reached the listening sink";

  const QString folder = startTake();
  ASSERT_TRUE(r.isRecording()) << r.lastError().value_or("").toStdString();
  const int64_t fedAtStart = feeder_->framesWritten();
  ASSERT_TRUE(waitUntil([&] { return feeder_->framesWritten() > fedAtStart + 96000; }, 30000));  // two seconds
  r.stopRecording();
  ASSERT_TRUE(waitUntil([&] { return !r.isBusy() && !r.isRecording(); }, 60000));
  EXPECT_TRUE(r.isHoldingAudioRouting()) << "ending a take leaves the routing in place";
  // The relay plays in real time: on a starved machine it skips now and then
  // (its counters say so). While the player plays on, listen until a tenth of
  // a second has come through unbroken in the last second heard.
  waitUntil(
      [&] {
        std::lock_guard lock(heardMutex_);
        const int64_t frames = int64_t(heard_.size() / 2);
        const int64_t from = std::max<int64_t>(0, frames - 48000);
        ContentWalk tail;
        tail.walk(frames - from, [&](int64_t f, int c) { return heard_[size_t((from + f) * 2 + c)]; },
                  feeder_->framesWritten());
        return tail.longestRun > 4800;
      },
      30000);
  stopListening();
  feeder_->stop();
  const int64_t fed = feeder_->framesWritten();

  expectPlayersContent(readWav(folder + "/take_computer-audio.wav"), fed);

  std::lock_guard lock(heardMutex_);
  ContentWalk heard;  // played as it came: bit for bit
  heard.walk(int64_t(heard_.size() / 2), [&](int64_t f, int c) { return heard_[size_t(f * 2 + c)]; }, fed);
  EXPECT_EQ(heard.foreign, 0) << "the relay plays the player's frames, nothing else\n"
                               << foreignFrames(heard, int64_t(heard_.size() / 2),
                                                [&](int64_t f, int c) { return heard_[size_t(f * 2 + c)]; })
                               << relaySummary(r);
  EXPECT_GT(heard.matched, 96000);
  EXPECT_GT(heard.longestRun, 4800) << "a tenth of a second unbroken";

  r.setCaptureSystemAudioForDaw(false);
  ASSERT_TRUE(waitUntil([&] { return !r.isHoldingAudioRouting(); }, 10000));
  EXPECT_EQ(defaultSink(), kListening);
}

// Frames of the player's content after the server resampled it (on its way
// to a listening sink at another rate and back): no longer bit for bit, but
// the right channel of the known content stays twice the left plus 976 steps.
int64_t resampledPlayerFrames(const std::vector<float>& stereo) {
  int64_t n = 0;
  for (size_t i = 0; i + 1 < stereo.size(); i += 2) {
    const double l = stereo[i] * 8388608.0, r = stereo[i + 1] * 8388608.0;
    if (r != 0 && std::abs(r - (2 * l + 976)) < 8000) ++n;
  }
  return n;
}

TEST_F(ComputerAudioPulseTest, ListeningAt44_1kHzTheRelayPlaysAndTheTakeStaysAt48kHz) {
  constexpr const char* kPhones44 = "TrovixTestPhones44";
  LoadedModule phones44("module-null-sink", {QString("sink_name=") + kPhones44, "format=float32le", "rate=44100",
                                             "channels=2", "sink_properties=device.description=TestPhones44"});
  ASSERT_TRUE(phones44.ok());
  ASSERT_TRUE(pactl({"set-default-sink", kPhones44}));
  ASSERT_TRUE(waitUntil([&] {
    auto& hw = Platform::audio();
    const auto id = SystemOutputRouter::deviceID(hw, kPhones44);
    return id && hw.defaultOutputDevice() == id && Platform::capture().deviceWithUniqueID(kPhones44);
  }));
  // An idle sink may take the rate of the next stream played to it: silence
  // played at 44.1 kHz all along keeps it at its own rate.
  ChildProcess silence;
  ASSERT_TRUE(silence.start("pacat", {"--playback", "--raw", QString("--device=") + kPhones44, "--format=float32le",
                                      "--rate=44100", "--channels=2", "--client-name=TestSilence", "/dev/zero"}));
  ASSERT_TRUE(waitUntil([&] {
    const auto inputs = pactl({"list", "short", "sink-inputs"});
    return inputs && !inputs->empty();
  }));
  listen(kPhones44);
  auto& r = makeRecorder();
  r.setCaptureSystemAudioForDaw(true);
  ASSERT_TRUE(waitUntil([&] { return r.isHoldingAudioRouting() || r.lastError(); }, 30000));
  ASSERT_TRUE(r.isHoldingAudioRouting()) << r.lastError().value_or("").toStdString();
  EXPECT_FALSE(r.lastError()) << r.lastError()->toStdString();
  startPlayer();
  ASSERT_TRUE(waitUntil(
      [&] {
        std::lock_guard lock(heardMutex_);
        return resampledPlayerFrames(heard_) > 24000;
      },
      60000))
      << "nothing reached the listening sink";

  const QString folder = startTake();
  ASSERT_TRUE(r.isRecording()) << r.lastError().value_or("").toStdString();
  const int64_t fedAtStart = feeder_->framesWritten();
  ASSERT_TRUE(waitUntil([&] { return feeder_->framesWritten() > fedAtStart + 96000; }, 30000));
  r.stopRecording();
  ASSERT_TRUE(waitUntil([&] { return !r.isBusy() && !r.isRecording(); }, 60000));
  stopListening();
  feeder_->stop();
  const int64_t fed = feeder_->framesWritten();
  EXPECT_EQ(Platform::audio().nominalSampleRate(*SystemOutputRouter::deviceID(Platform::audio(), kPhones44)),
            44100.0)
      << "the listening sink kept its own rate";
  const auto* relay = r.services().routing->systemAudioRelay(r);
  ASSERT_TRUE(relay);
  EXPECT_EQ(relay->telemetry().destination, "TestPhones44");
  EXPECT_EQ(relay->telemetry().sampleRate, 48000);
  EXPECT_GT(relay->telemetry().framesOut, 48000);

  expectPlayersContent(readWav(folder + "/take_computer-audio.wav"), fed);
  {
    std::lock_guard lock(heardMutex_);
    EXPECT_GT(resampledPlayerFrames(heard_), 96000) << "the listening sink played it";
  }
  r.setCaptureSystemAudioForDaw(false);
  ASSERT_TRUE(waitUntil([&] { return !r.isHoldingAudioRouting(); }, 10000));
  EXPECT_EQ(defaultSink(), kPhones44);
}

TEST_F(ComputerAudioPulseTest, TheDefaultOutputMovedMidTakeIsPutBackAndTheNewOutputIsListenedOn) {
  constexpr const char* kSpeakers = "TrovixTestSpeakers";
  LoadedModule speakers("module-null-sink", {QString("sink_name=") + kSpeakers, "format=float32le", "rate=48000",
                                             "channels=2", "sink_properties=device.description=TestSpeakers"});
  ASSERT_TRUE(speakers.ok());
  auto& r = makeRecorder();
  ASSERT_TRUE(waitUntil([&] { return Platform::capture().deviceWithUniqueID(kSpeakers) != nullptr; }));
  r.setCaptureSystemAudioForDaw(true);
  ASSERT_TRUE(waitUntil([&] { return r.isHoldingAudioRouting() || r.lastError(); }, 30000));
  ASSERT_TRUE(r.isHoldingAudioRouting()) << r.lastError().value_or("").toStdString();
  listen(kSpeakers);
  startPlayer();
  const QString folder = startTake();
  ASSERT_TRUE(r.isRecording()) << r.lastError().value_or("").toStdString();
  int64_t fed = feeder_->framesWritten();
  ASSERT_TRUE(waitUntil([&] { return feeder_->framesWritten() > fed + 48000; }, 30000));

  // The user picks other speakers in the sound settings.
  ASSERT_TRUE(pactl({"set-default-sink", kSpeakers}));
  ASSERT_TRUE(waitUntil(
      [&] {
        return defaultSink() == "TrovixAudioDevice" && r.services().routing->relayOutputDeviceName(r) == "TestSpeakers";
      },
      20000))
      << "default " << defaultSink().value_or("none") << ", relay to "
      << r.services().routing->relayOutputDeviceName(r).value_or("nothing").toStdString();
  fed = feeder_->framesWritten();
  ASSERT_TRUE(waitUntil([&] { return feeder_->framesWritten() > fed + 144000; }, 30000));  // three seconds
  EXPECT_TRUE(waitUntil([&] { return heardKnownFrames() > 24000; }, 30000)) << "the new speakers play it";
  r.stopRecording();
  ASSERT_TRUE(waitUntil([&] { return !r.isBusy() && !r.isRecording(); }, 60000));
  const auto said = r.lastError().value_or("");
  EXPECT_FALSE(said.contains("stopped")) << said.toStdString();
  stopListening();
  feeder_->stop();
  fed = feeder_->framesWritten();

  const auto wav = readWav(folder + "/take_computer-audio.wav");
  expectPlayersContent(wav, fed);
  // The last two seconds of the take, recorded after the move, are the
  // player's (a moment may be lost while the output moves and comes back).
  ContentWalk tail(dawGain(), 1.01 / 8388608);
  const int64_t from = std::max<int64_t>(0, int64_t(wav.frames()) - 96000);
  tail.walk(int64_t(wav.frames()) - from, [&](int64_t f, int c) { return wav.at(size_t(from + f), c); }, fed);
  EXPECT_GT(tail.matched, 72000) << "computer audio is still recorded after the output moved";

  // Unticking returns the output to where the user moved it.
  EXPECT_EQ(Defaults::standard().string(SystemOutputRouter::kPendingRestoreKey), QString(kSpeakers));
  r.setCaptureSystemAudioForDaw(false);
  ASSERT_TRUE(waitUntil([&] { return !r.isHoldingAudioRouting(); }, 10000));
  EXPECT_EQ(defaultSink(), kSpeakers);
}

// The companion sink made by the test daemon, taken away and put back.
class MissingCompanion {
 public:
  MissingCompanion() {
    const auto modules = pactl({"list", "short", "modules"});
    if (!modules) return;
    for (const auto& line : QString::fromStdString(*modules).split('\n')) {
      if (line.contains("sink_name=TrovixAudioDevice ")) unloaded_ = pactl({"unload-module", line.section('\t', 0, 0)}).has_value();
    }
  }
  ~MissingCompanion() { restore(); }
  bool ok() const { return unloaded_; }
  static bool present() {
    const auto sinks = pactl({"list", "short", "sinks"});
    return sinks && sinks->find("TrovixAudioDevice\t") != std::string::npos;
  }
  static void restore() {
    if (present()) return;
    loadModule("module-null-sink", {"sink_name=TrovixAudioDevice", "sink_properties=\"device.description='Trovix Audio'\"",
                                    "format=float32le", "rate=48000", "channels=2"});
  }

 private:
  bool unloaded_ = false;
};

class ConfigHome {
 public:
  explicit ConfigHome(const QString& path) : saved_(qgetenv("XDG_CONFIG_HOME")) {
    qputenv("XDG_CONFIG_HOME", path.toUtf8());
  }
  ~ConfigHome() {
    if (saved_.isEmpty())
      qunsetenv("XDG_CONFIG_HOME");
    else
      qputenv("XDG_CONFIG_HOME", saved_);
  }

 private:
  QByteArray saved_;
};

QString fileText(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

TEST_F(ComputerAudioPulseTest, TickingWithoutTheCompanionInstallsItForThisAndEveryLaterLogin) {
  ConfigHome config(home_.filePath("config"));
  MissingCompanion missing;
  ASSERT_TRUE(missing.ok());
  ASSERT_TRUE(waitUntil([] { return !SystemOutputRouter::deviceID(Platform::audio(), "TrovixAudioDevice"); }));
  auto& r = makeRecorder();
  EXPECT_FALSE(r.systemAudioDriverInstalled());

  r.setCaptureSystemAudioForDaw(true);
  ASSERT_TRUE(waitUntil([&] { return r.isHoldingAudioRouting() || r.lastError(); }, 30000));
  ASSERT_TRUE(r.isHoldingAudioRouting()) << r.lastError().value_or("").toStdString();
  EXPECT_TRUE(MissingCompanion::present()) << "loaded into the running server";
  EXPECT_TRUE(r.systemAudioDriverInstalled());
  EXPECT_EQ(defaultSink(), "TrovixAudioDevice");
  EXPECT_TRUE(waitUntil([&] { return r.usesVirtualAudioDevice() && r.take().monitors.dawPreviewSession; }))
      << "the computer-audio track records the new device";
  // Kept for the next login on either server.
  const QString pulse = fileText(home_.filePath("config/pulse/default.pa"));
  EXPECT_TRUE(pulse.contains(".include /etc/pulse/default.pa")) << pulse.toStdString();
  EXPECT_TRUE(pulse.contains("load-module module-null-sink sink_name=TrovixAudioDevice")) << pulse.toStdString();
  const QString pipewire = fileText(home_.filePath("config/pipewire/pipewire-pulse.conf.d/trovix-audio.conf"));
  EXPECT_TRUE(pipewire.contains("module-null-sink sink_name=TrovixAudioDevice")) << pipewire.toStdString();
  r.setCaptureSystemAudioForDaw(false);
  ASSERT_TRUE(waitUntil([&] { return !r.isHoldingAudioRouting(); }, 10000));
}

TEST_F(ComputerAudioPulseTest, ACompanionThatCannotBeInstalledIsSaidPlainly) {
  // The configuration folder cannot be made: a file stands in its way.
  const QString blocker = home_.filePath("not-a-folder");
  QFile file(blocker);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  ConfigHome config(blocker);
  MissingCompanion missing;
  ASSERT_TRUE(missing.ok());
  ASSERT_TRUE(waitUntil([] { return !SystemOutputRouter::deviceID(Platform::audio(), "TrovixAudioDevice"); }));
  auto& r = makeRecorder();
  r.setCaptureSystemAudioForDaw(true);
  ASSERT_TRUE(waitUntil([&] { return r.lastError().has_value(); }, 30000));
  EXPECT_TRUE(r.lastError()->startsWith("Couldn't install Trovix Audio, so computer audio can't be recorded: "))
      << r.lastError()->toStdString();
  EXPECT_TRUE(r.lastError()->contains(blocker)) << "names what stood in the way";
  EXPECT_FALSE(r.isHoldingAudioRouting());
  EXPECT_FALSE(MissingCompanion::present());
  EXPECT_EQ(defaultSink(), kListening) << "the output stays where it was";
}

}  // namespace
}  // namespace trovix::testing
