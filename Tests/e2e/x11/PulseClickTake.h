#pragma once
// A take on the real X and sound servers with a pipe source fed in real time:
// a tone on every channel from before the take on and, when asked, a click at
// a known host time. Shared by the real-time take tests.
#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Platform/capture/Platform.h"
#include "Platform/linux/LinuxPlatform.h"
#include "Platform/linux/x11/X11TestSupport.h"
#include "e2e/x11/RealTakeSupport.h"
#include "Platform/media/Clocks.h"
#include "Platform/system/Defaults.h"
#include "ScreenRecorder/core/stop/StopTestSupport.h"
#include "ScreenRecorder/core/take/WavReadBack.h"
#include "pulse/PulseTestSupport.h"
#include "support/MovieAudio.h"
#include <atomic>
#include <thread>

namespace trovix::testing {
namespace pulsetake {

using namespace x11test;

constexpr int kRate = 48000;
constexpr int kChannels = 4;
// The microphone is channel 1 of the pipe source, the extra inputs channels 3
// and 4; each carries a quiet tone of its own so the files can be told apart.
constexpr double kToneHz[kChannels] = {500, 750, 1000, 2000};
constexpr float kToneLevel = 0.1f;
// Where the click may land: as in the simulated whole take.
constexpr double kTolerance = 0.010;


inline std::optional<size_t> firstAbove(const float* samples, size_t count, size_t stride, float threshold) {
  for (size_t i = 0; i < count; ++i)
    if (std::abs(samples[i * stride]) > threshold) return i;
  return std::nullopt;
}

// The tone's frequency over samples [from, from + count), from its zero
// crossings.
inline double toneFrequency(const float* samples, size_t size, size_t from, size_t count) {
  int crossings = 0;
  for (size_t i = from + 1; i < from + count && i < size; ++i)
    if ((samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
  return crossings / 2.0 / (double(count) / kRate);
}

// Feeds a pipe source's FIFO in real time, 1 ms per write, paced by the host
// clock from its start: a quiet tone on every channel and, once asked, a
// one-sample click (full scale on every channel) at the first frame due at or
// after a given host time. A frame is never written before it is due. Nothing
// is dropped, except the frames of a pause when one is asked for: the pipe
// then gets nothing for that long, as a device that drops out.
class ClickFeeder {
 public:
  explicit ClickFeeder(std::string path) : path_(std::move(path)) {}
  ~ClickFeeder() { stop(); }
  bool start() {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd_ < 0) return false;
    start_ = Clocks::hostNanos();
    thread_ = std::thread([this] { run(); });
    return true;
  }
  void stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // The host time the click is due: the first frame due at or after `at`.
  int64_t clickAt(int64_t at) {
    clickWrittenAt_ = 0;
    const int64_t frame = ((at - start_) * kRate + 999'999'999) / 1'000'000'000;
    clickFrame_ = frame;
    return dueTime(frame);
  }
  // Leaves out the frames due in [at, at + nanos): returns the host times the
  // gap begins and ends.
  std::pair<int64_t, int64_t> pauseAt(int64_t at, int64_t nanos) {
    const int64_t from = ((at - start_) * kRate + 999'999'999) / 1'000'000'000;
    const int64_t to = from + nanos * kRate / 1'000'000'000;
    pauseEnd_ = to;
    pauseFrame_ = from;
    return {dueTime(from), dueTime(to)};
  }
  int64_t startedAt() const { return start_; }
  // When the write holding the click began (it holds the click as its first frame).
  std::optional<int64_t> clickWritten() const {
    const int64_t t = clickWrittenAt_.load();
    return t ? std::optional<int64_t>(t) : std::nullopt;
  }
  int64_t framesWritten() const { return written_.load(); }
  // The most audio the FIFO has held unread: how far the sound server's
  // reading fell behind the feed. For the server (and so for the recorder) a
  // sound happens when it is read, so a server kept from its work on a loaded
  // machine hears the click that late; and as the recorder's stamps never go
  // back, what follows such a stretch, in this take or a later one, may stay
  // that late.
  double longestQueueSeconds() const { return double(longestQueue_.load()) / kRate; }
  // The most a write came after its frames were due: a feeder kept from
  // running on a loaded machine gives the server its audio, and the click,
  // that late.
  double longestLateSeconds() const { return double(longestLate_.load()) / 1e9; }

 private:
  int64_t dueTime(int64_t frame) const { return start_ + frame * 1'000'000'000 / kRate; }
  void run() {
    constexpr int kChunk = 48;
    std::vector<float> chunk(size_t(kChunk) * kChannels);
    int64_t frame = 0;
    while (running_) {
      // A chunk ends just before the click, so the click opens the next one.
      const int64_t click = clickFrame_.load();
      const int64_t pause = pauseFrame_.load();
      if (pause >= 0 && frame >= pause && frame < pauseEnd_.load()) {
        frame = pauseEnd_.load();
        continue;
      }
      int64_t count = kChunk;
      for (const int64_t mark : {click, pause})
        if (mark > frame && mark < frame + count) count = mark - frame;
      const int64_t wait = dueTime(frame) - Clocks::hostNanos();
      if (wait > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
      for (int64_t f = 0; f < count; ++f)
        for (int c = 0; c < kChannels; ++c)
          chunk[size_t(f * kChannels + c)] =
              frame + f == click ? 1.0f
                                 : kToneLevel * float(std::sin(2 * M_PI * kToneHz[c] * double(frame + f) / kRate));
      if (frame == click) clickWrittenAt_ = Clocks::hostNanos();
      longestLate_ = std::max(longestLate_.load(), Clocks::hostNanos() - dueTime(frame));
      if (!writeAll(chunk.data(), size_t(count) * kChannels * sizeof(float))) return;
      frame += count;
      written_ = frame;
      noteQueue();
    }
  }
  void noteQueue() {
    int unread = 0;
    if (::ioctl(fd_, FIONREAD, &unread) != 0) return;
    const int64_t frames = unread / int64_t(kChannels * sizeof(float));
    if (frames > longestQueue_.load()) longestQueue_ = frames;
  }
  bool writeAll(const float* data, size_t bytes) {
    const char* p = reinterpret_cast<const char*>(data);
    while (bytes > 0 && running_) {
      ssize_t n = ::write(fd_, p, bytes);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
        pollfd pfd{fd_, POLLOUT, 0};
        ::poll(&pfd, 1, 50);
        continue;
      }
      if (n <= 0) return false;
      p += n;
      bytes -= size_t(n);
    }
    return true;
  }

  std::string path_;
  int fd_ = -1;
  int64_t start_ = 0;
  std::atomic<bool> running_{true};
  std::atomic<int64_t> clickFrame_{-1};
  std::atomic<int64_t> pauseEnd_{-1};
  std::atomic<int64_t> pauseFrame_{-1};
  std::atomic<int64_t> clickWrittenAt_{0};
  std::atomic<int64_t> written_{0};
  std::atomic<int64_t> longestQueue_{0};
  std::atomic<int64_t> longestLate_{0};
  std::thread thread_;
};

// The first sample of a file louder than the quiet tone could be: the click.
inline std::optional<size_t> clickIn(const std::vector<float>& samples, float threshold) {
  return firstAbove(samples.data(), samples.size(), 1, threshold);
}

// A take on the real backends in real time: the screen from the X server, the
// audio from the sound server (a 4-channel pipe source: the microphone and two
// extra inputs are three of its channels), cameras simulated. The pipe is fed
// a tone from before the take on, and at one host time a click; every file
// must have them there.
class X11PulseWholeTake : public ::testing::Test {
 protected:
  // The three WAVs of the take and the channel of the pipe each records.
  static constexpr std::pair<const char*, int> kWavs[] = {
      {"take_mic.wav", 0}, {"take_ClickMic_ch3.wav", 2}, {"take_ClickMic_ch4.wav", 3}};

  void SetUp() override {
    TROVIX_NEEDS_X11();
    TROVIX_REQUIRE_PULSE();
    fifo_ = setting_.filePath("click-mic.fifo");
    mic_ = std::make_unique<LoadedModule>(
        "module-pipe-source", QStringList{"source_name=TrovixClickMic", "file=" + fifo_, "format=float32le",
                                          "rate=48000", "channels=" + QString::number(kChannels),
                                          "source_properties=device.description=ClickMic"});
    ASSERT_TRUE(mic_->ok());
    std::string report;
    ASSERT_TRUE(setting_.install({.screen = true, .audio = true, .cameras = false}, &report));
    ASSERT_NE(report.find("audio: PulseAudio"), std::string::npos) << report;
    ASSERT_TRUE(waitUntil([] { return Platform::capture().deviceWithUniqueID("TrovixClickMic") != nullptr; }));
  }
  void TearDown() override {
    if (feeder_) feeder_->stop();
    if (keepAlive_) keepAlive_->stopRunning();
    recorder_.reset();
    QCoreApplication::processEvents();
    // The platform goes before the pipe source it reads is unloaded.
    setting_.restore();
  }

  // The pipe fed from now on, and a recorder armed with the screen's area at
  // 30 fps, the microphone (channel 1) and two extra inputs (channels 3, 4);
  // with `computerAudio`, also the computer's sound through the real routing
  // and monitor sessions.
  void arm(bool computerAudio = false) {
    // A pipe source reads its FIFO only while someone records it: one
    // recording stays open for the whole test, so the audio flows in real
    // time, before the take as during it.
    keepAlive_ = Platform::capture().makeSession();
    PlatformError error;
    keepAlive_->addInput(
        Platform::capture().makeDeviceInput(Platform::capture().deviceWithUniqueID("TrovixClickMic"), &error));
    keepAlive_->addOutput(Platform::capture().makeAudioDataOutput());
    keepAlive_->startRunning();
    feeder_ = std::make_unique<ClickFeeder>(fifo_.toStdString());
    ASSERT_TRUE(feeder_->start());

    ASSERT_EQ(Platform::name(), "linux");
    RecorderServices services;
    services.overlays = std::make_shared<RecordingOverlays>(log_);
    if (!computerAudio) {
      services.monitoring = std::make_shared<AudioMonitoring>(log_);
      services.routing = std::make_shared<RecordingRouting>(log_);
    }
    services.shell = std::make_shared<RecordingShell>();
    recorder_ = std::make_unique<ScreenRecorderManager>(services);
    auto& r = *recorder_;
    waitUntil([] { return false; }, 300);  // start-up tasks
    r.setFeedbackAsk(&feedback_);
    r.setScreenEnabled(true);
    r.setScreenFrameRate(30);
    auto content = contentOf(Platform::screen());
    ASSERT_FALSE(content.displays.empty());
    r.setScreenCaptureMode(CaptureModeChoice::region);
    r.setCaptureRegion(CaptureRegion{content.displays.front().displayID, QRectF(480, 270, 960, 540)});
    ASSERT_TRUE(waitUntil([&] { return r.effectiveCaptureMode() == CaptureModeChoice::region; }))
        << "the area's display is not among the recorder's displays";
    r.setSelectedMicDeviceID(QString("TrovixClickMic"));
    r.setSelectedMicChannelIndex(0);
    ExtraAudioInputList extras;
    for (int c : {2, 3}) {
      auto row = ExtraAudioInputConfig::newRow();
      row.deviceID = QString("TrovixClickMic");
      row.channelIndex = c;
      extras.push_back(row);
    }
    r.setExtraAudioInputs(extras);
    if (computerAudio) {
      r.setCaptureSystemAudioForDaw(true);
      ASSERT_TRUE(waitUntil([&] { return r.isHoldingAudioRouting() || r.lastError(); }, 30000));
      ASSERT_TRUE(r.isHoldingAudioRouting()) << r.lastError().value_or("").toStdString();
    }
    // The feed has run for a while: the source's audio is live before Start.
    ASSERT_TRUE(waitUntil([&] { return feeder_->framesWritten() >= kRate / 2; }));
  }

  // Starts the take; returns once dark frames are in the movie and a second
  // of audio has been fed.
  void startTake(const QString& name = "take") {
    auto& r = *recorder_;
    folder_ = setting_.filePath(name);
    QDir().mkpath(folder_);
    movie_ = folder_ + "/take_video.mov";
    r.startRecording(movie_);
    ASSERT_TRUE(waitUntil([&] { return r.isRecording() || r.lastError(); }, 60000)) << "the take never started";
    ASSERT_TRUE(r.isRecording()) << r.lastError().value_or("").toStdString();
    ASSERT_TRUE(waitUntil([&] { return r.take().recordingCommonStartTime.has_value(); }, 60000));
    start_ = r.take().recordingCommonStartTime->nanos();
    const int64_t fedAtStart = feeder_->framesWritten();
    ASSERT_TRUE(waitUntil(
        [&] {
          auto last = r.lastScreenFrameTime().read();
          return last && last->nanos() - start_ >= 500'000'000 && feeder_->framesWritten() >= fedAtStart + kRate;
        },
        60000))
        << "no screen frame reached the movie";
  }

  // Stops once the picture reached `pictureUntil` and the feed `fedUntil`
  // (host times), and waits for the take to be finished.
  void stopTake(int64_t pictureUntil, int64_t fedUntil) {
    auto& r = *recorder_;
    ASSERT_TRUE(waitUntil(
        [&] {
          auto last = r.lastScreenFrameTime().read();
          return last && last->nanos() >= pictureUntil &&
                 feeder_->framesWritten() * 1'000'000'000LL / kRate >= fedUntil - feederStart();
        },
        60000))
        << "the take stopped growing";
    r.stopRecording();
    ASSERT_TRUE(waitUntil([&] { return !r.isBusy() && !r.isRecording(); }, 120000)) << "the take never finished";
    if (const QString keep = qEnvironmentVariable("TROVIX_KEEP_TAKE"); !keep.isEmpty()) {
      const QString into = keep + "/x11-pulse-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
      QDir().mkpath(into);
      for (const auto& name : QDir(folder_).entryList(QDir::Files)) {
        QFile::remove(into + "/" + name);
        QFile::copy(folder_ + "/" + name, into + "/" + name);
      }
    }
  }
  int64_t feederStart() const { return feeder_->startedAt(); }
  // How much later than due a sound may land: the click's own tolerance,
  // widened by how late the feed or the server's reading of it ran.
  double lateTolerance() const {
    return kTolerance + feeder_->longestLateSeconds() + feeder_->longestQueueSeconds();
  }

  // The click of host time `click` in every WAV and every AAC track of the
  // movie, where it was due: not earlier, and later at most by how late the
  // feed or the server's reading of it ran. Each file also holds its
  // channel's tone, from its first 20 ms on (later by as much).
  void expectClickInEveryFile(int64_t click) {
    const double clickSeconds = double(click - start_) / 1e9;
    ASSERT_TRUE(feeder_->clickWritten());
    const double serverLag = feeder_->longestQueueSeconds();
    const double feederLate = feeder_->longestLateSeconds();
    const double tolerance = lateTolerance();  // late side only
    std::printf(
        "click due %.4f s into the take, written %.2f ms after it was due; the feed was up to %.2f ms late and the "
        "server read up to %.2f ms late\n",
        clickSeconds, double(*feeder_->clickWritten() - click) / 1e6, feederLate * 1e3, serverLag * 1e3);

    for (const auto& [name, channel] : kWavs) {
      SCOPED_TRACE(name);
      const QString path = folder_ + "/" + name;
      ASSERT_TRUE(QFile::exists(path)) << QDir(folder_).entryList(QDir::Files).join(", ").toStdString();
      const auto wav = readWav(path);
      ASSERT_EQ(wav.channels, 1);
      ASSERT_EQ(wav.sampleRate, kRate);
      ASSERT_EQ(wav.bits, 24);
      const auto at = clickIn(wav.samples, 0.9f);
      ASSERT_TRUE(at) << "no click in the file";
      const double seconds = double(*at) / kRate;
      std::printf("%s: click at %.4f s (%+.2f ms)\n", name, seconds, (seconds - clickSeconds) * 1e3);
      EXPECT_GE(seconds, clickSeconds - kTolerance);
      EXPECT_LE(seconds, clickSeconds + tolerance);
      EXPECT_EQ(wav.samples[*at], 8388607.0f / 8388608.0f) << "the click arrives whole (full scale in 24 bits)";
      EXPECT_NEAR(toneFrequency(wav.samples.data(), wav.samples.size(), *at + 4800, kRate / 2), kToneHz[channel],
                  kToneHz[channel] * 0.02);
      const auto firstSound = firstAbove(wav.samples.data(), wav.samples.size(), 1, kToneLevel / 2);
      ASSERT_TRUE(firstSound);
      EXPECT_LT(double(*firstSound) / kRate, 0.020 + lateTolerance() - kTolerance)
          << "the live input is not in the file from its start";
    }

    // The movie: one AAC reference track per input (the microphone, then the
    // extra inputs in order), each with the click.
    auto probe = toolOutput("ffprobe", {"-v", "error", "-print_format", "json", "-show_streams", movie_});
    ASSERT_TRUE(probe) << "ffprobe could not read the movie";
    std::vector<QJsonObject> audio;
    for (const auto& s : QJsonDocument::fromJson(*probe).object()["streams"].toArray())
      if (s.toObject()["codec_type"] == "audio") audio.push_back(s.toObject());
    ASSERT_EQ(audio.size(), 3u);
    for (size_t i = 0; i < audio.size(); ++i) {
      SCOPED_TRACE("audio track " + std::to_string(i));
      EXPECT_EQ(audio[i]["codec_name"].toString(), "aac");
      const double startTime = audio[i]["start_time"].toString().toDouble();
      const auto samples = movieAudio(movie_, int(i));
      const auto at = clickIn(samples, 0.6f);
      ASSERT_TRUE(at) << "no click in the track";
      const double seconds = startTime + double(*at) / kRate;
      std::printf("AAC track %zu: click at %.4f s (%+.2f ms)\n", i, seconds, (seconds - clickSeconds) * 1e3);
      EXPECT_GE(seconds, clickSeconds - kTolerance);
      EXPECT_LE(seconds, clickSeconds + tolerance);
      const double hz = kToneHz[kWavs[i].second];
      EXPECT_NEAR(toneFrequency(samples.data(), samples.size(), *at + 4800, kRate / 2), hz, hz * 0.02);
      const auto firstSound = firstAbove(samples.data(), samples.size(), 1, kToneLevel / 2);
      ASSERT_TRUE(firstSound);
      EXPECT_LT(startTime + double(*firstSound) / kRate, 0.020 + lateTolerance() - kTolerance)
          << "the live input is not in the track from its start";
    }
  }

  // Its folder holds the pipe source's FIFO: it goes after the source.
  LinuxTakeSetting setting_;
  QString fifo_;
  std::unique_ptr<LoadedModule> mic_;
  std::shared_ptr<CaptureSession> keepAlive_;
  std::unique_ptr<ClickFeeder> feeder_;
  std::shared_ptr<CallLog> log_ = std::make_shared<CallLog>();
  RecordingFeedback feedback_;
  std::unique_ptr<ScreenRecorderManager> recorder_;
  QString folder_, movie_;
  int64_t start_ = 0;
};

}  // namespace pulsetake
}  // namespace trovix::testing
