#pragma once
// A take on the real X and sound servers with pipe sources fed in real time
// from before the take on (ClickFeeder): the files read back against the feed.
// Shared by the real-time take tests.
#include <gtest/gtest.h>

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
#include <limits>

#include "Platform/capture/Platform.h"
#include "Platform/linux/LinuxPlatform.h"
#include "Platform/linux/x11/X11TestSupport.h"
#include "e2e/x11/ClickFeeder.h"
#include "e2e/x11/FeedReadBack.h"
#include "e2e/x11/RealTakeSupport.h"
#include "Platform/media/Clocks.h"
#include "Platform/system/Defaults.h"
#include "ScreenRecorder/core/stop/StopTestSupport.h"
#include "ScreenRecorder/core/take/WavReadBack.h"
#include "pulse/PulseTestSupport.h"
#include "support/MovieAudio.h"

namespace trovix::testing {
namespace pulsetake {

using namespace x11test;

// Where the click may land: as in the simulated whole take.
constexpr double kTolerance = 0.010;
// Where a gap in the feed and the click after it may land, and how far a
// gap's length may be off, on an idle machine.
constexpr double kGapTolerance = 0.002;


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

// The first sample of a file louder than the quiet tone could be: the click.
inline std::optional<size_t> clickIn(const std::vector<float>& samples, float threshold) {
  return firstAbove(samples.data(), samples.size(), 1, threshold);
}

// A pipe source of the test's own with its feeder: the feed runs at its own
// rate and content from arming on, and one recording of the source stays open
// for the whole test (a pipe source reads its FIFO only while someone records
// it), so its audio flows in real time, before the take as during it.
struct PipeSource {
  QString id;  // the source's name: the recorder's device ID
  QString fifo;
  int64_t framesPerSecond = kRate;
  FeedContent content = FeedContent::tone;
  int64_t pieceFrames = kRate / 1000;  // written at a time
  std::unique_ptr<LoadedModule> module;
  std::shared_ptr<CaptureSession> keepAlive;
  std::unique_ptr<ClickFeeder> feeder;
  // When the take's stop was asked: the frames written, and those of them
  // the FIFO still held. When the stop let go of the audio that waited (its
  // capture stopped, on a busy machine a while later), and when it let go
  // of the sinks: the frames written by then.
  int64_t fedAtStop = 0, queuedAtStop = 0, fedAtRelease = 0, fedAtDetach = 0;
};

// What a take's recorder is armed with besides the screen and the microphone
// (channel 1 of the first pipe).
struct Arming {
  // The computer's sound through the real routing and monitor sessions.
  bool computerAudio = false;
  // The extra inputs: a pipe's ID and the channel each records.
  std::vector<std::pair<QString, int>> extras{{"TrovixClickMic", 2}, {"TrovixClickMic", 3}};
};

// A take on the real backends in real time: the screen from the X server, the
// audio from the sound server (4-channel pipe sources: by default the
// microphone and two extra inputs are three channels of one), cameras
// simulated. The pipes are fed from before the take on, and at one host time
// a click; every file must have them there.
class X11PulseWholeTake : public ::testing::Test {
 protected:
  // The three WAVs of the take armed by default and the channel of the pipe
  // each records.
  static constexpr std::pair<const char*, int> kWavs[] = {
      {"take_mic.wav", 0}, {"take_ClickMic_ch3.wav", 2}, {"take_ClickMic_ch4.wav", 3}};

  void SetUp() override {
    TROVIX_NEEDS_X11();
    TROVIX_REQUIRE_PULSE();
    ASSERT_NO_FATAL_FAILURE(addPipe("TrovixClickMic", "ClickMic"));
    std::string report;
    ASSERT_TRUE(setting_.install({.screen = true, .audio = true, .cameras = false}, &report));
    ASSERT_NE(report.find("audio: PulseAudio"), std::string::npos) << report;
    installed_ = true;
    ASSERT_TRUE(waitUntil([] { return Platform::capture().deviceWithUniqueID("TrovixClickMic") != nullptr; }));
  }
  void TearDown() override {
    for (auto& pipe : pipes_) {
      if (pipe->feeder) pipe->feeder->stop();
      if (pipe->keepAlive) pipe->keepAlive->stopRunning();
    }
    recorder_.reset();
    QCoreApplication::processEvents();
    // The platform goes before the pipe sources it reads are unloaded.
    setting_.restore();
  }

