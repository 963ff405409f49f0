// The sound server killed and started again in the middle of a take that
// records the screen, a microphone and computer audio: the take goes on, the
// two audio tracks end at the loss, and what the window says during the take
// and after it is true of every track (labels pulse, e2e).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <csignal>

#include "Platform/linux/LinuxPlatform.h"
#include "Platform/system/Defaults.h"
#include "ScreenRecorder/audio_routing/SystemOutputRouter.h"
#include "ScreenRecorder/core/manager/ScreenRecorderManager.h"
#include "ScreenRecorder/core/take/RecorderTake.h"
#include "ScreenRecorder/core/take/WavReadBack.h"
#include "pulse/PulseTestSupport.h"
#include "support/ChildProcess.h"
#include "support/TestSettings.h"

namespace trovix::testing {
namespace {

const QString kMicID = QStringLiteral("TrovixRestartMic");
const QString kListening = QStringLiteral("TrovixRestartPhones");

// How often `pattern` occurs in `text`.
int occurrences(const QString& text, const QString& pattern) {
  int n = 0;
  auto it = QRegularExpression(pattern).globalMatch(text);
  while (it.hasNext()) {
    it.next();
    ++n;
  }
  return n;
}

// Every way a sentence can tell that a track stopped, by the track: its own
// sentence, or another track's naming it as stopped too.
const QString kMicStopped =
    "Mic device \\(|Mic capture stopped|Your microphone has stopped recording|Mic input's audio format|"
    "[Tt]he microphone (has )?stopped too";
const QString kComputerAudioStopped =
    "Computer audio device \\(|Computer audio capture stopped|Computer audio has stopped recording|so computer audio "
    "stopped being recorded|Computer audio input's audio format|[Cc]omputer audio (has )?stopped too";
// Names the computer-audio track must not go by when "Computer audio" is ticked.
const QString kOtherComputerAudioNames = "[Vv]irtual input|[Ss]ystem audio";
// What may only be said while no other track has stopped.
const QString kOthersUnaffected = "[Oo]ther tracks are (unaffected|still recording)|[Tt]he recording is unaffected";

// The length ffprobe reads from a file's container (0 when unreadable).
double probedSeconds(const QString& path) {
  const auto out = toolOutput("ffprobe", {"-v", "error", "-print_format", "json", "-show_format", path});
  if (!out) return 0;
  return QJsonDocument::fromJson(*out).object()["format"].toObject()["duration"].toString().toDouble();
}

class ServerRestartTake : public ::testing::Test {
 protected:
  void SetUp() override {
    TROVIX_REQUIRE_PULSE();  // pulseaudio and pactl are here
    ASSERT_TRUE(home_.isValid());
    previousPipeHandler_ = std::signal(SIGPIPE, SIG_IGN);  // feeders of a server that went
    stateHome_ = std::make_unique<ScopedEnv>("XDG_STATE_HOME", home_.filePath("state").toUtf8());
    address_ = std::make_unique<ScopedEnv>("PULSE_SERVER", server_.address().toUtf8());
    ASSERT_TRUE(startServer());
    std::string report;
    previous_ = Platform::install(LinuxPlatform::make(&report, {.screen = false, .audio = true, .cameras = false}));
    installed_ = true;
    ASSERT_NE(report.find("audio: PulseAudio"), std::string::npos) << report;
    ASSERT_TRUE(waitUntil([] {
      auto& hw = Platform::audio();
      return Platform::capture().deviceWithUniqueID(kMicID.toStdString()) &&
             SystemOutputRouter::deviceID(hw, "TrovixAudioDevice") &&
             hw.defaultOutputDevice() == SystemOutputRouter::deviceID(hw, kListening.toStdString());
    }));
  }
  void TearDown() override {
    if (player_) player_->stop(5000);
    playerFeed_.reset();
    micFeed_.reset();
    recorder_.reset();
    QCoreApplication::processEvents();
    if (installed_) Platform::install(previous_);
    server_.kill();
    address_.reset();
    stateHome_.reset();
    if (previousPipeHandler_ != SIG_ERR) std::signal(SIGPIPE, previousPipeHandler_);
  }

