#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "Platform/system/Log.h"
#include "RecorderTestSupport.h"

using namespace trovix;
using namespace trovix::testing;

namespace {

class RecorderStartupTest : public RecorderTest {
 protected:
  QString writeCrashReport(const QByteArray& text) {
    const QString folder = statePath("Trovix/crash-reports");
    EXPECT_TRUE(QDir().mkpath(folder));
    const QString path = folder + "/Trovix-2026-12-14-101500.crash";
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    return path;
  }
};

TEST_F(RecorderStartupTest, FirstLaunchLooksForNoCrashReport) {
  writeCrashReport("old crash");
  auto& r = makeRecorder();
  settle();
  EXPECT_TRUE(shell_->lookups.empty());
  EXPECT_EQ(r.pendingCrashReport(), std::nullopt);
  EXPECT_EQ(defaults().boolean("trovixWasRunning"), true);
}

TEST_F(RecorderStartupTest, LaunchAfterACrashOffersTheReportOnce) {
  writeCrashReport("Thread 0 crashed\nframe 1");
  defaults().set("trovixWasRunning", true);
  {
    auto& r = makeRecorder();
    EXPECT_EQ(r.pendingCrashReport(), std::nullopt);  // found later, off the main thread
    settle();
    EXPECT_EQ(shell_->lookups, std::vector<int>{12000});
    EXPECT_EQ(r.pendingCrashReport(), QString("Thread 0 crashed\nframe 1"));
  }
  // The next launch after a clean quit does not look again.
  recorder_.reset();
  defaults().set("trovixWasRunning", false);
  auto& again = makeRecorder();
  settle();
  EXPECT_EQ(shell_->lookups, std::vector<int>{12000});
  EXPECT_EQ(again.pendingCrashReport(), std::nullopt);
  EXPECT_EQ(defaults().boolean("trovixWasRunning"), true);
}

// Settings that can't be written (a file stands where their folder should be)
// are said once in lastError; later failures don't repeat it.
TEST_F(RecorderStartupTest, UnsavableSettingsAreToldOnce) {
  QFile blocker(home_.filePath("blocker"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  Defaults::useFile(home_.filePath("blocker/Trovix/settings.json"));
  Log::setStderrEnabled(false);
  auto& r = makeRecorder();
  defaults().flush();
  settle();
  ASSERT_TRUE(r.lastError().has_value());
  EXPECT_TRUE(r.lastError()->contains(home_.filePath("blocker/Trovix"))) << r.lastError()->toStdString();
  EXPECT_TRUE(r.lastError()->contains("can't save its settings")) << r.lastError()->toStdString();
  r.setLastError(std::nullopt);
  defaults().set("someOtherSetting", 5);
  defaults().flush();
  settle();
  Log::setStderrEnabled(true);
  EXPECT_EQ(r.lastError(), std::nullopt);
  EXPECT_EQ(defaults().integer("someOtherSetting"), 5);
}

// Settings that could not be read start again from the defaults, and the
// window says so once, with where the old file was kept.
TEST_F(RecorderStartupTest, UnreadableSettingsAreResetAndToldOnce) {
  const QString path = home_.filePath("settings.json");
  {
    QFile broken(path);
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("{\"outputFolderPath\": \"/home/me/Takes\", ");  // cut short
  }
  Log::setStderrEnabled(false);
  Defaults::useFile(path);
  auto& r = makeRecorder();
  defaults().flush();
  settle();
  Log::setStderrEnabled(true);
  const QStringList aside = QDir(home_.path()).entryList({"settings.json.unreadable-*"}, QDir::Files);
  ASSERT_EQ(aside.size(), 1);
  EXPECT_EQ(r.lastError(), QString::fromUtf8("Trovix couldn't read its settings, so they were reset to the defaults. "
                                             "The old settings file was kept as \u201C") +
                               home_.filePath(aside[0]) + QString::fromUtf8("\u201D."));
  EXPECT_EQ(defaults().string("outputFolderPath"), std::nullopt);
  r.setLastError(std::nullopt);
  defaults().set("someOtherSetting", 5);
  defaults().flush();
  settle();
  EXPECT_EQ(r.lastError(), std::nullopt);
}

// At start-up, padding files a crash left in the output folder go; files of
// similar names, other kinds of entry and a padding file in use stay.
TEST_F(RecorderStartupTest, StalePaddingFilesInTheOutputFolderAreRemoved) {
  const QString out = home_.filePath("out");
  ASSERT_TRUE(QDir().mkpath(out));
  defaults().set("outputFolderPath", out);
  auto make = [&](const QString& name) {
    QFile f(out + "/" + name);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("zeros");
  };
  make(".padding-0123abcd");  // stale: removed
  const QStringList kept = {".padding-0123ABCD", ".padding-0123abcd.wav", "x.padding-01234567", ".padding-0123abc",
                            ".padding-0123abcde", "take_mic.wav"};
  for (const QString& name : kept) make(name);
  ASSERT_TRUE(QDir(out).mkdir(".padding-89abcdef"));                                   // a folder
  ASSERT_TRUE(QFile::link(out + "/take_mic.wav", out + "/.padding-deadbeef"));           // a link
  make(".padding-00000000");  // a padding in progress holds its lock
  const int busy = ::open(QFile::encodeName(out + "/.padding-00000000").constData(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(busy, 0);
  ASSERT_EQ(::flock(busy, LOCK_EX | LOCK_NB), 0);

  makeRecorder();
  settle();
  ::close(busy);
  QStringList expected = kept;
  expected << ".padding-89abcdef" << ".padding-deadbeef" << ".padding-00000000";
  expected.sort();
  QStringList left = QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  left.sort();
  EXPECT_EQ(left, expected);
  EXPECT_TRUE(QFileInfo(out + "/take_mic.wav").isFile());  // the link's target untouched
}

TEST_F(RecorderStartupTest, InventoryIsInPlaceBeforeAnyStartupResultPublishes) {
  auto catalogue = SimCatalogue::standard();
  catalogue.defaultOutputUID = "TrovixAudioDevice";
  useCatalogue(catalogue);
  defaults().set("trovixWasRunning", true);
  writeCrashReport("crash");
  QStringList published;
  auto& r = makeRecorder();
  // Synchronous part of the start-up.
  EXPECT_EQ(r.availableAudioInputDevices().size(), 3u);
  EXPECT_EQ(r.audioDeviceChannelCounts().value("SimInterface8"), 8);
  EXPECT_EQ(r.availableCameraDevices().size(), 1u);
  EXPECT_EQ(r.knownDeviceIdentity().audio.size(), 3);
  EXPECT_EQ(r.knownDeviceIdentity().camera, QSet<QString>{"SimCamera-0001"});
  EXPECT_EQ(r.systemOutputStatus(), (SystemOutputStatus{"Built-in Output", 48000}));
  EXPECT_EQ(log_->count("startAudioHealthWatchdog"), 1);
  // Nothing of the start-up tasks yet.
  EXPECT_EQ(r.lastError(), std::nullopt);
  EXPECT_EQ(r.pendingCrashReport(), std::nullopt);
  EXPECT_TRUE(r.availableDisplays().isEmpty());
  EXPECT_FALSE(r.systemAudioDriverInstalled());

  QObject::connect(&r, &ScreenRecorderManager::lastErrorChanged, [&] { published << "lastError"; });
  QObject::connect(&r, &ScreenRecorderManager::availableDisplaysChanged, [&] { published << "displays"; });
  QObject::connect(&r, &ScreenRecorderManager::pendingCrashReportChanged, [&] { published << "crash"; });
  QObject::connect(&r, &ScreenRecorderManager::systemAudioDriverInstalledChanged, [&] { published << "driver"; });
  settle();
  published.sort();
  EXPECT_EQ(published, (QStringList{"crash", "displays", "driver", "lastError"}));
  EXPECT_EQ(r.availableDisplays(), (CaptureDisplayList{{1, "Built-in Display", 3024, 1964}}));
  EXPECT_TRUE(r.systemAudioDriverInstalled());
  EXPECT_TRUE(r.regionGuideVisible());
}

struct RepairCase {
  const char* pendingUID;  // nullptr: no remembered output
  const char* expected;
};

class LaunchRepair : public RecorderTest, public ::testing::WithParamInterface<RepairCase> {};

TEST_P(LaunchRepair, MessageFollowsWhoLeftTheOutputThere) {
  auto catalogue = SimCatalogue::standard();
  catalogue.defaultOutputUID = "TrovixAudioDevice";
  catalogue.defaultSystemOutputUID = "TrovixAudioDevice";
  auto& sim = useCatalogue(catalogue);
  if (GetParam().pendingUID) defaults().set("systemOutputPendingRestoreUID", GetParam().pendingUID);
  auto& r = makeRecorder();
  settle();
  EXPECT_EQ(r.lastError(), QString::fromUtf8(GetParam().expected));
  EXPECT_EQ(sim.audio().defaultOutputDevice(), sim.audioObjectID(GetParam().pendingUID ? GetParam().pendingUID
                                                                                     : "BuiltInSpeakerDevice"));
  EXPECT_FALSE(defaults().contains("systemOutputPendingRestoreUID"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LaunchRepair,
    ::testing::Values(
        RepairCase{"SimInterface8",
                   "Trovix didn't shut down cleanly last time and left your sound going nowhere. Your output is back "
                   "on Studio Interface 8."},
        RepairCase{
            nullptr,
            "Your computer's sound output had been set to Trovix Audio, which is silent unless Trovix is recording. "
            "Your output is back on Built-in Output."}));

TEST_F(RecorderStartupTest, HealthyOutputGivesNoLaunchMessage) {
  defaults().set("systemOutputPendingRestoreUID", "BuiltInSpeakerDevice");
  auto& r = makeRecorder();
  settle();
  EXPECT_EQ(r.lastError(), std::nullopt);
  EXPECT_FALSE(defaults().contains("systemOutputPendingRestoreUID"));
}

TEST_F(RecorderStartupTest, NotificationsAndWatchersReachTheRecorder) {
  auto& sim = useCatalogue(SimCatalogue::standard());
  auto& r = makeRecorder();
  settle();
  log_->calls.clear();

  SimDisplaySpec second = SimCatalogue::standardDisplay();
  second.displayID = 7;
  second.hasScreen = false;
  second.widthPoints = 1920;
  second.heightPoints = 1080;
  sim.addDisplay(second);
  settle();
  EXPECT_EQ(r.availableDisplays().size(), 2);
  EXPECT_EQ(r.availableDisplays()[1], (CaptureDisplay{7, "Display 7", 3840, 2160}));
  EXPECT_EQ(log_->count("syncRegionGuide"), 1);

  // One plug-in fires the device-list listener and the connected notification;
  // only the first finds a real change.
  SimAudioDeviceSpec usb;
  usb.uid = "UsbMic";
  usb.name = "USB Mic";
  usb.inputStreams = {1};
  sim.connectAudioDevice(usb);
  settle();
  EXPECT_EQ(log_->count("deviceInventoryChanged"), 1);
  EXPECT_TRUE(r.audioDeviceChannelCounts().contains("UsbMic"));
  EXPECT_TRUE(r.knownDeviceIdentity().audio.contains("UsbMic"));

  sim.disconnect("UsbMic");
  settle();
  EXPECT_EQ(log_->count("deviceInventoryChanged"), 2);
  EXPECT_FALSE(r.audioDeviceChannelCounts().contains("UsbMic"));
}

TEST_F(RecorderStartupTest, CompanionDeviceFollowsTheDriverPresence) {
  auto& sim = useCatalogue(SimCatalogue::standard());
  auto& r = makeRecorder();
  EXPECT_EQ(r.virtualAudioCaptureDevice(), nullptr);  // presence not known yet
  settle();
  ASSERT_TRUE(r.systemAudioDriverInstalled());
  ASSERT_NE(r.virtualAudioCaptureDevice(), nullptr);
  EXPECT_EQ(r.virtualAudioCaptureDevice()->uniqueID(), "TrovixAudioDevice");
  EXPECT_FALSE(r.usesVirtualAudioDevice());
  r.setCaptureSystemAudioForDaw(true);
  EXPECT_FALSE(r.usesVirtualAudioDevice());  // no relay
  routing_->relayRunning = true;
  EXPECT_TRUE(r.usesVirtualAudioDevice());

  int driverChanges = 0;
  QObject::connect(&r, &ScreenRecorderManager::systemAudioDriverInstalledChanged, [&] { ++driverChanges; });
  sim.disconnect("TrovixAudioDevice");
  settle();
  EXPECT_FALSE(r.systemAudioDriverInstalled());
  EXPECT_EQ(r.virtualAudioCaptureDevice(), nullptr);
  EXPECT_FALSE(r.usesVirtualAudioDevice());
  r.refreshDriverPresence();  // unchanged: not assigned again
  settle();
  EXPECT_EQ(driverChanges, 1);
}

TEST_F(RecorderStartupTest, OutputClockChangesRefreshTheStatus) {
  auto& sim = useCatalogue(SimCatalogue::standard());
  auto& r = makeRecorder();
  settle();
  sim.changeNominalRate("BuiltInSpeakerDevice", 44100);
  settle();
  EXPECT_EQ(log_->count("handleSystemOutputClockChanged"), 1);
  EXPECT_EQ(r.systemOutputStatus(), (SystemOutputStatus{"Built-in Output", 44100}));
  EXPECT_EQ(SystemOutputStatus::format(44100), "44.1 kHz");
  EXPECT_EQ(SystemOutputStatus::format(48000), "48 kHz");
  EXPECT_EQ(SystemOutputStatus::format(0), "0 kHz");
}

TEST_F(RecorderStartupTest, RecorderGoneBeforeItsTasksRunIsSafe) {
  auto catalogue = SimCatalogue::standard();
  catalogue.defaultOutputUID = "TrovixAudioDevice";
  auto& sim = useCatalogue(catalogue);
  defaults().set("trovixWasRunning", true);
  makeRecorder();
  recorder_.reset();
  settle();  // the queued start-up tasks find no recorder and do nothing
  sim.connectAudioDevice(SimCatalogue::stereoMicrophone());
  settle();
  std::lock_guard lock(sim.world()->mutex);
  EXPECT_TRUE(sim.world()->listeners.empty());
}

}  // namespace
