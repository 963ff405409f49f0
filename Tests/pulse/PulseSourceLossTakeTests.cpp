// The recorder on the sound server when an input goes away, as a USB
// microphone unplugged: what the recorder shows and what its files hold, in a
// take and outside one.
#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <csignal>

#include "Platform/linux/LinuxPlatform.h"
#include "ScreenRecorder/core/manager/RecorderTestSupport.h"
#include "ScreenRecorder/core/take/TakeTestSupport.h"
#include "pulse/KnownFeedReadBack.h"
#include "pulse/PulseTestSupport.h"
#include "support/TestSettings.h"

namespace trovix::testing {
namespace {

constexpr int kChannels = 2;
constexpr int64_t kSecond = 48000;
const QString kLostID = QStringLiteral("TrovixLossGoes");
const QString kKeptID = QStringLiteral("TrovixLossStays");

// Two pipe sources of the test's own on the real sound server, each fed with
// the known content: one the test unloads (and loads again), one that stays.
// The recorder has the application's own monitoring: monitor sessions, device
// events and the health watchdog.
class SourceLossTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TROVIX_REQUIRE_PULSE();
    ASSERT_TRUE(home_.isValid());
    // A feeder writing into a source that was just unloaded gets EPIPE, not
    // the end of the test program.
    previousPipeHandler_ = std::signal(SIGPIPE, SIG_IGN);
    savedStateHome_ = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", home_.filePath("state").toUtf8());
    loadLost();
    ASSERT_TRUE(lost_->ok());
    kept_ = std::make_unique<LoadedModule>("module-pipe-source", sourceArgs(kKeptID, "KeptSource"));
    ASSERT_TRUE(kept_->ok());
    std::string report;
    previous_ = Platform::install(LinuxPlatform::make(&report, {.screen = false, .audio = true, .cameras = false}));
    installed_ = true;
    ASSERT_NE(report.find("audio: PulseAudio"), std::string::npos) << report;
    ASSERT_TRUE(waitUntil([] {
      return Platform::capture().deviceWithUniqueID(kLostID.toStdString()) &&
             Platform::capture().deviceWithUniqueID(kKeptID.toStdString());
    }));
  }
  void TearDown() override {
    lostFeeder_.reset();
    keptFeeder_.reset();
    backFeeder_.reset();
    recorder_.reset();
    QCoreApplication::processEvents();
    if (installed_) Platform::install(previous_);
    if (savedStateHome_.isEmpty())
      qunsetenv("XDG_STATE_HOME");
    else
      qputenv("XDG_STATE_HOME", savedStateHome_);
    if (previousPipeHandler_ != SIG_ERR) std::signal(SIGPIPE, previousPipeHandler_);
  }

  QStringList sourceArgs(const QString& name, const QString& description) const {
    return {"source_name=" + name, "file=" + fifo(name), "format=float32le", "rate=48000",
            "channels=" + QString::number(kChannels), "source_properties=device.description=" + description};
  }
  QString fifo(const QString& name) const { return home_.filePath(name + ".fifo"); }
  void loadLost() {
    lost_ = std::make_unique<LoadedModule>("module-pipe-source", sourceArgs(kLostID, "LostSource"));
  }
  // A pipe source reads its FIFO only while something records from it: feed
  // once the recorder's monitor sessions run.
  bool feed(std::unique_ptr<FifoFeeder>& feeder, const QString& name) {
    feeder = std::make_unique<FifoFeeder>(fifo(name).toStdString(), kChannels);
    return feeder->start();
  }

  ScreenRecorderManager& makeRecorder() {
    RecorderServices services;
    services.overlays = std::make_shared<RecordingOverlays>(log_);
    services.routing = std::make_shared<RecordingRouting>(log_);
    services.shell = std::make_shared<RecordingShell>();
    recorder_ = std::make_unique<ScreenRecorderManager>(services);
    QObject::connect(recorder_.get(), &ScreenRecorderManager::lastErrorChanged, recorder_.get(), [this] {
      // The launch's repair of a default output left on the companion device
      // is none of these tests' business.
      const auto& e = recorder_->lastError();
      if (e && !e->startsWith("Your computer's sound output had been set to Trovix Audio")) errors_ << *e;
    });
    waitUntil([] { return false; }, 300);  // start-up tasks
    return *recorder_;
  }