  // The listening sink (the default output), the companion sink and a stereo
  // pipe source as the microphone, on a server of the test's own.
  bool startServer() {
    QFile::remove(micFifo());  // a killed server leaves its pipe behind
    if (!server_.start({"module-null-sink sink_name=" + kListening +
                            " format=float32le rate=48000 channels=2 sink_properties=device.description=Phones",
                        "module-null-sink sink_name=TrovixAudioDevice format=float32le rate=48000 channels=2 "
                        "sink_properties=device.description=TrovixAudio",
                        "module-pipe-source source_name=" + kMicID + " file=" + micFifo() +
                            " format=float32le rate=48000 channels=2 source_properties=device.description=PipeFeed"}))
      return false;
    return pactl({"set-default-sink", kListening}).has_value();
  }
  QString micFifo() const { return server_.folder() + "/mic.fifo"; }

  // A program playing the known content to the default output.
  void startPlayer() {
    player_ = std::make_unique<ChildProcess>();
    ASSERT_TRUE(startKnownContentPlayer(home_.filePath("player.fifo"), *player_, playerFeed_));
  }

  ScreenRecorderManager& makeRecorder() {
    // The application's own routing, monitor sessions, device events and
    // watchdog.
    recorder_ = std::make_unique<ScreenRecorderManager>(RecorderServices{});
    QObject::connect(recorder_.get(), &ScreenRecorderManager::lastErrorChanged, recorder_.get(), [this] {
      if (const auto& e = recorder_->lastError()) shown_ << *e;
    });
    waitUntil([] { return false; }, 300);  // start-up tasks
    return *recorder_;
  }

