#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSignalSpy>

#include "ScreenRecorder/core/naming/TakeFileNames.h"
#include "Platform/probe/MediaProbe.h"
#include "Platform/sim/SimScreenCapture.h"
#include "ScreenRecorder/core/capture/RecordingError.h"
#include "ScreenRecorder/core/take/AudioTrackMakers.h"
#include "ScreenRecorder/core/take/SessionControl.h"
#include "ScreenRecorder/core/take/TakeStart.h"
#include "TakeTestSupport.h"
#include "WavReadBack.h"

namespace trovix::testing {
namespace {

const QString kMic = SimIDs::kMicrophoneUID;
const QString kInterface = SimIDs::kInterfaceUID;

// The simulated screen capture, remembering every stream it made.
class WatchedScreenCapture : public ScreenCaptureService {
 public:
  explicit WatchedScreenCapture(std::shared_ptr<ScreenCaptureService> inner) : inner_(std::move(inner)) {}
  void currentContent(ShareableContentQuery q, std::function<void(ContentResult)> done) override {
    ++contentQueries;
    inner_->currentContent(q, std::move(done));
  }
  std::vector<Screen> screens() override { return inner_->screens(); }
  std::shared_ptr<Stream> makeStream(const ContentFilter& f, const StreamConfiguration& c) override {
    auto s = inner_->makeStream(f, c);
    streams.push_back(s);
    filters.push_back(f);
    return s;
  }
  std::vector<std::shared_ptr<Stream>> streams;
  std::vector<ContentFilter> filters;
  int contentQueries = 0;

 private:
  std::shared_ptr<ScreenCaptureService> inner_;
};

ExtraAudioInputConfig row(const QString& device, int channel, const QString& name = {}) {
  auto r = ExtraAudioInputConfig::newRow();
  r.deviceID = device;
  r.channelIndex = channel;
  r.name = name;
  return r;
}

// The must-show set-up: a 1920 × 1080 display, the stereo microphone on its
// second channel, the 8-channel interface with two extra inputs on channels 3
// and 4, no cameras, 30 fps.
SimCatalogue takeCatalogue() {
  auto c = SimCatalogue::standard();
  c.cameras.clear();
  c.displays[0].widthPoints = 960;
  c.displays[0].heightPoints = 540;
  c.displays[0].scale = 2.0;
  return c;
}

class TakeStartTest : public AudioRecorderTest {
 protected:
  ScreenRecorderManager& makeTakeRecorder(AuthorizationStatus access = AuthorizationStatus::Authorized) {
    auto& sim = useCatalogue(takeCatalogue());
    sim.setAuthorization(MediaType::Audio, access);
    auto backends = std::make_shared<PlatformBackends>(*sim.backends());
    screen_ = std::make_shared<WatchedScreenCapture>(backends->screen);
    backends->screen = screen_;
    Platform::install(backends);
    auto& r = makeRecorder();
    settle();
    r.setScreenFrameRate(30);
    r.setSelectedMicDeviceID(kMic);
    r.setSelectedMicChannelIndex(1);
    r.setExtraAudioInputs({row(kInterface, 2), row(kInterface, 3)});
    settle();
    folder_ = home_.filePath("takes" + QString::number(++takes_));
    QDir().mkpath(folder_);
    return r;
  }
  QString video(const QString& session = "take") { return folder_ + "/" + session + "_video.mov"; }

  void start(const QString& url) {
    recorder_->startRecording(url);
    settle();
  }

  // The part of a stop this test needs: stop capture, detach, end the grid,
  // finish every writer.
  void finishTake() {
    auto& r = *recorder_;
    auto& take = r.take();
    ASSERT_TRUE(take.stream && take.videoWriter && take.micTrack);
    bool stopped = false;
    take.stream->stopCapture([&](std::optional<PlatformError>) { stopped = true; });
    ASSERT_TRUE(vt_->runUntil([&] { return stopped; }));
    bool detached = false;
    [](ScreenRecorderManager& rr, bool& done) -> QCoro::Task<> {
      co_await SessionControl::detachSinks(rr);
      done = true;
    }(r, detached);
    ASSERT_TRUE(vt_->runUntil([&] { return detached; }));
    r.screenBeat()->finish(Clocks::hostTime());
    std::vector<std::shared_ptr<AssetWriter>> writers = {take.videoWriter, take.micTrack->writer};
    for (const auto& g : take.extraInputGroups)
      for (const auto& t : g->tracks) writers.push_back(t->writer);
    for (const auto& w : writers) {
      std::atomic<bool> done{false};
      w->finishWriting([&] { done = true; });
      ASSERT_TRUE(waitForReal([&] { return done.load(); }));
      EXPECT_EQ(w->status(), AssetWriter::Status::Completed) << w->outputURL().toStdString();
    }
    take.stream.reset();
    take.videoWriter.reset();
    take.videoInput.reset();
    take.micTrack.reset();
    take.dawTrack.reset();
    take.extraInputGroups.clear();
    r.setIsRecording(false);
  }

