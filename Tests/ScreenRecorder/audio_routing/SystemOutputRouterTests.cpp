#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "Platform/dispatch/VirtualTimeExecutor.h"
#include "Platform/sim/SimPlatform.h"
#include "Platform/system/Defaults.h"
#include "ScreenRecorder/audio_routing/CompanionDevice.h"
#include "ScreenRecorder/audio_routing/SystemOutputClockWatcher.h"
#include "ScreenRecorder/audio_routing/SystemOutputRouter.h"
#include "support/TestSettings.h"

using namespace trovix;

namespace {

using Router = SystemOutputRouter;
const QString kKey = "systemOutputPendingRestoreUID";

SimAudioDeviceSpec output(std::optional<std::string> uid, std::optional<std::string> name,
                          TransportType transport = TransportType::USB, std::vector<uint32_t> out = {2}) {
  SimAudioDeviceSpec d;
  d.uid = std::move(uid);
  d.name = std::move(name);
  d.outputStreams = std::move(out);
  d.transport = transport;
  return d;
}

class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    vt_ = VirtualTimeExecutor::install();
  }
  void TearDown() override {
    sim_.reset();
    VirtualTimeExecutor::uninstall();
  }
  // Input-only mic, USB headphones, the companion, built-in output (in that
  // hardware order), plus whatever the test adds.
  SimPlatform& make(const std::string& defaultOutput, const std::string& alertOutput,
                    std::vector<SimAudioDeviceSpec> extra = {}, bool withBuiltIn = true) {
    auto c = SimCatalogue::empty();
    c.audioDevices = {SimCatalogue::stereoMicrophone(), output("Phones", "Headphones"), SimCatalogue::companionDevice()};
    if (withBuiltIn) c.audioDevices.push_back(SimCatalogue::builtInOutput());
    for (auto& d : extra) c.audioDevices.push_back(d);
    c.defaultOutputUID = defaultOutput;
    c.defaultSystemOutputUID = alertOutput;
    sim_ = SimPlatform::make(c);
    return *sim_;
  }
  AudioHardware& hw() { return sim_->audio(); }
  AudioObjectID id(const std::string& uid) { return sim_->audioObjectID(uid); }
  Defaults& defaults() { return Defaults::standard(); }

  QTemporaryDir dir_;
  trovix::testing::TestSettings settings_{dir_};
  std::shared_ptr<VirtualTimeExecutor> vt_;
  std::shared_ptr<SimPlatform> sim_;
};

TEST_F(RouterTest, ListsListenableOutputsInHardwareOrder) {
  make("BuiltInSpeakerDevice", "BuiltInSpeakerDevice", {output(std::string("Nameless"), std::nullopt)});
  EXPECT_EQ(Router::availableOutputs(hw()),
            (std::vector<Router::OutputChoice>{{"Phones", "Headphones"}, {"BuiltInSpeakerDevice", "Built-in Output"}}));
  EXPECT_EQ(Router::deviceID(hw(), "Phones"), id("Phones"));
  EXPECT_EQ(Router::deviceID(hw(), "Nope"), std::nullopt);
  EXPECT_EQ(CompanionDevice::find(hw()), id("TrovixAudioDevice"));
}

TEST_F(RouterTest, SwitchRemembersTheOutputAndRestoreForgetsIt) {
  make("Phones", "BuiltInSpeakerDevice");
  EXPECT_EQ(Router::switchToVirtualDevice(hw()), (Router::Switch{Router::Switch::Outcome::switched, id("Phones")}));
  EXPECT_EQ(hw().defaultOutputDevice(), id("TrovixAudioDevice"));
  EXPECT_EQ(defaults().string(kKey), QString("Phones"));
  // Already on the companion: no switch, the key stays as it was.
  EXPECT_EQ(Router::switchToVirtualDevice(hw()), (Router::Switch{Router::Switch::Outcome::alreadyOnCompanion, {}}));
  EXPECT_EQ(defaults().string(kKey), QString("Phones"));
  Router::restore(hw(), std::nullopt);
  EXPECT_EQ(hw().defaultOutputDevice(), id("Phones"));
  EXPECT_FALSE(defaults().contains(kKey));
}

TEST_F(RouterTest, RefusedSwitchLeavesTheOutputAndNoKey) {
  auto& sim = make("Phones", "BuiltInSpeakerDevice");
  {
    std::lock_guard lock(sim.world()->mutex);
    sim.hardwareSwitches().refusesDefaultOutputChange = true;
  }
  // A refusal is told apart from an output already on the companion.
  EXPECT_EQ(Router::switchToVirtualDevice(hw()), (Router::Switch{Router::Switch::Outcome::failed, {}}));
  EXPECT_EQ(hw().defaultOutputDevice(), id("Phones"));
  EXPECT_FALSE(defaults().contains(kKey));
}