  QTemporaryDir home_;
  TestSettings settings_{home_};
  PrivateSoundServer server_;
  std::unique_ptr<ScopedEnv> stateHome_, address_;
  void (*previousPipeHandler_)(int) = SIG_ERR;
  std::shared_ptr<PlatformBackends> previous_;
  bool installed_ = false;
  std::unique_ptr<ScreenRecorderManager> recorder_;
  std::unique_ptr<ChildProcess> player_;
  std::unique_ptr<FifoFeeder> playerFeed_, micFeed_;
  QStringList shown_;  // every text lastError held, in order
};

TEST_F(ServerRestartTake, EveryStoppedTrackIsNamedOnceByOneNameAndNothingStoppedIsCalledUnaffected) {
  auto& r = makeRecorder();
  r.setScreenEnabled(true);
  r.setScreenFrameRate(30);
  ASSERT_FALSE(r.availableDisplays().empty());
  r.setScreenCaptureMode(CaptureModeChoice::region);
  r.setCaptureRegion(CaptureRegion{r.availableDisplays().front().id, QRectF(0, 0, 320, 180)});
  r.setSelectedMicDeviceID(kMicID);
  r.setCaptureSystemAudioForDaw(true);
  auto& monitors = r.take().monitors;
  ASSERT_TRUE(waitUntil([&] {
    return r.isHoldingAudioRouting() && monitors.micPreviewSession && monitors.micPreviewSession->isRunning() &&
           monitors.dawPreviewSession && monitors.dawPreviewSession->isRunning();
  })) << r.lastError().value_or("").toStdString();
  micFeed_ = std::make_unique<FifoFeeder>(micFifo().toStdString(), 2);
  ASSERT_TRUE(micFeed_->start());
  startPlayer();

  const QString folder = home_.filePath("takes");
  QDir().mkpath(folder);
  r.startRecording(folder + "/take_video.mov");
  ASSERT_TRUE(waitUntil([&] { return r.isRecording() || r.lastError(); }, 30000));
  ASSERT_TRUE(r.isRecording()) << r.lastError().value_or("").toStdString();
  const int64_t fedAtStart = micFeed_->framesWritten();
  ASSERT_TRUE(waitUntil([&] { return micFeed_->framesWritten() > fedAtStart + 2 * 48000; }, 30000));

  // The server goes and comes back; nothing the take writes through is
  // rebuilt, so both audio tracks stop there while the screen goes on.
  shown_.clear();
  server_.kill();
  ASSERT_TRUE(startServer());
  ASSERT_TRUE(waitUntil([&] {
    for (const auto& d : r.availableAudioInputDevices())
      if (QString::fromStdString(d->uniqueID()) == kMicID) return true;
    return false;
  })) << "the recorder follows the server back";
  // Both inputs stalled past the watchdog's limit, and the relay too: every
  // sentence about the loss has been said.
  const auto& health = r.take().health;
  ASSERT_TRUE(waitUntil([&] {
    return health.mic.warnedWhileRecording() && health.daw.warnedWhileRecording() &&
           (health.relay.warnedWhileRecording() || !r.services().routing->isRelayRunning(r));
  }, 60000)) << shown_.join("\n").toStdString();
  ASSERT_TRUE(r.isRecording()) << "the take goes on";
  const QString during = r.lastError().value_or("");
  std::printf("during the take, in order:\n%s\n", shown_.join("\n").toUtf8().constData());

  EXPECT_EQ(occurrences(during, kMicStopped), 1) << during.toStdString();
  EXPECT_EQ(occurrences(during, kComputerAudioStopped), 1) << during.toStdString();
  // Once both had stopped, nothing said of the other tracks that they were
  // fine, and the computer-audio track went by its one name throughout.
  bool bothStopped = false;
  for (const auto& text : shown_) {
    EXPECT_EQ(occurrences(text, kOtherComputerAudioNames), 0) << text.toStdString();
    bothStopped = bothStopped || (occurrences(text, kMicStopped) && occurrences(text, kComputerAudioStopped));
    if (bothStopped) {
      EXPECT_EQ(occurrences(text, kOthersUnaffected), 0) << text.toStdString();
    }
  }
  EXPECT_TRUE(bothStopped) << shown_.join("\n").toStdString();

  r.stopRecording();
  ASSERT_TRUE(waitUntil([&] { return !r.isBusy() && !r.isRecording(); }, 60000));
  const QString after = r.lastError().value_or("");
  std::printf("after the take (%s):\n%s\n", r.statusMessage().toUtf8().constData(), after.toUtf8().constData());
  EXPECT_EQ(r.statusMessage(), "Saved with warnings") << after.toStdString();
  const auto early = QRegularExpression("Recording stopped early on: microphone \\((\\d+)s short\\), computer audio "
                                        "\\((\\d+)s short\\)\\. ")
                         .match(after);
  ASSERT_TRUE(early.hasMatch()) << after.toStdString();
  EXPECT_EQ(occurrences(after, "microphone"), 1) << after.toStdString();
  EXPECT_EQ(occurrences(after, "computer audio"), 1) << after.toStdString();
  EXPECT_EQ(occurrences(after, kOtherComputerAudioNames), 0) << after.toStdString();

  // The shortfalls told are those of the files.
  const double movie = probedSeconds(folder + "/take_video.mov");
  ASSERT_GT(movie, 3.0);
  const auto mic = readWav(folder + "/take_mic.wav");
  const auto computer = readWav(folder + "/take_computer-audio.wav");
  ASSERT_GT(mic.sampleRate, 0);
  ASSERT_GT(computer.sampleRate, 0);
  EXPECT_NEAR(early.captured(1).toDouble(), movie - double(mic.frames()) / mic.sampleRate, 1.0);
  EXPECT_NEAR(early.captured(2).toDouble(), movie - double(computer.frames()) / computer.sampleRate, 1.0);
}

}  // namespace
}  // namespace trovix::testing