  AudioMonitorState& monitors() { return recorder_->take().monitors; }
  bool micRuns() { return monitors().micPreviewSession && monitors().micPreviewSession->isRunning(); }
  bool extraRuns(const QString& id) {
    for (const auto& p : monitors().extraPreviews)
      if (p.deviceID == id) return p.session->isRunning();
    return false;
  }
  QStringList inputs() {
    QStringList ids;
    for (const auto& d : recorder_->availableAudioInputDevices()) ids << QString::fromStdString(d->uniqueID());
    return ids;
  }

  QTemporaryDir home_;
  TestSettings settings_{home_};
  QByteArray savedStateHome_;
  void (*previousPipeHandler_)(int) = SIG_ERR;
  std::unique_ptr<LoadedModule> lost_, kept_;
  std::unique_ptr<FifoFeeder> lostFeeder_, keptFeeder_;
  std::unique_ptr<FifoFeeder> backFeeder_;  // the source loaded again
  std::shared_ptr<PlatformBackends> previous_;
  bool installed_ = false;
  std::shared_ptr<CallLog> log_ = std::make_shared<CallLog>();
  std::unique_ptr<ScreenRecorderManager> recorder_;
  QStringList errors_;  // every sentence the recorder showed, in order
};

// The take's file of one track: the whole of the known content from its first
// sample on, in order; its last feed frame.
struct TrackFile {
  WavReadBack wav;
  size_t first = 0;  // frames of padding before the content
  int64_t lastFeedFrame = -1;
  double seconds() const { return double(wav.frames()) / kSecond; }
};

TrackFile readTrack(const QString& path, const FifoFeeder& feeder) {
  TrackFile t;
  t.wav = readWav(path);
  EXPECT_TRUE(t.wav.headerCoversFile()) << path.toStdString() << ": RIFF " << t.wav.riffSize << ", data ends at "
                                        << t.wav.dataEnd << ", file " << t.wav.fileSize;
  EXPECT_EQ(t.wav.channels, 1);
  EXPECT_EQ(t.wav.sampleRate, 48000);
  EXPECT_EQ(t.wav.bits, 24);
  while (t.first < t.wav.frames() && t.wav.at(t.first, 0) == 0.f) ++t.first;
  const auto frame = knownFrameOf(t.wav, t.first, 0, feeder.framesWritten());
  EXPECT_TRUE(frame) << path.toStdString() << " does not hold the source's content";
  if (!frame) return t;
  int mismatches = 0;
  const auto silences = feedInPlace(t.wav, t.first, *frame, 0, feeder.lateFrames(), &mismatches);
  EXPECT_EQ(mismatches, 0) << path.toStdString();
  int64_t silent = 0;
  for (const auto& s : silences) silent += int64_t(s.length);
  t.lastFeedFrame = *frame + int64_t(t.wav.frames() - t.first) - silent - 1;
  return t;
}

// Which track the source that goes away feeds in the take.
struct LossCase {
  const char* label;
  bool lostIsMicrophone;  // else the source is the extra input's
  QString role;           // in the recorder's sentences
  QString trackName;      // in the take checks
  QString file;
};

class SourceLossDuringTake : public SourceLossTest, public ::testing::WithParamInterface<LossCase> {};