TEST_F(RouterTest, SwitchFailsWhenTheOutputCannotBeRead) {
  auto& sim = make("Phones", "BuiltInSpeakerDevice");
  {
    std::lock_guard lock(sim.world()->mutex);
    sim.hardwareSwitches().defaultOutputUnreadable = true;
  }
  EXPECT_EQ(Router::switchToVirtualDevice(hw()).outcome, Router::Switch::Outcome::failed);
  EXPECT_FALSE(defaults().contains(kKey));
}

TEST_F(RouterTest, RestoreToAVanishedDeviceFallsBackInsteadOfStayingOnTheCompanion) {
  // Headphones were the output before routing; they are unplugged meanwhile.
  auto& sim = make("Phones", "Phones");
  ASSERT_EQ(Router::switchToVirtualDevice(hw()).outcome, Router::Switch::Outcome::switched);
  const AudioObjectID phones = id("Phones");
  sim.disconnect("Phones");
  vt_->runUntilIdle();
  ASSERT_EQ(hw().defaultOutputDevice(), id("TrovixAudioDevice"));
  EXPECT_EQ(Router::restore(hw(), phones), (Router::DeadEndRepair{"Built-in Output", false}));
  EXPECT_EQ(hw().defaultOutputDevice(), id("BuiltInSpeakerDevice"));
  EXPECT_FALSE(defaults().contains(kKey));
  // A restore that works needs no fall-back.
  ASSERT_EQ(Router::switchToVirtualDevice(hw()).outcome, Router::Switch::Outcome::switched);
  EXPECT_EQ(Router::restore(hw(), id("BuiltInSpeakerDevice")), std::nullopt);
  EXPECT_EQ(hw().defaultOutputDevice(), id("BuiltInSpeakerDevice"));
}

TEST_F(RouterTest, RestoreWithoutTargetChangesNothing) {
  make("TrovixAudioDevice", "BuiltInSpeakerDevice");
  Router::restore(hw(), std::nullopt);
  EXPECT_EQ(hw().defaultOutputDevice(), id("TrovixAudioDevice"));
  defaults().set(kKey, "UnpluggedDevice");
  Router::restore(hw(), std::nullopt);
  EXPECT_EQ(hw().defaultOutputDevice(), id("TrovixAudioDevice"));
  EXPECT_FALSE(defaults().contains(kKey));
  Router::restore(hw(), id("BuiltInSpeakerDevice"));
  EXPECT_EQ(hw().defaultOutputDevice(), id("BuiltInSpeakerDevice"));
}

TEST_F(RouterTest, NoteRestoreTargetNeverNamesTheCompanion) {
  make("Phones", "BuiltInSpeakerDevice");
  Router::noteRestoreTarget(hw(), id("TrovixAudioDevice"));
  EXPECT_FALSE(defaults().contains(kKey));
  Router::noteRestoreTarget(hw(), id("Phones"));
  EXPECT_EQ(defaults().string(kKey), QString("Phones"));
}

TEST_F(RouterTest, RepairDoesNothingOnARealOutputButForgetsTheKey) {
  make("Phones", "Phones");
  defaults().set(kKey, "BuiltInSpeakerDevice");
  EXPECT_EQ(Router::repairDeadEndOutput(hw()), std::nullopt);
  EXPECT_EQ(hw().defaultOutputDevice(), id("Phones"));
  EXPECT_FALSE(defaults().contains(kKey));
}

TEST_F(RouterTest, RepairReturnsToTheRememberedDeviceAndTheAlertOutputFollows) {
  make("TrovixAudioDevice", "TrovixAudioDevice");
  defaults().set(kKey, "Phones");
  EXPECT_EQ(Router::repairDeadEndOutput(hw()), (Router::DeadEndRepair{"Headphones", true}));
  EXPECT_EQ(hw().defaultOutputDevice(), id("Phones"));
  EXPECT_EQ(hw().defaultSystemOutputDevice(), id("Phones"));
  EXPECT_FALSE(defaults().contains(kKey));
}

TEST_F(RouterTest, RepairWithoutKeyPrefersTheAlertDevice) {
  make("TrovixAudioDevice", "Phones");
  EXPECT_EQ(Router::repairDeadEndOutput(hw()), (Router::DeadEndRepair{"Headphones", false}));
  EXPECT_EQ(hw().defaultOutputDevice(), id("Phones"));
  EXPECT_EQ(hw().defaultSystemOutputDevice(), id("Phones"));  // not touched: it was not on the companion
}

TEST_F(RouterTest, RepairFallsBackToBuiltInThenAnyOutputButNeverTheCompanion) {
  {
    make("TrovixAudioDevice", "TrovixAudioDevice");
    defaults().set(kKey, "UnpluggedDevice");  // gone: not ours to return to
    EXPECT_EQ(Router::repairDeadEndOutput(hw()), (Router::DeadEndRepair{"Built-in Output", false}));
    EXPECT_EQ(hw().defaultOutputDevice(), id("BuiltInSpeakerDevice"));
    EXPECT_EQ(hw().defaultSystemOutputDevice(), id("BuiltInSpeakerDevice"));
  }
  {
    make("TrovixAudioDevice", "TrovixAudioDevice", {}, /*withBuiltIn=*/false);
    EXPECT_EQ(Router::repairDeadEndOutput(hw()), (Router::DeadEndRepair{"Headphones", false}));
    EXPECT_EQ(hw().defaultOutputDevice(), id("Phones"));
  }
}

