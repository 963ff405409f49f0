#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <cstring>
#include <regex>

#include "ScreenRecorder/core/cameras/CameraTestSupport.h"
#include "ScreenRecorder/core/stop/StopTestSupport.h"
#include "ScreenRecorder/core/take/WavReadBack.h"
#include "support/ChildProcess.h"
#include "support/MovieAudio.h"

namespace trovix::testing {
namespace {

QJsonObject probe(const QString& path) {
  auto out = toolOutput("ffprobe", {"-v", "error", "-print_format", "json", "-show_streams", "-show_format", path});
  return out ? QJsonDocument::fromJson(*out).object() : QJsonObject();
}

// Presentation times in seconds of every frame of the movie's video stream,
// in presentation order.
std::vector<double> videoFrameTimes(const QString& path) {
  std::vector<double> times;
  auto out = toolOutput("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pts_time",
                                 "-print_format", "json", path});
  if (!out) return times;
  for (const auto& f : QJsonDocument::fromJson(*out).object()["frames"].toArray())
    times.push_back(f.toObject()["pts_time"].toString().toDouble());
  std::sort(times.begin(), times.end());
  return times;
}

// The mean luma of every frame, decoded small, in presentation order.
std::vector<double> videoFrameLuma(const QString& path) {
  std::vector<double> luma;
  auto out = toolOutput("ffmpeg", {"-v", "error", "-i", path, "-map", "0:v:0", "-vsync", "passthrough", "-vf",
                                "scale=32:18,format=gray", "-f", "rawvideo", "-"});
  if (!out) return luma;
  const int frame = 32 * 18;
  for (qsizetype at = 0; at + frame <= out->size(); at += frame) {
    double sum = 0;
    for (int i = 0; i < frame; ++i) sum += uint8_t(out->at(at + i));
    luma.push_back(sum / frame);
  }
  return luma;
}

// Time in seconds of the first sample above `threshold` in an audio stream of
// the movie, decoded as an editor plays it (from the stream's start time).
std::optional<double> clickTime(const QString& path, int audioIndex, double startTime, float threshold) {
  auto out = toolOutput("ffmpeg", {"-v", "error", "-i", path, "-map", "0:a:" + QString::number(audioIndex), "-ac", "1",
                                "-ar", "48000", "-f", "f32le", "-"});
  if (!out) return std::nullopt;
  const size_t n = size_t(out->size()) / sizeof(float);
  for (size_t i = 0; i < n; ++i) {
    float v;
    std::memcpy(&v, out->constData() + i * sizeof(float), sizeof v);
    if (std::abs(v) > threshold) return startTime + double(i) / 48000.0;
  }
  return std::nullopt;
}


// The tone's frequency over samples [from, from + count), from its zero
// crossings.
double toneFrequency(const std::vector<float>& samples, size_t from, size_t count, int channels = 1) {
  int crossings = 0;
  for (size_t i = from + 1; i < from + count && i * size_t(channels) < samples.size(); ++i) {
    const float a = samples[(i - 1) * size_t(channels)], b = samples[i * size_t(channels)];
    if ((a < 0) != (b < 0)) ++crossings;
  }
  return crossings / 2.0 / (double(count) / 48000.0);
}

std::optional<size_t> firstSampleAbove(const WavReadBack& wav, float threshold) {
  for (size_t i = 0; i < wav.samples.size(); ++i)
    if (std::abs(wav.samples[i]) > threshold) return i / size_t(std::max(1, wav.channels));
  return std::nullopt;
}

// The frame of `movie` shown at `seconds` is the white one, one frame either
// way (the frame interval read from the movie itself).
void expectWhiteFrameAt(const QString& movie, double seconds) {
  SCOPED_TRACE(movie.toStdString());
  const auto times = videoFrameTimes(movie);
  const auto luma = videoFrameLuma(movie);
  ASSERT_GT(times.size(), 10u);
  ASSERT_EQ(luma.size(), times.size());
  std::vector<double> steps;
  for (size_t i = 1; i < times.size(); ++i) steps.push_back(times[i] - times[i - 1]);
  std::nth_element(steps.begin(), steps.begin() + long(steps.size() / 2), steps.end());
  const double frame = steps[steps.size() / 2];
  std::optional<double> white;
  for (size_t i = 0; i < luma.size() && !white; ++i)
    if (luma[i] > 230) white = times[i];
  ASSERT_TRUE(white);
  EXPECT_NEAR(*white, seconds, frame + 1e-6);
}

class WholeTakeTest : public StopTest {};

// The same take with the main webcam and one extra camera at 1080p.
class CameraWholeTakeTest : public StopTest {
 protected:
  void SetUp() override {
    StopTest::SetUp();
    monitoring_ = std::make_shared<CameraMonitoring>(log_);
    catalogue_.cameras = {simCamera("CamA", "Camera A"), simCamera("CamB", "Camera B")};
  }
  void prepareRecorder(ScreenRecorderManager& r) override {
    r.take().cameras.windows = std::make_shared<LoggedWindows>(windowLog_);
    for (const char* id : {"CamA", "CamB"}) r.setCameraResolution(CameraResolution::hd, id);
    r.setSelectedCameraDeviceID(QString("CamA"));
    r.setExtraCameras({ExtraCameraConfig{QUuid::createUuid(), QString("CamB")}});
  }
  std::shared_ptr<QStringList> windowLog_ = std::make_shared<QStringList>();
};

TEST_F(CameraWholeTakeTest, EveryMovieStartsAtTimeZeroInSync) {
  auto& r = makeTakeRecorder();
  record(0.5);  // the cameras deliver: their sizes are known
  const int64_t t0 = vt_->now();
  const int64_t mark = t0 + 1'500'000'000;
  sim().stall(SimIDs::kMicrophoneUID, t0, 120'000'000);
  sim().addClick(SimIDs::kMicrophoneUID, mark);
  sim().markWhiteFrame(stopCatalogue().displays[0].displayID, mark);
  sim().markWhiteFrame("CamA", mark);
  sim().markWhiteFrame("CamB", mark);

  start(video());
  ASSERT_TRUE(r.isRecording()) << r.lastError().value_or("").toStdString();
  ASSERT_EQ(r.take().recordingCommonStartTime->nanos(), t0);
  ASSERT_TRUE(r.take().webcamWriter);
  ASSERT_EQ(r.take().extraCameraRecordings.size(), 1u);
  record(4.0);
  stop();

  const QString keep = qEnvironmentVariable("TROVIX_KEEP_TAKE");
  if (!keep.isEmpty()) {
    QDir().mkpath(keep + "/cameras");
    for (const auto& name : QDir(folder_).entryList(QDir::Files)) {
      QFile::remove(keep + "/cameras/" + name);
      QFile::copy(folder_ + "/" + name, keep + "/cameras/" + name);
    }
  }

  EXPECT_EQ(r.statusMessage(), "Saved") << r.lastError().value_or("").toStdString();
  QStringList written = QDir(folder_).entryList(QDir::Files | QDir::Hidden);
  written.sort();
  EXPECT_EQ(written, (QStringList{"take_Studio Interface 8_ch3.wav", "take_Studio Interface 8_ch4.wav", "take_mic.wav",
                                  "take_video.mov", "take_webcam-2.mov", "take_webcam.mov"}));
  const auto mic = readWav(folder_ + "/take_mic.wav");
  const auto click = firstSampleAbove(mic, 0.9f);
  ASSERT_TRUE(click);
  EXPECT_EQ(*click, 72000u);

  for (const QString name : {"take_webcam.mov", "take_webcam-2.mov"}) {
    SCOPED_TRACE(name.toStdString());
    const QString movie = folder_ + "/" + name;
    const auto streams = probe(movie)["streams"].toArray();
    int videoStreams = 0, audioStreams = 0;
    for (const auto& v : streams) {
      const auto o = v.toObject();
      if (o["codec_type"] == "video") {
        ++videoStreams;
        EXPECT_EQ(o["codec_name"].toString(), "h264");
        EXPECT_EQ(o["width"].toInt(), 1920);
        EXPECT_EQ(o["height"].toInt(), 1080);
      } else if (o["codec_type"] == "audio") {
        ++audioStreams;
        EXPECT_EQ(o["codec_name"].toString(), "aac");
        // The microphone's reference track: its click at 1.5 s.
        const auto at = clickTime(movie, 0, o["start_time"].toString().toDouble(), 0.6f);
        ASSERT_TRUE(at);
        EXPECT_NEAR(*at, 1.5, 0.010);
      }
    }
    EXPECT_EQ(videoStreams, 1);
    EXPECT_EQ(audioStreams, 1);
    expectWhiteFrameAt(movie, 1.5);
  }
  expectWhiteFrameAt(video(), 1.5);
}

// A five-second take with the screen, the microphone's second channel and two
// extra inputs; the microphone starts 120 ms and the interface 250 ms after
// the common start; every source marks common start + 1.5 s. After the stop
// every file must start at time zero in sync: an editor that drops them on a
// timeline at zero sees the click and the white frame at the same instant.
TEST_F(WholeTakeTest, EveryFileStartsAtTimeZeroInSync) {
  defaults().set("timelineEditor", "resolve");
  auto& r = makeTakeRecorder();
  const int64_t t0 = vt_->now();
  const int64_t mark = t0 + 1'500'000'000;
  sim().stall(SimIDs::kMicrophoneUID, t0, 120'000'000);
  sim().stall(SimIDs::kInterfaceUID, t0, 250'000'000);
  // Each recorded channel carries a tone of its own, so every file and
  // reference track can be told apart.
  sim().setChannelSignal(SimIDs::kMicrophoneUID, 1, SimChannelSignal::tone(500));
  sim().setChannelSignal(SimIDs::kInterfaceUID, 2, SimChannelSignal::tone(1000));
  sim().setChannelSignal(SimIDs::kInterfaceUID, 3, SimChannelSignal::tone(2000));
  sim().addClick(SimIDs::kMicrophoneUID, mark);
  sim().addClick(SimIDs::kInterfaceUID, mark);
  sim().markWhiteFrame(stopCatalogue().displays[0].displayID, mark);

  start(video());
  ASSERT_TRUE(r.isRecording()) << r.lastError().value_or("").toStdString();
  ASSERT_EQ(r.take().recordingCommonStartTime->nanos(), t0);
  record(5.0);
  stop();

  const QString keep = qEnvironmentVariable("TROVIX_KEEP_TAKE");
  if (!keep.isEmpty()) {
    QDir().mkpath(keep);
    for (const auto& name : QDir(folder_).entryList(QDir::Files)) {
      QFile::remove(keep + "/" + name);
      QFile::copy(folder_ + "/" + name, keep + "/" + name);
    }
  }

  EXPECT_EQ(r.statusMessage(), "Saved");
  EXPECT_EQ(r.lastError(), std::nullopt);
  const QStringList expectedFiles = {"take.otio", "take_Studio Interface 8_ch3.wav", "take_Studio Interface 8_ch4.wav",
                                     "take_mic.wav", "take_video.mov"};
  QStringList written = QDir(folder_).entryList(QDir::Files | QDir::Hidden);
  written.sort();
  EXPECT_EQ(written, expectedFiles);

  // The WAVs: 24-bit PCM at 48 kHz, mono, the click at 1.5 s.
  const std::pair<const char*, double> wavs[] = {
      {"take_mic.wav", 500}, {"take_Studio Interface 8_ch3.wav", 1000}, {"take_Studio Interface 8_ch4.wav", 2000}};
  for (const auto& [name, frequency] : wavs) {
    SCOPED_TRACE(name);
    const QString path = folder_ + "/" + QString::fromUtf8(name);
    const auto info = probe(path);
    const auto streams = info["streams"].toArray();
    ASSERT_EQ(streams.size(), 1);
    EXPECT_EQ(streams[0].toObject()["codec_name"].toString(), "pcm_s24le");
    EXPECT_EQ(streams[0].toObject()["sample_rate"].toString(), "48000");
    EXPECT_EQ(streams[0].toObject()["channels"].toInt(), 1);
    const auto wav = readWav(path);
    const auto click = firstSampleAbove(wav, 0.9f);
    ASSERT_TRUE(click);
    EXPECT_EQ(*click, 72000u);
    EXPECT_NEAR(toneFrequency(wav.samples, 2 * 48000, 48000), frequency, frequency * 0.02);
  }

  // The movie: H.264 at the display's pixel size, frames on the 30 fps grid
  // up to the stop, three AAC reference tracks (microphone, then the extra
  // inputs), each with the click at 1.5 s.
  const QString movie = video();
  const auto info = probe(movie);
  const auto streams = info["streams"].toArray();
  int videoStreams = 0;
  std::vector<QJsonObject> audio;
  for (const auto& s : streams) {
    const auto o = s.toObject();
    if (o["codec_type"] == "video") {
      ++videoStreams;
      EXPECT_EQ(o["codec_name"].toString(), "h264");
      EXPECT_EQ(o["width"].toInt(), 1920);
      EXPECT_EQ(o["height"].toInt(), 1080);
    } else if (o["codec_type"] == "audio") {
      audio.push_back(o);
    }
  }
  EXPECT_EQ(videoStreams, 1);
  ASSERT_EQ(audio.size(), 3u);
  for (size_t i = 0; i < audio.size(); ++i) {
    SCOPED_TRACE("audio " + std::to_string(i));
    EXPECT_EQ(audio[i]["codec_name"].toString(), "aac");
    EXPECT_EQ(audio[i]["channels"].toInt(), 1);
    const double startTime = audio[i]["start_time"].toString().toDouble();
    const auto click = clickTime(movie, int(i), startTime, 0.6f);
    ASSERT_TRUE(click);
    EXPECT_NEAR(*click, 1.5, 0.010);
    // The tracks' order: the microphone, then the extra inputs in order.
    const double frequency = i == 0 ? 500 : i == 1 ? 1000 : 2000;
    EXPECT_NEAR(toneFrequency(movieAudio(movie, int(i)), 2 * 48000, 48000), frequency, frequency * 0.02);
  }

  const auto times = videoFrameTimes(movie);
  ASSERT_GT(times.size(), 100u);
  // The grid starts at time zero; the first frame fills the first slot the
  // display delivered to.
  EXPECT_GE(times.front(), 0.0);
  EXPECT_LE(times.front(), 1.0 / 30.0 + 1e-6);
  for (double t : times) EXPECT_NEAR(t * 30.0, std::round(t * 30.0), 1e-3) << t;
  EXPECT_LE(times.back(), 5.0 + 1e-6);
  EXPECT_GE(times.back(), 5.0 - 2.0 / 30.0);

  // The frame shown at 1.5 s is the white one (one frame either way).
  const auto luma = videoFrameLuma(movie);
  ASSERT_EQ(luma.size(), times.size());
  std::vector<double> whiteAt;
  for (size_t i = 0; i < luma.size(); ++i)
    if (luma[i] > 230) whiteAt.push_back(times[i]);
  ASSERT_FALSE(whiteAt.empty());
  EXPECT_NEAR(whiteAt.front(), 1.5, 1.0 / 30.0 + 1e-6);
}

// Inputs that lose audio mid-take (the microphone for 150 ms, the interface
// for 300 ms, a second after the start): every file keeps each buffer at its
// own time, the gap as silence of its length in the WAV and in the AAC track
// alike, so a click after the gap lies at its instant in both; the take's
// checks name each track and how much it lost.
TEST_F(WholeTakeTest, AudioLostMidTakeStaysSilenceOfItsLengthInEveryFileAndIsReported) {
  auto& r = makeTakeRecorder();
  const int64_t t0 = vt_->now();
  const int64_t mark = t0 + 2'000'000'000;
  sim().stall(SimIDs::kMicrophoneUID, t0 + 1'000'000'000, 150'000'000);
  sim().stall(SimIDs::kInterfaceUID, t0 + 1'000'000'000, 300'000'000);
  sim().setChannelSignal(SimIDs::kMicrophoneUID, 1, SimChannelSignal::tone(500));
  sim().setChannelSignal(SimIDs::kInterfaceUID, 2, SimChannelSignal::tone(1000));
  sim().setChannelSignal(SimIDs::kInterfaceUID, 3, SimChannelSignal::tone(2000));
  sim().addClick(SimIDs::kMicrophoneUID, mark);
  sim().addClick(SimIDs::kInterfaceUID, mark);

  start(video());
  ASSERT_TRUE(r.isRecording()) << r.lastError().value_or("").toStdString();
  ASSERT_EQ(r.take().recordingCommonStartTime->nanos(), t0);
  record(3.0);
  stop();

  // The sources drop whole buffers: a gap is its length to the buffer.
  EXPECT_EQ(r.statusMessage(), "Saved with warnings");
  const std::string warning = r.lastError().value_or("").toStdString();
  const std::regex sentence(
      "Audio was lost on: microphone \\((0\\.1[56])s in 1 gap\\), take_Studio Interface 8_ch3 \\((0\\.[23][019])s in 1 "
      "gap\\), take_Studio Interface 8_ch4 \\((0\\.[23][019])s in 1 gap\\)\\. The input delivered nothing for that "
      "long, so those moments are silent in the files and everything after them stays in time — check the device's "
      "connection, and that the computer isn't overloaded\\.");
  std::smatch lost;
  ASSERT_TRUE(std::regex_match(warning, lost, sentence)) << warning;
  EXPECT_NEAR(std::stod(lost[2]), 0.30, 0.011);
  EXPECT_NEAR(std::stod(lost[3]), 0.30, 0.011);

  struct Track {
    QString wav;
    double gapSeconds;
  };
  const Track tracks[] = {{mic(), 0.15}, {extra(3), 0.30}, {extra(4), 0.30}};
  for (const auto& [path, gapSeconds] : tracks) {
    SCOPED_TRACE(path.toStdString());
    const auto wav = readWav(path);
    ASSERT_EQ(wav.channels, 1);
    const auto click = firstSampleAbove(wav, 0.9f);
    ASSERT_TRUE(click);
    EXPECT_EQ(*click, 96000u) << "the click after the gap at its own time";
    // The gap is silence of its length, the tone on both sides of it.
    const size_t from = 48000 + 480, to = 48000 + size_t(std::llround(gapSeconds * 48000)) - 480;
    float inGap = 0, before = 0, after = 0;
    for (size_t i = from; i < to; ++i) inGap = std::max(inGap, std::abs(wav.samples[i]));
    for (size_t i = from - 1440; i < from - 960; ++i) before = std::max(before, std::abs(wav.samples[i]));
    for (size_t i = to + 960; i < to + 1440; ++i) after = std::max(after, std::abs(wav.samples[i]));
    EXPECT_EQ(inGap, 0.0f);
    EXPECT_GT(before, 0.1f);
    EXPECT_GT(after, 0.1f);
    EXPECT_NEAR(double(wav.frames()) / 48000, 3.0, 0.02) << "the file lasts as long as the take";
  }

  const QString movie = video();
  int audioIndex = 0;
  for (const auto& v : probe(movie)["streams"].toArray()) {
    const auto o = v.toObject();
    if (o["codec_type"] != "audio") continue;
    SCOPED_TRACE("audio " + std::to_string(audioIndex));
    const auto at = clickTime(movie, audioIndex++, o["start_time"].toString().toDouble(), 0.6f);
    ASSERT_TRUE(at);
    EXPECT_NEAR(*at, 2.0, 0.010);
  }
  EXPECT_EQ(audioIndex, 3);
}

// The common start falls `GetParam()` frames into one of the microphone's
// 480-frame buffers while the microphone runs; the interface starts 250 ms
// late. Every WAV must hold the click at sample 72,000 exactly, every AAC
// track within 10 ms of 1.5 s, the movie its white frame at 1.5 s.
class InBufferStartTest : public StopTest, public ::testing::WithParamInterface<int> {};

TEST_P(InBufferStartTest, EveryFileStartsAtTheCommonStart) {
  const int offset = GetParam();
  auto& r = makeTakeRecorder();
  auto micDevice = sim().audioDevice(SimIDs::kMicrophoneUID);
  auto interface = sim().audioDevice(SimIDs::kInterfaceUID);
  ASSERT_TRUE(micDevice && interface);
  vt_->advanceBy(std::chrono::milliseconds(30));
  settle();
  const int64_t delivered = micDevice->capturedUpTo();  // a buffer boundary
  ASSERT_GT(delivered, 0);
  // Two buffers on, plus the offset: rounded to the nanosecond, whose nearest
  // sample is still that one.
  const int64_t startSample = delivered + 2 * 480 + offset;
  const int64_t t0 = int64_t(std::llround(static_cast<long double>(startSample) * 1e9L / 48000.0L));
  ASSERT_GT(t0, vt_->now());
  vt_->advanceTo(t0);
  settle();
  ASSERT_EQ(vt_->now(), t0);
  // Nothing reached past the start yet: the buffer holding it is still to come.
  ASSERT_LE(micDevice->capturedUpTo(), startSample);
  ASSERT_GT(micDevice->capturedUpTo() + 480, startSample);
  SCOPED_TRACE("start " + std::to_string(offset) + " frames into a microphone buffer, " +
               std::to_string(((startSample - interface->capturedUpTo()) % 480 + 480) % 480) +
               " into an interface buffer");

  const int64_t mark = t0 + 1'500'000'000;
  sim().stall(SimIDs::kInterfaceUID, t0, 250'000'000);
  sim().addClick(SimIDs::kMicrophoneUID, mark);
  sim().addClick(SimIDs::kInterfaceUID, mark);
  sim().markWhiteFrame(stopCatalogue().displays[0].displayID, mark);

  start(video());
  ASSERT_TRUE(r.isRecording()) << r.lastError().value_or("").toStdString();
  ASSERT_EQ(r.take().recordingCommonStartTime->nanos(), t0);
  record(2.5);
  stop();
  EXPECT_EQ(r.statusMessage(), "Saved") << r.lastError().value_or("").toStdString();

  for (const QString& path : {mic(), extra(3), extra(4)}) {
    SCOPED_TRACE(path.toStdString());
    const auto wav = readWav(path);
    EXPECT_EQ(wav.channels, 1);
    const auto click = firstSampleAbove(wav, 0.9f);
    ASSERT_TRUE(click);
    EXPECT_EQ(*click, 72000u);
  }

  const QString movie = video();
  int audioIndex = 0;
  for (const auto& v : probe(movie)["streams"].toArray()) {
    const auto o = v.toObject();
    if (o["codec_type"] != "audio") continue;
    SCOPED_TRACE("audio " + std::to_string(audioIndex));
    const auto at = clickTime(movie, audioIndex++, o["start_time"].toString().toDouble(), 0.6f);
    ASSERT_TRUE(at);
    EXPECT_NEAR(*at, 1.5, 0.010);
  }
  EXPECT_EQ(audioIndex, 3);
  expectWhiteFrameAt(movie, 1.5);
}

INSTANTIATE_TEST_SUITE_P(Offsets, InBufferStartTest, ::testing::Values(0, 1, 239, 240, 479));

}  // namespace
}  // namespace trovix::testing