  // Loads a pipe source (`description` names its files); once the platform
  // is in place, waits until the platform lists it.
  void addPipe(const QString& id, const QString& description) {
    auto pipe = std::make_unique<PipeSource>();
    pipe->id = id;
    pipe->fifo = setting_.filePath(id + ".fifo");
    pipe->module = std::make_unique<LoadedModule>(
        "module-pipe-source", QStringList{"source_name=" + id, "file=" + pipe->fifo, "format=float32le",
                                          "rate=" + QString::number(kRate), "channels=" + QString::number(kChannels),
                                          "source_properties=device.description=" + description});
    ASSERT_TRUE(pipe->module->ok());
    pipes_.push_back(std::move(pipe));
    if (installed_) {
      ASSERT_TRUE(waitUntil([&] { return Platform::capture().deviceWithUniqueID(id.toStdString()) != nullptr; }));
    }
  }
  // The microphone's pipe.
  PipeSource& micPipe() { return *pipes_.front(); }

  // Every pipe fed from now on, and a recorder armed with the screen's area
  // at 30 fps, the microphone and `arming`'s inputs.
  void arm(const Arming& arming = {}) {
    for (auto& pipe : pipes_) {
      pipe->keepAlive = Platform::capture().makeSession();
      PlatformError error;
      pipe->keepAlive->addInput(Platform::capture().makeDeviceInput(
          Platform::capture().deviceWithUniqueID(pipe->id.toStdString()), &error));
      pipe->keepAlive->addOutput(Platform::capture().makeAudioDataOutput());
      pipe->keepAlive->startRunning();
      pipe->feeder = std::make_unique<ClickFeeder>(pipe->fifo.toStdString(), pipe->framesPerSecond, pipe->content,
                                                   pipe->pieceFrames);
      ASSERT_TRUE(pipe->feeder->start());
    }
    feeder_ = micPipe().feeder.get();

    ASSERT_EQ(Platform::name(), "linux");
    RecorderServices services;
    services.overlays = std::make_shared<RecordingOverlays>(log_);
    if (!arming.computerAudio) {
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
    r.setSelectedMicDeviceID(micPipe().id);
    r.setSelectedMicChannelIndex(0);
    ExtraAudioInputList extras;
    for (const auto& [device, channel] : arming.extras) {
      auto row = ExtraAudioInputConfig::newRow();
      row.deviceID = device;
      row.channelIndex = channel;
      extras.push_back(row);
    }
    r.setExtraAudioInputs(extras);
    if (arming.computerAudio) {
      r.setCaptureSystemAudioForDaw(true);
      ASSERT_TRUE(waitUntil([&] { return r.isHoldingAudioRouting() || r.lastError(); }, 30000));
      ASSERT_TRUE(r.isHoldingAudioRouting()) << r.lastError().value_or("").toStdString();
    }
    // The feeds have run for a while: the sources' audio is live before Start.
    ASSERT_TRUE(waitUntil([&] {
      return std::all_of(pipes_.begin(), pipes_.end(), [](auto& p) { return p->feeder->framesWritten() >= kRate / 2; });
    }));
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

  // Stops once the picture reached `pictureUntil` and every feed `fedUntil`
  // (host times), and waits for the take to be finished.
  void stopTake(int64_t pictureUntil, int64_t fedUntil) {
    auto& r = *recorder_;
    const int64_t until = std::max(pictureUntil, fedUntil) - Clocks::hostNanos();
    ASSERT_TRUE(waitUntil(
        [&] {
          auto last = r.lastScreenFrameTime().read();
          return last && last->nanos() >= pictureUntil &&
                 std::all_of(pipes_.begin(), pipes_.end(), [&](auto& p) { return p->feeder->hasFed(fedUntil); });
        },
        60000 + int(std::max<int64_t>(0, until) / 1'000'000)))
        << "the take stopped growing";
    for (auto& pipe : pipes_) {
      pipe->fedAtStop = pipe->feeder->framesWritten();
      pipe->queuedAtStop = pipe->feeder->queuedFrames();
    }
    // Audio goes on into the files until the stop lets go of the sinks, once
    // its capture stopped.
    StopSteps steps;
    steps.at("release held audio", [this] {
      releasedAt_ = Clocks::hostNanos();
      for (auto& pipe : pipes_) pipe->fedAtRelease = pipe->feeder->framesWritten();
    });
    steps.at("detach", [this] {
      for (auto& pipe : pipes_) pipe->fedAtDetach = pipe->feeder->framesWritten();
    });
    stopAskedAt_ = Clocks::hostNanos();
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
  // How late the feed or the server's reading of it ran at most in this
  // take: a sound lies up to that much later for the server.
  double lateness() const { return feeder_->latenessSeconds(); }
  // How much later than due a sound may land: the click's own tolerance,
  // widened by the lateness measured.
  double lateTolerance() const { return kTolerance + lateness(); }
  // How late the feed and the server's reading of it typically ran around
  // the gaps: in the second before each (what placed the audio before it)
  // and the 100 ms after it (what placed the audio after it). The recorder
  // places audio by the least of many readings, so a few late writes move
  // nothing, and a feed late all along moves it that much.
  double gapLateness() const {
    double most = 0;
    for (const auto& [from, to] : feeder_->gaps())
      most = std::max({most, feeder_->typicalLatenessSeconds(from - 1'000'000'000, from),
                       feeder_->typicalLatenessSeconds(to, to + 100'000'000)});
    return most;
  }
  // How far a gap's place and length, and the click after it, may be off.
  double gapTolerance() const { return kGapTolerance + gapLateness(); }

  // The click of host time `click` in every WAV and every AAC track of the
  // movie, where it was due: within `within` of it, or by default not
  // earlier and later at most by the click's tolerance and how late the
  // feed or the server's reading of it ran. Each file also holds its
  // channel's tone, from its first 20 ms on (later by as much).
  void expectClickInEveryFile(int64_t click, std::optional<double> within = std::nullopt) {
    const double clickSeconds = double(click - start_) / 1e9;
    ASSERT_TRUE(feeder_->clickWritten());
    const double tolerance = within ? *within : lateTolerance();  // late side
    const double earlyTolerance = within ? *within : kTolerance;
    std::printf("click due %.4f s into the take, heard %.2f ms after it was due; the feed and the server's reading of "
                "it ran up to %.2f ms late, typically %.2f ms around the gaps\n",
                clickSeconds, double(*feeder_->clickWritten() - click) / 1e6, lateness() * 1e3, gapLateness() * 1e3);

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
      EXPECT_GE(seconds, clickSeconds - earlyTolerance);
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
      EXPECT_GE(seconds, clickSeconds - earlyTolerance);
      EXPECT_LE(seconds, clickSeconds + tolerance);
      const double hz = kToneHz[kWavs[i].second];
      EXPECT_NEAR(toneFrequency(samples.data(), samples.size(), *at + 4800, kRate / 2), hz, hz * 0.02);
      const auto firstSound = firstAbove(samples.data(), samples.size(), 1, kToneLevel / 2);
      ASSERT_TRUE(firstSound);
      EXPECT_LT(startTime + double(*firstSound) / kRate, 0.020 + lateTolerance() - kTolerance)
          << "the live input is not in the track from its start";
    }
  }

  // Every WAV of the take holds silence exactly where the feed paused: one
  // run for each gap (host times it began and ended), as long as it and
  // where it was, within `gapTolerance`, and no other. Returns the worst
  // length and place off, in seconds.
  std::pair<double, double> expectSilencesInEveryWav(const std::vector<std::pair<int64_t, int64_t>>& gaps) {
    double worstLength = 0, worstPlace = 0;
    for (const auto& [name, channel] : kWavs) {
      SCOPED_TRACE(name);
      const auto wav = readWav(folder_ + "/" + name);
      EXPECT_EQ(wav.channels, 1);
      if (wav.channels != 1) continue;
      struct Run {
        double at, length;
      };
      std::vector<Run> runs;
      // From 20 ms in: the head may hold a few frames of silence.
      for (size_t i = size_t(kRate / 50); i < wav.samples.size();) {
        size_t j = i;
        while (j < wav.samples.size() && wav.samples[j] == 0.0f) ++j;
        if (j - i >= size_t(kRate / 1000)) runs.push_back({double(i) / kRate, double(j - i) / kRate});
        i = std::max(j, i + 1);
      }
      for (const auto& run : runs)
        std::printf("%s: %.2f ms of silence from %.4f s into the take\n", name, run.length * 1e3, run.at);
      EXPECT_EQ(runs.size(), gaps.size()) << "silences in the file";
      if (runs.size() != gaps.size()) continue;
      for (size_t k = 0; k < gaps.size(); ++k) {
        const double from = double(gaps[k].first - start_) / 1e9, length = double(gaps[k].second - gaps[k].first) / 1e9;
        std::printf("%s: gap %zu %+.2f ms long, %+.2f ms from its place\n", name, k, (runs[k].length - length) * 1e3,
                    (runs[k].at - from) * 1e3);
        EXPECT_NEAR(runs[k].at, from, gapTolerance()) << "gap " << k;
        EXPECT_NEAR(runs[k].length, length, gapTolerance()) << "gap " << k;
        worstLength = std::max(worstLength, std::abs(runs[k].length - length));
        worstPlace = std::max(worstPlace, std::abs(runs[k].at - from));
      }
    }
    return {worstLength, worstPlace};
  }
  // The take's warning tells the loss on the microphone and both extra
  // inputs, each `seconds` in `gaps` gaps: to the hundredth, and longer by
  // one at most or shorter as the silences may be.
  void expectLossTold(double seconds, int gaps) {
    const auto& r = *recorder_;
    EXPECT_EQ(r.statusMessage(), "Saved with warnings") << r.lastError().value_or("").toStdString();
    const std::string warning = r.lastError().value_or("").toStdString();
    EXPECT_EQ(warning.rfind("Audio was lost on: ", 0), 0u) << warning;
    for (const char* track : {"microphone (", "take_ClickMic_ch3 (", "take_ClickMic_ch4 ("}) {
      const size_t at = warning.find(track);
      ASSERT_NE(at, std::string::npos) << track << " in: " << warning;
      double told = -1;
      char unit[8] = {};
      int inGaps = -1;
      ASSERT_EQ(std::sscanf(warning.c_str() + at + std::strlen(track), "%lfs in %d %7[a-z]", &told, &inGaps, unit), 3)
          << warning;
      // The silences written, told to the hundredth.
      EXPECT_NEAR(told, seconds, 0.005 + gapTolerance() * gaps) << track;
      EXPECT_EQ(inGaps, gaps) << track;
    }
  }

  // The take saved with no audio told lost or dropped.
  void expectNoAudioLost() {
    const auto& r = *recorder_;
    const std::string warning = r.lastError().value_or("").toStdString();
    std::printf("%s: %s\n", r.statusMessage().toStdString().c_str(), warning.empty() ? "no warning" : warning.c_str());
    EXPECT_TRUE(r.statusMessage().startsWith("Saved")) << r.statusMessage().toStdString() << ": " << warning;
    EXPECT_EQ(warning.find("Audio was lost"), std::string::npos) << warning;
    EXPECT_EQ(warning.find("dropped because a writer"), std::string::npos) << warning;
  }

  // The click's place in a WAV of the take against when it happened, in
  // seconds: from when it was due to when the feeder wrote it (later only
  // when the feeder ran late; the file may then follow either: the frames
  // one after another, or when the server had them). Within the click's
  // tolerance of that span on either side.
  std::optional<double> expectClickAt(const char* name, int64_t due) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(feeder_->clickWritten()) << "the click was never written";
    const int64_t written = feeder_->clickWritten().value_or(due);
    const auto wav = readWav(folder_ + "/" + name);
    const auto at = clickIn(wav.samples, 0.9f);
    EXPECT_TRUE(at) << "no click in " << name;
    if (!at) return std::nullopt;
    const double seconds = double(*at) / kRate, fromDue = seconds - double(due - start_) / 1e9,
                 fromWritten = seconds - double(written - start_) / 1e9;
    const double offset = fromDue < 0 ? fromDue : std::max(0.0, fromWritten);
    std::printf("%s: click at %.4f s, %+.2f ms from when it was due, %+.2f ms from when it was written\n", name,
                seconds, fromDue * 1e3, fromWritten * 1e3);
    EXPECT_NEAR(offset, 0.0, kTolerance);
    return offset;
  }

  // A mono WAV of the take holding `channel` of `pipe`'s known feed: every
  // frame fed from the take's start to its stop, one after another, with no
  // silence (a few frames of it at the very head aside), none left out and
  // none written twice. Its first frame is the one due at the take's start,
  // within the click's tolerance; its length is that of the frames fed until
  // the stop, longer by at most what was fed until the stop let go of the
  // audio (the capture goes on until then), or shorter by what was still on
  // its way: what the FIFO held and the reader's last 10 ms read.
  void expectWholeFeedIn(const char* name, const PipeSource& pipe, int channel) {
    SCOPED_TRACE(name);
    const ClickFeeder& feeder = *pipe.feeder;
    ASSERT_EQ(feeder.content(), FeedContent::known);
    const auto wav = readWav(folder_ + "/" + name);
    ASSERT_EQ(wav.channels, 1) << QDir(folder_).entryList(QDir::Files).join(", ").toStdString();
    ASSERT_EQ(wav.sampleRate, kRate);
    ASSERT_EQ(wav.bits, 24);
    const int64_t dueAtStart = feeder.frameDueAt(start_);
    const FeedWalk walk = walkFeed(wav, feeder, channel, dueAtStart);
    walk.print(name);
    ASSERT_TRUE(walk.first) << "the file does not hold the feed";
    // Where the file puts its first fed frame against when it was due, and
    // its length against the frames fed from the start to the stop.
    const double placed = double(walk.head) / kRate - double(feeder.dueTime(*walk.first) - start_) / 1e9;
    const int64_t fed = pipe.fedAtStop - dueAtStart;
    const double longer = double(int64_t(walk.frames) - fed) / kRate;
    const double onItsWay = double(pipe.queuedAtStop) / kRate + 0.010;
    const double fedUntilLetGo = double(pipe.fedAtDetach - pipe.fedAtStop) / kRate;
    std::printf("%s: first fed frame placed %+.2f ms from when it was due; %lld frames fed at %lld per second "
                "during the take (%.2f ms of them in the FIFO at the stop, %.2f ms more until the stop let go of "
                "the audio), the file %+.2f ms longer\n",
                name, placed * 1e3, static_cast<long long>(fed), static_cast<long long>(feeder.framesPerSecond()),
                double(pipe.queuedAtStop) * 1e3 / kRate, fedUntilLetGo * 1e3, longer * 1e3);
    EXPECT_EQ(walk.zeroRuns, 0) << "silence inside the file";
    EXPECT_EQ(walk.missing, 0) << "frames of the feed left out";
    EXPECT_EQ(walk.repeated, 0) << "frames of the feed written twice";
    EXPECT_EQ(walk.strays, 0) << "samples that are not the feed";
    EXPECT_LE(double(walk.head) / kRate, kTolerance) << "silence at the head";
    EXPECT_NEAR(placed, 0.0, kTolerance);
    EXPECT_LE(longer, fedUntilLetGo + kTolerance) << "the file holds more than was fed";
    EXPECT_GE(longer, -(kTolerance + onItsWay)) << "the file ends before the stop";
  }

  // Its folder holds the pipe sources' FIFOs: it goes after the sources.
  LinuxTakeSetting setting_;
  bool installed_ = false;
  std::vector<std::unique_ptr<PipeSource>> pipes_;
  ClickFeeder* feeder_ = nullptr;  // the microphone pipe's
  std::shared_ptr<CallLog> log_ = std::make_shared<CallLog>();
  RecordingFeedback feedback_;
  std::unique_ptr<ScreenRecorderManager> recorder_;
  QString folder_, movie_;
  int64_t start_ = 0;
  int64_t stopAskedAt_ = 0;  // when the stop was asked
  int64_t releasedAt_ = 0;   // when the stop let go of the audio that waited

};

}  // namespace pulsetake
}  // namespace trovix::testing
