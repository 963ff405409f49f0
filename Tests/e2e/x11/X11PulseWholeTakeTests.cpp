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

namespace trovix::testing {
namespace {

using namespace x11test;

constexpr int kRate = 48000;
constexpr int kChannels = 4;
// The microphone is channel 1 of the pipe source, the extra inputs channels 3
// and 4; each carries a quiet tone of its own so the files can be told apart.
constexpr double kToneHz[kChannels] = {500, 750, 1000, 2000};
constexpr float kToneLevel = 0.1f;
// Where the click may land: as in the simulated whole take.
constexpr double kTolerance = 0.010;

// Decoded samples of one audio stream of a movie, mono at 48 kHz.
std::vector<float> movieAudio(const QString& path, int audioIndex) {
  std::vector<float> samples;
  auto out = toolOutput("ffmpeg", {"-v", "error", "-i", path, "-map", "0:a:" + QString::number(audioIndex), "-ac", "1",
                                "-ar", "48000", "-f", "f32le", "-"});
  if (!out) return samples;
  samples.resize(size_t(out->size()) / sizeof(float));
  std::memcpy(samples.data(), out->constData(), samples.size() * sizeof(float));
  return samples;
}

std::optional<size_t> firstAbove(const float* samples, size_t count, size_t stride, float threshold) {
  for (size_t i = 0; i < count; ++i)
    if (std::abs(samples[i * stride]) > threshold) return i;
  return std::nullopt;
}

// The tone's frequency over samples [from, from + count), from its zero
// crossings.
double toneFrequency(const float* samples, size_t size, size_t from, size_t count) {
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
    longestLate_ = 0;
    longestQueue_ = 0;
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
  // The most audio the FIFO held unread, up to shortly after the click was
  // written: how far the sound server's reading fell behind the feed. For the
  // server (and so for the recorder) a sound happens when it is read, so a
  // server kept from its work on a loaded machine hears the click that late.
  double longestQueueSeconds() const { return double(longestQueue_.load()) / kRate; }
  // The most a write came after its frames were due, up to shortly after the
  // click: a feeder kept from running on a loaded machine gives the server its
  // audio, and the click, that late.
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
      if (!pastClick()) longestLate_ = std::max(longestLate_.load(), Clocks::hostNanos() - dueTime(frame));
      if (!writeAll(chunk.data(), size_t(count) * kChannels * sizeof(float))) return;
      frame += count;
      written_ = frame;
      noteQueue();
    }
  }
  bool pastClick() const {
    const int64_t clickWritten = clickWrittenAt_.load();
    return clickWritten && Clocks::hostNanos() - clickWritten > 200'000'000;
  }
  void noteQueue() {
    if (pastClick()) return;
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
std::optional<size_t> clickIn(const std::vector<float>& samples, float threshold) {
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
  // 30 fps, the microphone (channel 1) and two extra inputs (channels 3, 4).
  void arm() {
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
    services.monitoring = std::make_shared<AudioMonitoring>(log_);
    services.routing = std::make_shared<RecordingRouting>(log_);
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
  // channel's tone, from its first 20 ms on.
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
      EXPECT_LT(double(*firstSound) / kRate, 0.020) << "the live input is not in the file from its start";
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
      EXPECT_LT(startTime + double(*firstSound) / kRate, 0.020) << "the live input is not in the track from its start";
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

// Take after take, a click and a white picture at one instant: each file has
// the click at its time, and the picture turns white within a frame of it.
TEST_F(X11PulseWholeTake, AClickAndAWhitePictureAtOneInstantLineUpInEveryFileOfEveryTake) {
  HelperWindows helper({{"Trovix Take Picture", 0x202020, 300, 150, 1320, 780}});
  ASSERT_TRUE(helper.ready());
  OwnWindows own;
  auto centreIs = [&](uint32_t rgb) {
    auto px = own.rootImage(960, 540, 1, 1);
    return px.size() == 4 && ((uint32_t(px[2]) << 16) | (uint32_t(px[1]) << 8) | px[0]) == rgb;
  };
  ASSERT_TRUE(eventually([&] { return centreIs(0x202020); })) << "the helper window never showed";
  own.warpPointer(5, 5);
  ASSERT_NO_FATAL_FAILURE(arm());
  auto& r = *recorder_;

  constexpr int kTakes = 3;
  for (int take = 1; take <= kTakes; ++take) {
    SCOPED_TRACE("take " + std::to_string(take));
    ASSERT_TRUE(helper.command("color 0 202020"));
    ASSERT_TRUE(eventually([&] { return centreIs(0x202020); }));
    ASSERT_NO_FATAL_FAILURE(startTake("take" + QString::number(take)));

    // The instant: the click is due then, and the picture is drawn then.
    const int64_t click = feeder_->clickAt(Clocks::hostNanos() + 200'000'000);
    ASSERT_TRUE(waitUntil([&] { return Clocks::hostNanos() >= click; }));
    const int64_t before = Clocks::hostNanos();
    ASSERT_TRUE(helper.command("color 0 FFFFFF"));
    ASSERT_TRUE(eventually([&] { return centreIs(0xFFFFFF); }));
    const int64_t shown = Clocks::hostNanos();
    // A second of both after the instant is in the take.
    ASSERT_NO_FATAL_FAILURE(stopTake(shown + 1'000'000'000, click + 2'000'000'000));
    EXPECT_TRUE(r.statusMessage().startsWith("Saved"))
        << r.statusMessage().toStdString() << ": " << r.lastError().value_or("").toStdString();

    ASSERT_NO_FATAL_FAILURE(expectClickInEveryFile(click));

    auto probe = toolOutput("ffprobe", {"-v", "error", "-print_format", "json", "-show_streams", "-select_streams",
                                        "v:0", movie_});
    ASSERT_TRUE(probe);
    const auto streams = QJsonDocument::fromJson(*probe).object()["streams"].toArray();
    ASSERT_EQ(streams.size(), 1);
    EXPECT_EQ(streams[0].toObject()["codec_name"].toString(), "h264");
    EXPECT_EQ(streams[0].toObject()["width"].toInt(), 960);
    EXPECT_EQ(streams[0].toObject()["height"].toInt(), 540);

    // The picture: the first white frame is not before the picture was
    // drawn, the last dark one not after it was on screen, and the first
    // white one within a frame of the click, give or take how long the
    // drawing took, the grid's 1/600 s and how late threads ran here.
    const auto frames = readFrames(movie_);
    ASSERT_GE(frames.times.size(), 2u);
    ASSERT_EQ(frames.luma.size(), frames.times.size());
    std::optional<size_t> firstWhite;
    for (size_t i = 0; i < frames.luma.size() && !firstWhite; ++i)
      if (frames.luma[i] > 230) firstWhite = i;
    ASSERT_TRUE(firstWhite) << "no white frame in the movie";
    ASSERT_GT(*firstWhite, 0u);
    const double white = frames.times[*firstWhite], dark = frames.times[*firstWhite - 1];
    const double drawn = double(before - start_) / 1e9, onScreen = double(shown - start_) / 1e9;
    const double clickSeconds = double(click - start_) / 1e9;
    std::printf(
        "picture drawn %.4f-%.4f s into the take; movie: last dark frame %.4f s, first white %.4f s (%+.2f ms from "
        "the click)\n",
        drawn, onScreen, dark, white, (white - clickSeconds) * 1e3);
    EXPECT_GE(white, drawn);
    EXPECT_LE(dark, onScreen + 1.0 / 30 + 1e-6);
    EXPECT_LE(white - clickSeconds,
              (onScreen - clickSeconds) + 1.0 / 30 + 1.0 / 600 + feeder_->longestLateSeconds() + 1e-6);
  }
}

// The pipe gets nothing for 300 ms mid-take, as a device dropping out: every
// file holds silence of that length there, the click after it stays at its
// time in every file, and the take says the audio was lost.
TEST_F(X11PulseWholeTake, AGapInTheFeedIsSilenceOfItsLengthAndWhatFollowsStaysInTime) {
  ASSERT_NO_FATAL_FAILURE(arm());
  ASSERT_NO_FATAL_FAILURE(startTake());
  auto& r = *recorder_;
  constexpr int64_t kGap = 300'000'000;
  const auto [gapFrom, gapTo] = feeder_->pauseAt(Clocks::hostNanos() + 100'000'000, kGap);
  const int64_t click = feeder_->clickAt(gapTo + 300'000'000);
  ASSERT_NO_FATAL_FAILURE(stopTake(click + 1'000'000'000, click + 1'500'000'000));
  EXPECT_EQ(r.statusMessage(), "Saved with warnings") << r.lastError().value_or("").toStdString();
  const std::string warning = r.lastError().value_or("").toStdString();
  for (const char* track : {"microphone (", "take_ClickMic_ch3 (", "take_ClickMic_ch4 ("}) {
    EXPECT_NE(warning.find(track), std::string::npos) << track << " in: " << warning;
  }
  EXPECT_EQ(warning.rfind("Audio was lost on: ", 0), 0u) << warning;

  ASSERT_NO_FATAL_FAILURE(expectClickInEveryFile(click));
  // The silence lies where the feed paused and lasts as long, give or take
  // the tolerance of the click.
  for (const auto& [name, channel] : kWavs) {
    SCOPED_TRACE(name);
    const auto wav = readWav(folder_ + "/" + name);
    const size_t from = size_t(std::max<int64_t>(0, (gapFrom - start_ - 100'000'000) * kRate / 1'000'000'000));
    size_t longest = 0, run = 0, longestEnd = 0;
    for (size_t i = from; i < wav.samples.size() && i < from + size_t(kRate); ++i) {
      run = wav.samples[i] == 0.0f ? run + 1 : 0;
      if (run > longest) longest = run, longestEnd = i + 1;
    }
    const double silence = double(longest) / kRate;
    const double endsAt = double(longestEnd) / kRate;
    std::printf("%s: %.2f ms of silence ending %.4f s into the take (gap ends %.4f s)\n", name, silence * 1e3,
                endsAt, double(gapTo - start_) / 1e9);
    EXPECT_GE(silence, double(kGap) / 1e9 - kTolerance);
    EXPECT_LE(silence, double(kGap) / 1e9 + lateTolerance());
  }
}

}  // namespace
}  // namespace trovix::testing
