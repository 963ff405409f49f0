// Computer-audio routing in the recorder, on the simulated hardware with the
// real routing and the real audio monitor sessions, in virtual time.
#include <gtest/gtest.h>

#include <algorithm>

#include "../take/TakeTestSupport.h"
#include "Platform/sim/SimCatalogue.h"
#include "ScreenRecorder/audio_routing/SystemOutputClockWatcher.h"
#include "ScreenRecorder/core/routing/ComputerAudioRouting.h"

namespace trovix::testing {
namespace {

using namespace std::chrono_literals;

const QString kPendingKey = "systemOutputPendingRestoreUID";
constexpr const char* kPhones = "Phones";

SimAudioDeviceSpec phonesSpec() {
  SimAudioDeviceSpec d;
  d.uid = kPhones;
  d.name = "Headphones";
  d.outputStreams = {2};
  d.transport = TransportType::USB;
  return d;
}

// The standard catalogue plus USB headphones.
SimCatalogue routingCatalogue() {
  auto c = SimCatalogue::standard();
  c.cameras.clear();
  c.audioDevices.push_back(phonesSpec());
  return c;
}

class RoutingTest : public AudioRecorderTest {
 protected:
  ScreenRecorderManager& makeRouted(const SimCatalogue& catalogue = routingCatalogue()) {
    auto& sim = useCatalogue(catalogue);
    sim.setAuthorization(MediaType::Audio, AuthorizationStatus::Authorized);
    launch();
    settle();
    return *recorder_;
  }
  // A recorder on the simulation in place, with the real routing; nothing
  // of its start-up has run yet.
  ScreenRecorderManager& launch() {
    RecorderServices services;
    services.overlays = overlays_;
    services.monitoring = monitoring_;
    services.routing = routing;
    services.shell = shell_;
    recorder_ = std::make_unique<ScreenRecorderManager>(services);
    return *recorder_;
  }
  // A run that routed computer audio and died: nothing stopped the relay or
  // put the output back.
  void crashWhileRouted() {
    auto& r = makeRouted();
    tick(true);
    ASSERT_TRUE(r.isHoldingAudioRouting());
    recorder_.reset();
    routing = std::make_shared<ComputerAudioRouting>();
    settle();
    ASSERT_EQ(hw().defaultOutputDevice(), id(SimIDs::kCompanionUID));
  }
  // Ticks or unticks "Computer audio" and lets its task finish.
  void tick(bool on) {
    recorder_->setCaptureSystemAudioForDaw(on);
    settle();
  }
  AudioHardware& hw() { return sim_->audio(); }
  AudioObjectID id(const std::string& uid) { return sim_->audioObjectID(uid); }
  const SystemAudioRelay* relay() { return routing->systemAudioRelay(*recorder_); }