TEST_P(SourceLossDuringTake, TheTakeGoesOnTheTrackEndsAtTheLossAndTheSourceIsUsedAgainAfterTheTake) {
  const LossCase& c = GetParam();
  auto& r = makeRecorder();
  r.setScreenEnabled(false);
  r.setSelectedMicDeviceID(c.lostIsMicrophone ? kLostID : kKeptID);
  auto row = ExtraAudioInputConfig::newRow();
  row.deviceID = c.lostIsMicrophone ? kKeptID : kLostID;
  row.name = "extra";
  r.setExtraAudioInputs({row});
  ASSERT_TRUE(waitUntil([&] { return micRuns() && extraRuns(*row.deviceID); }));
  ASSERT_TRUE(feed(lostFeeder_, kLostID));
  ASSERT_TRUE(feed(keptFeeder_, kKeptID));

  const QString folder = home_.filePath("takes");
  QDir().mkpath(folder);
  r.startRecording(folder + "/take_video.mov");
  ASSERT_TRUE(waitUntil([&] { return r.isRecording() || r.lastError(); }, 30000));
  ASSERT_TRUE(r.isRecording()) << r.lastError().value_or("").toStdString();
  const int64_t fedAtStart = lostFeeder_->framesWritten();
  ASSERT_TRUE(waitUntil([&] { return lostFeeder_->framesWritten() > fedAtStart + kSecond; }, 30000));

  // Unplugged: the recorder says which track stopped, and goes on.
  const int64_t fedBeforeLoss = lostFeeder_->framesWritten();
  lost_->unload();
  // The error is the stream's own or the server's notice of the removal,
  // whichever reaches the session first.
  const QRegularExpression capture(
      "^" + QRegularExpression::escape(c.role) +
      " capture stopped unexpectedly \\(The audio device LostSource (stopped delivering audio|was disconnected)\\.\\)\\. "
      "That track stopped receiving data — other tracks are still recording\\.$");
  ASSERT_TRUE(waitUntil([&] { return errors_.indexOf(capture) >= 0; })) << errors_.join("\n").toStdString();
  const int64_t fedAtLoss = lostFeeder_->framesWritten();
  EXPECT_TRUE(errors_.contains(c.role + " device (LostSource) disconnected mid-recording. That track stopped receiving "
                                        "data — other tracks are still recording."))
      << errors_.join("\n").toStdString();
  EXPECT_TRUE(r.isRecording());
  ASSERT_TRUE(waitUntil([&] { return !inputs().contains(kLostID); })) << "the list follows the server";

  // Plugged in again: nothing is rebuilt or changed while the take runs.
  loadLost();
  ASSERT_TRUE(lost_->ok());
  ASSERT_TRUE(waitUntil([&] { return inputs().contains(kLostID); }));
  EXPECT_EQ(r.selectedMicDeviceID(), c.lostIsMicrophone ? kLostID : kKeptID);
  ASSERT_EQ(r.extraAudioInputs().size(), 1u);
  EXPECT_EQ(r.extraAudioInputs()[0].deviceID, row.deviceID);
  EXPECT_FALSE(c.lostIsMicrophone ? micRuns() : extraRuns(kLostID));
  ASSERT_TRUE(feed(backFeeder_, kLostID));

  const int64_t keptAtLoss = keptFeeder_->framesWritten();
  ASSERT_TRUE(waitUntil([&] { return keptFeeder_->framesWritten() > keptAtLoss + 5 * kSecond / 2; }, 30000));
  EXPECT_TRUE(r.isRecording());
  const QString shownDuringTake = r.lastError().value_or("");
  r.stopRecording();
  ASSERT_TRUE(waitUntil([&] { return !r.isBusy() && !r.isRecording(); }, 60000));

  // The take checks tell of the early end, by as much as the files show.
  EXPECT_EQ(r.statusMessage(), "Saved with warnings") << r.lastError().value_or("").toStdString();
  const QString shown = r.lastError().value_or("");
  const auto early = QRegularExpression("Recording stopped early on: " + QRegularExpression::escape(c.trackName) +
                                        " \\((\\d+)s short\\)\\. ")
                          .match(shown);
  ASSERT_TRUE(early.hasMatch()) << shown.toStdString() << "\n(during the take: " << shownDuringTake.toStdString()
                                << ")";
  EXPECT_FALSE(shown.contains("No audio was captured")) << shown.toStdString();

  const TrackFile lostFile = readTrack(folder + "/" + c.file, *lostFeeder_);
  const TrackFile keptFile = readTrack(folder + "/" + (c.lostIsMicrophone ? "take_extra.wav" : "take_mic.wav"),
                                       *keptFeeder_);
  // Audio up to the loss, and nothing after it: the last frame the lost file
  // holds was fed before the server told of the loss, and not long before
  // the source went (the FIFO and the reader hold a fraction of a second).
  EXPECT_LE(lostFile.lastFeedFrame, fedAtLoss);
  EXPECT_GE(lostFile.lastFeedFrame, fedBeforeLoss - kSecond);
  EXPECT_GT(keptFile.seconds(), lostFile.seconds() + 2.0);
  EXPECT_NEAR(early.captured(1).toDouble(), keptFile.seconds() - lostFile.seconds(), 1.0);

  // After the take the source, back on the server, is monitored again.
  const QUuid rowID = row.id;
  int fresh = 0;
  QObject listening;
  QObject::connect(&r.levels(), &LevelsModel::micLevelChanged, &listening, [&] {
    if (c.lostIsMicrophone && r.levels().micLevel() > 0) ++fresh;
  });
  QObject::connect(&r.levels(), &LevelsModel::extraInputLevelsChanged, &listening, [&] {
    if (!c.lostIsMicrophone && r.levels().extraInputLevels().value(rowID) > 0) ++fresh;
  });
  EXPECT_TRUE(waitUntil([&] { return (c.lostIsMicrophone ? micRuns() : extraRuns(kLostID)) && fresh > 3; }, 30000))
      << "the meter of the source that came back stays still";
}