  void expectCleanFailure(const std::string& text) {
    auto& r = *recorder_;
    EXPECT_EQ(r.lastError(), QString::fromStdString(text));
    EXPECT_EQ(r.statusMessage(), "Failed to start");
    EXPECT_FALSE(r.isBusy());
    EXPECT_FALSE(r.isRecording());
    EXPECT_FALSE(r.videoSink().read());
    EXPECT_FALSE(r.take().micSink.read());
    EXPECT_FALSE(r.take().dawSink.read());
    EXPECT_FALSE(r.take().extraSink.read());
    EXPECT_FALSE(r.take().videoWriter);
    EXPECT_FALSE(r.take().micTrack);
  }

  std::shared_ptr<WatchedScreenCapture> screen_;
  QString folder_;
  QString shallowFolder_;
  int takes_ = 0;
  int queriesBefore_ = 0;
  int promptsBefore_ = 0;
};

TEST_F(TakeStartTest, TakeRecordsEveryTrackFromOneCommonStart) {
  auto& r = makeTakeRecorder();
  QSignalSpy micLevels(&r.levels(), &LevelsModel::micLevelChanged);
  runFor(2.0);
  // Idle metering: at most 8 publications a second per meter.
  EXPECT_GT(micLevels.count(), 0);
  EXPECT_LE(micLevels.count(), 17);

  const QStringList files = {video(), folder_ + "/take_mic.wav",
                             folder_ + "/take_" + TakeFileNames::cleanedTrackName(SimIDs::kInterfaceName) + "_ch3.wav",
                             folder_ + "/take_" + TakeFileNames::cleanedTrackName(SimIDs::kInterfaceName) + "_ch4.wav"};
  start(video());
  ASSERT_EQ(r.lastError(), std::nullopt);
  EXPECT_EQ(r.statusMessage(), QString::fromUtf8("Recording screen + mic + 2 extra inputs…"));
  EXPECT_TRUE(r.isRecording());
  EXPECT_FALSE(r.isBusy());
  EXPECT_EQ(r.filePlan().plannedOutputURLs(), files);
  for (const auto& f : files) EXPECT_TRUE(QFile::exists(f)) << f.toStdString();
  const MediaTime start = *r.take().recordingCommonStartTime;
  EXPECT_EQ(*r.take().micTrack->sessionStart, start);
  for (const auto& g : r.take().extraInputGroups)
    for (const auto& t : g->tracks) EXPECT_EQ(*t->sessionStart, start);
  EXPECT_TRUE(r.take().outputClockAtRecordingStart);

  micLevels.clear();
  runFor(2.0);
  EXPECT_LE(micLevels.count(), 17);
  finishTake();

  // The inputs ran before the take: each file holds its tone from the first
  // 20 ms on.
  for (const auto& f : files.mid(1)) {
    SCOPED_TRACE(f.toStdString());
    auto wav = readWav(f);
    ASSERT_EQ(wav.channels, 1);
    EXPECT_EQ(wav.sampleRate, 48000);
    ASSERT_GT(wav.frames(), size_t(48000));
    float first = 0;
    for (size_t i = 0; i < size_t(0.02 * 48000); ++i) first = std::max(first, std::abs(wav.samples[i]));
    EXPECT_GT(first, 0.1f);
  }
  auto probed = MediaProbe::probe(video());
  ASSERT_TRUE(probed);
  ASSERT_EQ(probed->videoTracks.size(), 1u);
  EXPECT_EQ(probed->videoTracks[0].naturalWidth, 1920);
  EXPECT_EQ(probed->videoTracks[0].naturalHeight, 1080);
  ASSERT_EQ(probed->audioTracks.size(), 3u);
  for (const auto& a : probed->audioTracks) {
    EXPECT_EQ(a.channels, 1);
    EXPECT_EQ(a.sampleRate, 48000);
  }
}

TEST_F(TakeStartTest, ScreenSetUpFollowsTheDisplayAndRefusesAMissingWindow) {
  auto& r = makeTakeRecorder();
  defaults().set("screenCodec", QJsonValue("hevc"));
  start(video());
  ASSERT_TRUE(r.isRecording()) << r.lastError()->toStdString();
  ASSERT_EQ(screen_->streams.size(), 1u);
  const auto& config = screen_->streams[0]->configuration();
  EXPECT_EQ(config.width, 1920);
  EXPECT_EQ(config.height, 1080);
  EXPECT_EQ(config.minimumFrameInterval, MediaTime(1, 30));
  EXPECT_EQ(config.pixelFormat, PixelFormat::BGRA);
  EXPECT_TRUE(config.showsCursor);
  EXPECT_EQ(config.queueDepth, 8);
  EXPECT_FALSE(config.sourceRect);
  const auto& filter = screen_->streams[0]->filter();
  EXPECT_EQ(filter.kind, ContentFilter::Kind::Display);
  ASSERT_EQ(filter.excludedApplications.size(), 1u);  // the program itself
  EXPECT_EQ(filter.excludedApplications[0].processID, int32_t(QCoreApplication::applicationPid()));
  const auto& settings = *r.take().videoInput->videoSettings();
  EXPECT_EQ(settings.codec, VideoCodec::HEVC);
  EXPECT_EQ(settings.averageBitRate, 9'331'200);
  EXPECT_EQ(settings.colorPrimaries, ColorStandard::BT709);
  EXPECT_EQ(settings.transferFunction, ColorStandard::BT709);
  EXPECT_EQ(settings.yCbCrMatrix, ColorStandard::BT709);
  finishTake();

  // Window mode with no window chosen: refused before any writer starts.
  r.setScreenCaptureMode(CaptureModeChoice::window);
  start(video("second"));
  expectCleanFailure(RecordingError::windowUnavailable().description());
  EXPECT_FALSE(QFile::exists(video("second")));
  EXPECT_EQ(screen_->streams.size(), 1u);
}

TEST_F(TakeStartTest, ClickHighlightWindowStaysInThePicture) {
  auto& r = makeTakeRecorder();
  const uint32_t highlightWindow = takeCatalogue().windows.at(1).windowID;  // an on-screen window
  overlays_->highlightWindowNumber = highlightWindow;
  r.setShowMouseClicks(true);
  settle();
  log_->calls.clear();
  const int queries = screen_->contentQueries;

  start(video());
  ASSERT_EQ(r.lastError(), std::nullopt);
  EXPECT_EQ(screen_->contentQueries, queries + 2);  // the second finds the highlight window
  EXPECT_EQ(log_->count("showClickHighlightWindow"), 1);
  EXPECT_EQ(log_->count("installClickMonitorIfNeeded"), 1);
  ASSERT_FALSE(screen_->filters.empty());
  const auto& excepted = screen_->filters.back().exceptedWindows;
  ASSERT_EQ(excepted.size(), 1u);
  EXPECT_EQ(excepted[0].windowID, highlightWindow);
  finishTake();

  // Without click highlighting nothing is shown and nothing is excepted.
  r.setShowMouseClicks(false);
  settle();
  log_->calls.clear();
  start(video("second"));
  ASSERT_EQ(r.lastError(), std::nullopt);
  EXPECT_EQ(log_->count("showClickHighlightWindow"), 0);
  EXPECT_EQ(log_->count("installClickMonitorIfNeeded"), 0);
  EXPECT_TRUE(screen_->filters.back().exceptedWindows.empty());
  finishTake();
}

TEST_F(TakeStartTest, ReEntryChangesNothing) {
  auto& r = makeTakeRecorder();
  const int queries = screen_->contentQueries;
  r.setIsBusy(true);
  start(video());
  EXPECT_EQ(r.statusMessage(), "Ready");
  EXPECT_TRUE(r.filePlan().plannedOutputURLs().isEmpty());
  EXPECT_EQ(screen_->contentQueries, queries);
}

// A session name at its longest and track names longer than a file name may
// be: the take starts, and every file it made has a name that fits and is its
// own.
TEST_F(TakeStartTest, LongSessionAndTrackNamesStillStartATake) {
  auto& r = makeTakeRecorder();
  const QString longTrack = QString(150, QChar(0xF6)) + "1";  // "ö": 301 bytes
  r.setMicTrackName(QString(300, 'm'));
  r.setExtraAudioInputs({row(kInterface, 2, longTrack), row(kInterface, 3, QString(150, QChar(0xF6)) + "2")});
  settle();
  const QString session = QString(100, QChar(0xE9));  // "é": 200 bytes, the longest a session name gets
  start(video(session));
  ASSERT_EQ(r.lastError(), std::nullopt);
  ASSERT_TRUE(r.isRecording());
  const QStringList planned = r.filePlan().plannedOutputURLs();
  ASSERT_EQ(planned.size(), 4);
  QSet<QString> names;
  for (const QString& p : planned) {
    const QString name = QFileInfo(p).fileName();
    EXPECT_LE(name.toUtf8().size(), 255) << name.toStdString();
    EXPECT_TRUE(name.startsWith(session)) << name.toStdString();
    EXPECT_TRUE(QFile::exists(p)) << name.toStdString();
    names.insert(name.toLower());
  }
  EXPECT_EQ(names.size(), planned.size());
  runFor(1.0);
  finishTake();
  for (const QString& p : planned.mid(1)) {
    SCOPED_TRACE(p.toStdString());
    EXPECT_GT(readWav(p).frames(), size_t(0));
  }
}

TEST_F(TakeStartTest, FailureMatrixCleansUpAndTheNextStartSucceeds) {
  struct Case {
    const char* name;
    std::function<void(ScreenRecorderManager&)> arrange;
    std::function<std::string()> expected;
    std::function<void(ScreenRecorderManager&)> check;
    std::function<void(ScreenRecorderManager&)> mend;
  };
  const std::string longName(260, 'x');  // longer than a file name may be
  const std::vector<Case> cases = {
      {"duplicate device",
       [this](ScreenRecorderManager& r) {
         r.setSelectedDawDeviceID(kMic);
         this->settle();
         this->sim_->setAuthorization(MediaType::Audio, AuthorizationStatus::NotDetermined);
       },
       [] { return RecordingError::duplicateAudioDevice().description(); },
       [this](ScreenRecorderManager&) {
         EXPECT_EQ(this->sim_->promptCount(MediaType::Audio), this->promptsBefore_);
         EXPECT_EQ(this->screen_->contentQueries, this->queriesBefore_);
       },
       [this](ScreenRecorderManager& r) {
         r.setSelectedDawDeviceID(std::nullopt);
         this->sim_->setAuthorization(MediaType::Audio, AuthorizationStatus::Authorized);
       }},
      {"permission denied",
       [this](ScreenRecorderManager&) {
         this->sim_->setAuthorization(MediaType::Audio, AuthorizationStatus::Denied);
       },
       [] { return RecordingError::microphoneAccessDenied().description(); },
       [this](ScreenRecorderManager&) { EXPECT_EQ(this->screen_->contentQueries, this->queriesBefore_); },
       [this](ScreenRecorderManager&) {
         this->sim_->setAuthorization(MediaType::Audio, AuthorizationStatus::Authorized);
       }},
      {"six existing files",
       [this](ScreenRecorderManager& r) {
         r.setExtraAudioInputs({row(kInterface, 0, "a"), row(kInterface, 1, "b"), row(kInterface, 2, "c"),
                                row(kInterface, 3, "d")});
         this->settle();
         for (const auto& n : {"take_video.mov", "take_mic.wav", "take_a.wav", "take_b.wav", "take_c.wav",
                               "take_d.wav"}) {
           QFile f(this->folder_ + "/" + n);
           ASSERT_TRUE(f.open(QIODevice::WriteOnly));
           f.write("keep");
         }
       },
       [] {
         auto text = RecordingError::outputFilesExist({"take_video.mov", "take_mic.wav", "take_a.wav", "take_b.wav",
                                                       "take_c.wav", "take_d.wav"})
                         .description();
         EXPECT_NE(text.find("take_b.wav (and 2 more)."), std::string::npos) << text;
         EXPECT_EQ(text.find("take_c.wav"), std::string::npos);
         return text;
       },
       [this](ScreenRecorderManager&) {
         QFile f(this->folder_ + "/take_d.wav");
         ASSERT_TRUE(f.open(QIODevice::ReadOnly));
         EXPECT_EQ(f.readAll(), "keep");  // nothing on disk is touched
       },
       [this](ScreenRecorderManager&) {
         for (const auto& n : QDir(this->folder_).entryList(QDir::Files)) QFile::remove(this->folder_ + "/" + n);
       }},
      {"writer refused in the middle",
       [this, longName](ScreenRecorderManager& r) {
         // A folder so deep that the video's path fits the system's path
         // limit and the long track's (its name cut to what one file name
         // may take) does not.
         QString deep = this->folder_;
         while (QFile::encodeName(deep).size() < 3850) deep += "/" + QString(200, 'd');
         ASSERT_TRUE(QDir().mkpath(deep));
         this->shallowFolder_ = this->folder_;
         this->folder_ = deep;
         r.setExtraAudioInputs({row(kInterface, 2, "first"), row(kInterface, 3, QString::fromStdString(longName))});
         this->settle();
       },
       [] { return std::string("Could not start writing extra input take_") + std::string(246, 'x') + ".wav"; },
       [this](ScreenRecorderManager&) {
         // The writers before it were cancelled and their files are gone.
         EXPECT_EQ(QDir(this->folder_).entryList(QDir::Files), QStringList());
       },
       [this](ScreenRecorderManager& r) {
         this->folder_ = this->shallowFolder_;
         r.setExtraAudioInputs({row(kInterface, 2), row(kInterface, 3)});
         this->settle();
       }},
      {"computer audio not routed",
       [this](ScreenRecorderManager& r) {
         this->routing_->relayRunning = false;
         r.setCaptureSystemAudioForDaw(true);
         this->settle();
       },
       [] { return RecordingError::systemAudioUnavailable().description(); },
       [this](ScreenRecorderManager&) {
         ASSERT_FALSE(this->screen_->streams.empty());
         auto* stream = dynamic_cast<SimStream*>(this->screen_->streams.back().get());
         ASSERT_TRUE(stream);
         EXPECT_FALSE(stream->isCapturing());  // stopped, not left running
         EXPECT_EQ(QDir(this->folder_).entryList(QDir::Files), QStringList());
       },
       [this](ScreenRecorderManager& r) {
         r.setCaptureSystemAudioForDaw(false);
         this->settle();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh recorder for each row.
    recorder_.reset();
    settle();
    auto& r = makeTakeRecorder();
    const int queries = screen_->contentQueries;
    c.arrange(r);
    queriesBefore_ = queries;
    promptsBefore_ = sim_->promptCount(MediaType::Audio);
    // Counts left from an earlier take must not survive a failed start.
    r.videoDrops().add(3);
    r.webcamDrops().add(2);
    r.webcamFrames().add(7);
    r.lastScreenFrameTime().set(MediaTime::fromNanos(5));
    start(video());
    EXPECT_EQ(r.videoDrops().count() + r.webcamDrops().count() + r.webcamFrames().count(), 0);
    EXPECT_FALSE(r.lastScreenFrameTime().read());
    std::string expected = c.expected();
    if (std::string(c.name) == "writer refused in the middle") {
      // The platform's reason follows the label; only the label part is fixed.
      ASSERT_TRUE(r.lastError()) << "started in a folder of " << QFile::encodeName(folder_).size() << " bytes; "
                                 << r.filePlan().plannedOutputURLs().join("\n").toStdString();
      EXPECT_TRUE(r.lastError()->toStdString().rfind(expected, 0) == 0) << r.lastError()->toStdString();
      expected = r.lastError()->toStdString();
    }
    expectCleanFailure(expected);
    c.check(r);
    c.mend(r);
    start(video());
    EXPECT_TRUE(r.isRecording()) << (r.lastError() ? r.lastError()->toStdString() : "");
    EXPECT_EQ(r.lastError(), std::nullopt);
    finishTake();
  }
}

}  // namespace
}  // namespace trovix::testing