  std::shared_ptr<ComputerAudioRouting> routing = std::make_shared<ComputerAudioRouting>();
};

TEST_F(RoutingTest, TickingSwitchesTheOutputAndUntickingPutsItBack) {
  auto& r = makeRouted();
  ASSERT_TRUE(r.systemAudioDriverInstalled());
  tick(true);
  EXPECT_TRUE(r.isHoldingAudioRouting());
  EXPECT_TRUE(r.usesVirtualAudioDevice());
  ASSERT_TRUE(relay());
  EXPECT_EQ(relay()->outputDevice(), id(SimIDs::kBuiltInOutputUID));
  EXPECT_EQ(hw().defaultOutputDevice(), id(SimIDs::kCompanionUID));
  EXPECT_EQ(defaults().string(kPendingKey), QString(SimIDs::kBuiltInOutputUID));
  EXPECT_EQ(routing->outputDeviceBeforeRecording(r), id(SimIDs::kBuiltInOutputUID));
  // The computer-audio monitor session runs on the companion.
  EXPECT_EQ(monitors().dawPreviewDeviceID, QString(SimIDs::kCompanionUID));
  EXPECT_EQ(r.lastError(), std::nullopt);

  runFor(0.5);
  tick(false);
  EXPECT_FALSE(r.isHoldingAudioRouting());
  EXPECT_FALSE(relay());
  EXPECT_EQ(hw().defaultOutputDevice(), id(SimIDs::kBuiltInOutputUID));
  EXPECT_FALSE(defaults().contains(kPendingKey));
  EXPECT_EQ(routing->outputDeviceBeforeRecording(r), std::nullopt);
  EXPECT_EQ(monitors().dawPreviewDeviceID, std::nullopt);
  // The stopped run's final counters are kept.
  const auto last = routing->lastRelayTelemetry(r);
  ASSERT_TRUE(last);
  EXPECT_GT(last->framesOut, 0);
  EXPECT_EQ(last->destination, SimIDs::kBuiltInOutputName);

  // Ticking again starts a fresh relay; the snapshot stays until it stops.
  tick(true);
  ASSERT_TRUE(relay());
  EXPECT_EQ(relay()->telemetry().framesIn, 0);
  EXPECT_EQ(routing->lastRelayTelemetry(r)->framesOut, last->framesOut);
}

TEST_F(RoutingTest, WithoutTheDriverNothingIsRoutedAndNothingSaid) {
  auto c = routingCatalogue();
  c.audioDevices.erase(std::remove_if(c.audioDevices.begin(), c.audioDevices.end(),
                                      [](const auto& d) { return d.uid == SimIDs::kCompanionUID; }),
                       c.audioDevices.end());
  auto& r = makeRouted(c);
  tick(true);
  EXPECT_FALSE(r.systemAudioDriverInstalled());
  EXPECT_FALSE(relay());
  EXPECT_FALSE(r.isHoldingAudioRouting());
  EXPECT_FALSE(r.usesVirtualAudioDevice());
  EXPECT_EQ(r.lastError(), std::nullopt);
  EXPECT_EQ(hw().defaultOutputDevice(), id(SimIDs::kBuiltInOutputUID));
}

TEST_F(RoutingTest, ACompanionThatKeepsAnotherRateRefusesWithBothSentences) {
  auto c = routingCatalogue();
  for (auto& d : c.audioDevices) {
    if (d.uid == SimIDs::kCompanionUID) {
      d.nominalSampleRate = 44100;
      d.rateChangeDelayNanos = 5'000'000'000;  // still 44.1 kHz after 2 s
    }
  }
  auto& r = makeRouted(c);
  r.setCaptureSystemAudioForDaw(true);
  vt_->advanceBy(3s);
  settle();
  EXPECT_EQ(r.lastError(), QString::fromUtf8("Trovix Audio is running at 44100Hz but your output device is at 48000Hz. "
                                             "Trovix couldn't match the two, so computer audio is unavailable \u2014 "
                                             "set both to the same rate in your sound settings."));
  EXPECT_FALSE(relay());
  EXPECT_FALSE(r.isHoldingAudioRouting());
  EXPECT_EQ(hw().defaultOutputDevice(), id(SimIDs::kBuiltInOutputUID));
  EXPECT_FALSE(defaults().contains(kPendingKey));
  EXPECT_EQ(routing->outputDeviceBeforeRecording(r), std::nullopt);
}

TEST_F(RoutingTest, ACompanionThatFollowsTheRateWithinTwoSecondsRoutes) {
  auto c = routingCatalogue();
  for (auto& d : c.audioDevices) {
    if (d.uid == SimIDs::kCompanionUID) {
      d.nominalSampleRate = 44100;
      d.rateChangeDelayNanos = 1'000'000'000;
    }
  }
  auto& r = makeRouted(c);
  r.setCaptureSystemAudioForDaw(true);
  vt_->advanceBy(1500ms);
  settle();
  EXPECT_TRUE(r.isHoldingAudioRouting());
  EXPECT_EQ(hw().nominalSampleRate(id(SimIDs::kCompanionUID)), 48000.0);
}

TEST_F(RoutingTest, ARefusedSwitchIsAFailedStartNotARoutingHeld) {
  auto& r = makeRouted();
  {
    std::lock_guard lock(sim_->world()->mutex);
    sim_->hardwareSwitches().refusesDefaultOutputChange = true;
  }
  tick(true);
  EXPECT_FALSE(relay());
  EXPECT_FALSE(r.isHoldingAudioRouting());
  EXPECT_FALSE(r.usesVirtualAudioDevice());
  EXPECT_EQ(r.lastError(), QString("Couldn't route computer audio to your output device, so it won't be recorded."));
  EXPECT_EQ(hw().defaultOutputDevice(), id(SimIDs::kBuiltInOutputUID));
  EXPECT_FALSE(defaults().contains(kPendingKey));
}

TEST_F(RoutingTest, AnOutputAlreadyOnTheCompanionRemembersTheListeningDevice) {
  auto c = routingCatalogue();
  c.defaultOutputUID = SimIDs::kCompanionUID;
  auto& r = makeRouted(c);
  settle();  // the launch repair moved it off the companion: put it back
  ASSERT_TRUE(hw().setDefaultOutputDevice(id(SimIDs::kCompanionUID)));
  r.setSystemAudioMonitorUID(QString(kPhones));
  tick(true);
  ASSERT_TRUE(relay());
  EXPECT_EQ(relay()->outputDevice(), id(kPhones));
  EXPECT_EQ(defaults().string(kPendingKey), QString(kPhones));
  tick(false);
  EXPECT_EQ(hw().defaultOutputDevice(), id(kPhones));
  EXPECT_FALSE(defaults().contains(kPendingKey));
}

TEST_F(RoutingTest, AChosenListeningDeviceThatIsNotAttachedRoutesNothing) {
  auto& r = makeRouted();
  r.setSystemAudioMonitorUID(QString("UnpluggedPhones"));
  EXPECT_EQ(defaults().string("systemAudioMonitorUID"), QString("UnpluggedPhones"));
  tick(true);
  EXPECT_FALSE(relay());
  EXPECT_EQ(r.lastError(), std::nullopt);
  EXPECT_EQ(hw().defaultOutputDevice(), id(SimIDs::kBuiltInOutputUID));
}

TEST_F(RoutingTest, AnotherListeningDeviceTakesEffectAtTheNextStart) {
  auto& r = makeRouted();
  tick(true);
  ASSERT_TRUE(relay());
  r.setSystemAudioMonitorUID(QString(kPhones));
  settle();
  EXPECT_EQ(relay()->outputDevice(), id(SimIDs::kBuiltInOutputUID));
  tick(false);
  tick(true);
  ASSERT_TRUE(relay());
  EXPECT_EQ(relay()->outputDevice(), id(kPhones));
  // The default output to return to is still the one before routing.
  EXPECT_EQ(defaults().string(kPendingKey), QString(SimIDs::kBuiltInOutputUID));
  r.setSystemAudioMonitorUID(std::nullopt);
  EXPECT_FALSE(defaults().contains("systemAudioMonitorUID"));
}

TEST_F(RoutingTest, LowLatencyWhileIdleRestartsTheRelayAndRebuildsTheSession) {
  auto& r = makeRouted();
  const auto companion = id(SimIDs::kCompanionUID);
  const auto before = hw().bufferFrameSize(companion);
  tick(true);
  ASSERT_TRUE(relay());
  EXPECT_FALSE(relay()->lowLatency());
  auto session = monitors().dawPreviewSession;
  r.setLowLatencyMonitoring(true);
  settle();
  ASSERT_TRUE(relay());
  // A relay's latency is fixed when it is made, so this is a new relay (its
  // address says nothing: it may take the freed one's).
  EXPECT_TRUE(relay()->lowLatency());
  EXPECT_EQ(hw().bufferFrameSize(companion), 64u);
  EXPECT_NE(monitors().dawPreviewSession, session);  // a new session on the same device
  EXPECT_EQ(monitors().dawPreviewDeviceID, QString(SimIDs::kCompanionUID));
  EXPECT_EQ(defaults().boolean("lowLatencyMonitoring"), true);

  // During a take the value is only stored.
  r.setIsRecording(true);
  const auto* running = relay();
  r.setLowLatencyMonitoring(false);
  settle();
  EXPECT_EQ(relay(), running);
  EXPECT_TRUE(relay()->lowLatency());
  EXPECT_EQ(hw().bufferFrameSize(companion), 64u);
  EXPECT_EQ(defaults().boolean("lowLatencyMonitoring"), false);
  r.setIsRecording(false);
  tick(false);
  EXPECT_EQ(hw().bufferFrameSize(companion), before);
}

TEST_F(RoutingTest, StoppingWithoutARelayRestoresALeftoverTargetAndForgetsTheSnapshot) {
  auto& r = makeRouted();
  tick(true);
  tick(false);
  ASSERT_TRUE(routing->lastRelayTelemetry(r));
  ASSERT_TRUE(hw().setDefaultOutputDevice(id(SimIDs::kCompanionUID)));
  defaults().set(kPendingKey, QString(kPhones));
  routing->stopSystemAudioRelay(r);
  EXPECT_EQ(hw().defaultOutputDevice(), id(kPhones));
  EXPECT_FALSE(defaults().contains(kPendingKey));
  EXPECT_EQ(routing->lastRelayTelemetry(r), std::nullopt);
}

TEST_F(RoutingTest, AListeningDeviceUnpluggedWhileRoutedLeavesTheOutputOnARealDevice) {
  auto c = routingCatalogue();
  c.defaultOutputUID = kPhones;
  auto& r = makeRouted(c);
  tick(true);
  ASSERT_TRUE(relay());
  EXPECT_EQ(relay()->outputDevice(), id(kPhones));
  EXPECT_EQ(routing->outputDeviceBeforeRecording(r), id(kPhones));
  sim_->disconnect(kPhones);
  settle();
  ASSERT_EQ(hw().defaultOutputDevice(), id(SimIDs::kCompanionUID));
  tick(false);
  EXPECT_EQ(hw().defaultOutputDevice(), id(SimIDs::kBuiltInOutputUID));
  EXPECT_FALSE(defaults().contains(kPendingKey));
}

TEST_F(RoutingTest, TheLaunchAfterACrashPutsTheOutputBackWithItsMessage) {
  ASSERT_NO_FATAL_FAILURE(crashWhileRouted());
  ASSERT_EQ(defaults().string(kPendingKey), QString(SimIDs::kBuiltInOutputUID));
  launch();
  settle();
  EXPECT_EQ(hw().defaultOutputDevice(), id(SimIDs::kBuiltInOutputUID));
  EXPECT_EQ(recorder_->lastError(), QString(ScreenRecorderManager::kRepairedOursMessage) + "Built-in Output.");
  EXPECT_FALSE(defaults().contains(kPendingKey));
}

// "Computer audio" ticked at launch, before the launch's look at the default
// output has read it (a loaded machine runs that look late): the look must not
// take this run's own routing for one a crash left behind. The output stays on
// the companion, with the device to return to remembered, and nothing is said.
TEST_F(RoutingTest, RoutingAtLaunchIsNotTakenForOneACrashLeft) {
  useCatalogue(routingCatalogue()).setAuthorization(MediaType::Audio, AuthorizationStatus::Authorized);
  launch().setCaptureSystemAudioForDaw(true);  // before anything ran
  settle();
  ASSERT_TRUE(recorder_->isHoldingAudioRouting());
  EXPECT_EQ(hw().defaultOutputDevice(), id(SimIDs::kCompanionUID));
  EXPECT_EQ(defaults().string(kPendingKey), QString(SimIDs::kBuiltInOutputUID));
  EXPECT_EQ(recorder_->lastError(), std::nullopt);
  ASSERT_TRUE(relay());
  EXPECT_EQ(relay()->outputDevice(), id(SimIDs::kBuiltInOutputUID));

  // Unticked, the output goes back where it was.
  tick(false);
  EXPECT_EQ(hw().defaultOutputDevice(), id(SimIDs::kBuiltInOutputUID));
  EXPECT_FALSE(defaults().contains(kPendingKey));
}

// After a crash, "Computer audio" ticked at launch: the leftover is put right
// first (and said), then this run routes again.
TEST_F(RoutingTest, RoutingAtLaunchAfterACrashRepairsFirstThenRoutes) {
  ASSERT_NO_FATAL_FAILURE(crashWhileRouted());
  launch().setCaptureSystemAudioForDaw(true);
  settle();
  ASSERT_TRUE(recorder_->isHoldingAudioRouting());
  EXPECT_EQ(hw().defaultOutputDevice(), id(SimIDs::kCompanionUID));
  EXPECT_EQ(defaults().string(kPendingKey), QString(SimIDs::kBuiltInOutputUID));
  EXPECT_EQ(recorder_->lastError(), QString(ScreenRecorderManager::kRepairedOursMessage) + "Built-in Output.");
  ASSERT_TRUE(relay());
  EXPECT_EQ(relay()->outputDevice(), id(SimIDs::kBuiltInOutputUID));
}

TEST_F(RoutingTest, TheClockWatcherSpeaksWhenTheOutputChangesDuringATake) {
  auto& r = makeRouted();
  r.setIsRecording(true);
  r.take().outputClockAtRecordingStart = SystemOutputClockWatcher::current(hw());
  ASSERT_TRUE(r.take().outputClockAtRecordingStart);
  struct Step {
    std::function<void()> change;
    QString sentence;
  };
  const QString deviceSentence =
      "The default output device changed mid-recording. The recording is unaffected, but you may not be hearing it "
      "through the device you expect.";
  const std::vector<Step> steps = {
      {[&] { hw().setDefaultSystemOutputDevice(id(kPhones)); }, deviceSentence},
      {[&] { sim_->changeNominalRate(kPhones, 44100); },
       QString::fromUtf8("Your output device's sample rate changed mid-recording (48000Hz \u2192 44100Hz). The recording "
                         "is unaffected, and the sound server converts what you're hearing to the new rate.")},
  };
  for (const auto& step : steps) {
    r.setLastError(std::nullopt);
    step.change();
    settle();
    EXPECT_EQ(r.lastError(), step.sentence);
  }
  // Back to the clock of the start: nothing more is said.
  r.setLastError(std::nullopt);
  hw().setDefaultSystemOutputDevice(id(SimIDs::kBuiltInOutputUID));
  settle();
  EXPECT_EQ(r.lastError(), std::nullopt);
  EXPECT_EQ(r.systemOutputStatus()->sampleRate, 48000);
  // Outside a take only the status follows.
  r.setIsRecording(false);
  hw().setDefaultSystemOutputDevice(id(kPhones));
  settle();
  EXPECT_EQ(r.lastError(), std::nullopt);
  EXPECT_EQ(r.systemOutputStatus()->sampleRate, 44100);
}

// The default output moved away from the companion (the user picked other
// speakers, headphones came and the system switched): system sound keeps
// reaching the companion, and the relay plays where the output went.
TEST_F(RoutingTest, TheDefaultOutputMovedAwayIsPutBackAndTheNewDeviceIsListenedOn) {
  for (const bool recording : {false, true}) {
    SCOPED_TRACE(recording ? "during a take" : "idle");
    auto& r = makeRouted();
    tick(true);
    ASSERT_TRUE(relay());
    runFor(0.5);
    r.setIsRecording(recording);
    r.take().outputClockAtRecordingStart = SystemOutputClockWatcher::current(hw());
    hw().setDefaultOutputDevice(id(kPhones));
    hw().setDefaultSystemOutputDevice(id(kPhones));  // one setting on the sound server
    settle();
    EXPECT_EQ(hw().defaultOutputDevice(), id(SimIDs::kCompanionUID));
    ASSERT_TRUE(relay());
    EXPECT_EQ(relay()->outputDevice(), id(kPhones));
    EXPECT_TRUE(r.isHoldingAudioRouting());
    EXPECT_TRUE(r.usesVirtualAudioDevice());
    EXPECT_EQ(routing->lastRelayTelemetry(r)->destination, SimIDs::kBuiltInOutputName);
    EXPECT_EQ(routing->outputDeviceBeforeRecording(r), id(kPhones));
    EXPECT_EQ(defaults().string(kPendingKey), QString(kPhones));
    EXPECT_FALSE(routing->outputLeftCompanion(r));
    // Whatever is said, the recording is unaffected: nothing says otherwise.
    EXPECT_FALSE(r.lastError().value_or("").contains("stopped")) << r.lastError()->toStdString();
    runFor(0.5);
    EXPECT_GT(relay()->telemetry().framesOut, 0);
    r.setIsRecording(false);
    tick(false);
    EXPECT_EQ(hw().defaultOutputDevice(), id(kPhones)) << "unticking returns to where the output went";
    recorder_.reset();
    settle();
  }
}

TEST_F(RoutingTest, AChosenListeningDeviceStaysWhenTheDefaultOutputMoves) {
  auto& r = makeRouted();
  r.setSystemAudioMonitorUID(QString(SimIDs::kBuiltInOutputUID));
  tick(true);
  ASSERT_TRUE(relay());
  const auto* before = relay();
  hw().setDefaultOutputDevice(id(kPhones));
  settle();
  EXPECT_EQ(hw().defaultOutputDevice(), id(SimIDs::kCompanionUID));
  EXPECT_EQ(relay(), before);
  EXPECT_EQ(relay()->outputDevice(), id(SimIDs::kBuiltInOutputUID));
}

TEST_F(RoutingTest, AnOutputThatCannotBeMovedBackSaysComputerAudioStopped) {
  const QString duringTake =
      "The default output moved away from Trovix Audio mid-recording and couldn't be moved back, so computer audio "
      "stopped being recorded. The other tracks are still recording.";
  const QString idle =
      "The default output moved away from Trovix Audio and couldn't be moved back, so computer audio won't be "
      "recorded. Untick Computer audio and tick it again.";
  for (const bool recording : {false, true}) {
    SCOPED_TRACE(recording ? "during a take" : "idle");
    auto& r = makeRouted();
    tick(true);
    ASSERT_TRUE(relay());
    r.setIsRecording(recording);
    r.take().outputClockAtRecordingStart = SystemOutputClockWatcher::current(hw());
    const AudioObjectID companion = id(SimIDs::kCompanionUID);
    {
      std::lock_guard lock(sim_->world()->mutex);
      sim_->hardwareSwitches().refusedAsDefaultOutput = {companion};
    }
    hw().setDefaultOutputDevice(id(kPhones));
    hw().setDefaultSystemOutputDevice(id(kPhones));
    settle();
    EXPECT_EQ(hw().defaultOutputDevice(), id(kPhones));
    EXPECT_TRUE(routing->outputLeftCompanion(r));
    // The clock watcher's "unaffected" would not be true: it stays unsaid.
    EXPECT_EQ(r.lastError(), recording ? duringTake : idle);
    {
      std::lock_guard lock(sim_->world()->mutex);
      sim_->hardwareSwitches().refusedAsDefaultOutput.clear();
    }
    r.setIsRecording(false);
    tick(false);
    EXPECT_FALSE(routing->outputLeftCompanion(r));
    recorder_.reset();
    settle();
  }
}

}  // namespace
}  // namespace trovix::testing