// Outside a take the recorder lets go of a source that went: the choices
// naming it are cleared, its monitor sessions and meters stop, and no
// sentence is shown. Back on the server it is offered first again (the last
// used device) and, chosen again, monitored again.
TEST_F(SourceLossTest, AChosenSourceThatGoesWhileIdleIsLetGoAndCanBeChosenAgainWhenItComesBack) {
  auto& r = makeRecorder();
  r.setScreenEnabled(false);
  r.setSelectedMicDeviceID(kLostID);
  r.setSelectedMicChannelIndex(1);
  auto row = ExtraAudioInputConfig::newRow();
  row.deviceID = kLostID;
  r.setExtraAudioInputs({row});
  ASSERT_TRUE(waitUntil([&] { return micRuns() && extraRuns(kLostID); }));
  ASSERT_TRUE(feed(lostFeeder_, kLostID));
  ASSERT_TRUE(waitUntil([&] { return r.levels().micLevel() > 0 && r.levels().extraInputLevels().value(row.id) > 0; }))
      << "the meters move";

  lost_->unload();
  ASSERT_TRUE(waitUntil([&] { return !r.selectedMicDeviceID().has_value(); })) << "the microphone choice is cleared";
  ASSERT_TRUE(waitUntil([&] {
    return !monitors().micPreviewSession && monitors().extraPreviews.empty() &&
           r.extraAudioInputs().size() == 1 && !r.extraAudioInputs()[0].deviceID;
  })) << "the extra input keeps its row without a device, and no session is left";
  EXPECT_FALSE(inputs().contains(kLostID));
  EXPECT_EQ(r.levels().micLevel(), 0.f);
  EXPECT_EQ(r.selectedMicChannelIndex(), 0);
  EXPECT_EQ(r.statusMessage(), "Ready");
  waitUntil([] { return false; }, 5000);  // past a stall the watchdog would see
  EXPECT_TRUE(errors_.isEmpty()) << errors_.join("\n").toStdString();
  EXPECT_FALSE(monitors().micPreviewSession) << "nothing is rebuilt for a source that is not there";

  loadLost();
  ASSERT_TRUE(lost_->ok());
  ASSERT_TRUE(waitUntil([&] { return inputs().contains(kLostID); }));
  EXPECT_EQ(inputs().front(), kLostID) << "the last used device is offered first";
  EXPECT_FALSE(r.selectedMicDeviceID().has_value()) << "the user chooses again";
  r.setSelectedMicDeviceID(kLostID);
  ASSERT_TRUE(feed(backFeeder_, kLostID));
  int fresh = 0;
  QObject listening;
  QObject::connect(&r.levels(), &LevelsModel::micLevelChanged, &listening, [&] {
    if (r.levels().micLevel() > 0) ++fresh;
  });
  EXPECT_TRUE(waitUntil([&] { return micRuns() && fresh > 3; })) << "the meter moves again";
  EXPECT_TRUE(errors_.isEmpty()) << errors_.join("\n").toStdString();
}

// At launch no microphone is chosen (the user picks one), while every input
// of the server is already offered, microphones before the sinks' monitors:
// ticking the microphone row takes the first one offered.
TEST_F(SourceLossTest, AtLaunchNoMicrophoneIsChosenAndEveryInputIsOfferedMicrophonesFirst) {
  auto& r = makeRecorder();
  EXPECT_FALSE(r.selectedMicDeviceID().has_value());
  const auto sources = pactl({"list", "short", "sources"});
  ASSERT_TRUE(sources);
  qsizetype lastMicrophone = -1, firstMonitor = inputs().size();
  for (const auto& line : QString::fromStdString(*sources).split('\n', Qt::SkipEmptyParts)) {
    QString name = line.split('\t').value(1);
    const bool monitor = name.endsWith(".monitor");
    if (monitor) name.chop(8);  // offered under its sink's name
    const qsizetype at = inputs().indexOf(name);
    EXPECT_GE(at, 0) << name.toStdString() << " is not offered: " << inputs().join(", ").toStdString();
    if (at < 0) continue;
    if (monitor)
      firstMonitor = std::min(firstMonitor, at);
    else
      lastMicrophone = std::max(lastMicrophone, at);
  }
  EXPECT_GE(lastMicrophone, 1) << "the test's two sources at least";
  EXPECT_LT(lastMicrophone, firstMonitor) << inputs().join(", ").toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Tracks, SourceLossDuringTake,
    ::testing::Values(LossCase{"Microphone", true, "Mic", "microphone", "take_mic.wav"},
                      LossCase{"ExtraInput", false, "Extra input", "take_extra", "take_extra.wav"}),
    [](const ::testing::TestParamInfo<LossCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace trovix::testing