TEST_F(RouterTest, NamelessDeviceIsYourOutputDevice) {
  auto c = SimCatalogue::empty();
  c.audioDevices = {SimCatalogue::companionDevice(), output("Anon", std::nullopt)};
  c.defaultOutputUID = "TrovixAudioDevice";
  c.defaultSystemOutputUID = "";
  sim_ = SimPlatform::make(c);
  EXPECT_EQ(Router::repairDeadEndOutput(hw()), (Router::DeadEndRepair{"your output device", false}));
}

TEST_F(RouterTest, RepairFindsNothingWhenEveryCandidateRefuses) {
  auto& sim = make("TrovixAudioDevice", "BuiltInSpeakerDevice");
  defaults().set(kKey, "Phones");
  {
    std::lock_guard lock(sim.world()->mutex);
    sim.hardwareSwitches().refusesDefaultOutputChange = true;
  }
  EXPECT_EQ(Router::repairDeadEndOutput(hw()), std::nullopt);
  EXPECT_EQ(hw().defaultOutputDevice(), id("TrovixAudioDevice"));
  EXPECT_FALSE(defaults().contains(kKey));
}

TEST_F(RouterTest, UnreadableDefaultOutputIsNothingToRepair) {
  auto& sim = make("TrovixAudioDevice", "BuiltInSpeakerDevice");
  {
    std::lock_guard lock(sim.world()->mutex);
    sim.hardwareSwitches().defaultOutputUnreadable = true;
  }
  EXPECT_EQ(Router::repairDeadEndOutput(hw()), std::nullopt);
}

class ClockWatcherTest : public RouterTest {};

TEST_F(ClockWatcherTest, FollowsTheAlertDeviceAndItsRate) {
  make("Phones", "BuiltInSpeakerDevice");
  SystemOutputClockWatcher watcher(sim_->backends()->audio);
  int changes = 0;
  watcher.start([&] { ++changes; });
  watcher.start([&] { changes += 100; });
  EXPECT_EQ(watcher.watchedDeviceID(), id("BuiltInSpeakerDevice"));
  EXPECT_EQ(SystemOutputClockWatcher::current(hw()), (SystemOutputClock{"BuiltInSpeakerDevice", 48000}));

  ASSERT_TRUE(hw().setDefaultSystemOutputDevice(id("Phones")));
  vt_->runUntilIdle();
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(watcher.watchedDeviceID(), id("Phones"));

  sim_->changeNominalRate("BuiltInSpeakerDevice", 44100);  // the old device: no call
  vt_->runUntilIdle();
  EXPECT_EQ(changes, 1);
  sim_->changeNominalRate("Phones", 96000);
  vt_->runUntilIdle();
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(SystemOutputClockWatcher::current(hw()), (SystemOutputClock{"Phones", 96000}));

  watcher.stop();
  sim_->changeNominalRate("Phones", 48000);
  vt_->runUntilIdle();
  EXPECT_EQ(changes, 2);
}

TEST_F(ClockWatcherTest, UnreadableAlertDeviceStillReportsDeviceChanges) {
  auto& sim = make("Phones", "BuiltInSpeakerDevice");
  {
    std::lock_guard lock(sim.world()->mutex);
    sim.hardwareSwitches().defaultSystemOutputUnreadable = true;
  }
  SystemOutputClockWatcher watcher(sim.backends()->audio);
  int changes = 0;
  watcher.start([&] { ++changes; });
  EXPECT_EQ(watcher.watchedDeviceID(), std::nullopt);
  EXPECT_EQ(SystemOutputClockWatcher::current(hw()), std::nullopt);
  {
    std::lock_guard lock(sim.world()->mutex);
    sim.hardwareSwitches().defaultSystemOutputUnreadable = false;
  }
  ASSERT_TRUE(hw().setDefaultSystemOutputDevice(id("Phones")));
  vt_->runUntilIdle();
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(watcher.watchedDeviceID(), id("Phones"));
}

TEST(ClockFormat, WholeKilohertzWithoutDecimal) {
  EXPECT_EQ(SystemOutputClockWatcher::format(48000), "48 kHz");
  EXPECT_EQ(SystemOutputClockWatcher::format(44100), "44.1 kHz");
  EXPECT_EQ(SystemOutputClockWatcher::format(0), "0 kHz");
  EXPECT_EQ(SystemOutputClockWatcher::format(88200), "88.2 kHz");
}

}  // namespace
