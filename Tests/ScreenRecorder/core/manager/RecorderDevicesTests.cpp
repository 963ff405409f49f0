#include "RecorderTestSupport.h"
#include "ScreenRecorder/core/devices/AudioPropertyWatcher.h"
#include "ScreenRecorder/core/devices/CoreAudioInputDevice.h"

using namespace trovix;
using namespace trovix::testing;

namespace {

SimAudioDeviceSpec device(std::optional<std::string> uid, std::optional<std::string> name, std::vector<uint32_t> in,
                          std::vector<uint32_t> out = {}) {
  SimAudioDeviceSpec d;
  d.uid = std::move(uid);
  d.name = std::move(name);
  d.inputStreams = std::move(in);
  d.outputStreams = std::move(out);
  return d;
}

// Output-only, two streams, unreadable UID, unreadable name, known only to the
// hardware layer, and two ordinary inputs.
SimCatalogue audioCatalogue() {
  auto c = SimCatalogue::empty();
  c.audioDevices = {device("Out", "Speakers", {}, {2}),
                    device("Multi", "Multi Stream", {2, 6}),
                    device(std::nullopt, "No UID", {2}),
                    device("NoName", std::nullopt, {2}),
                    device("HalOnly", "Aggregate", {4}),
                    device("MicA", "Mic A", {1}),
                    device("MicB", "Mic B", {2})};
  c.audioDevices[4].offeredToCapture = false;
  return c;
}

std::vector<std::string> ids(const CaptureDeviceList& list) {
  std::vector<std::string> out;
  for (const auto& d : list) out.push_back(d->uniqueID());
  return out;
}

class AudioInputsTest : public RecorderTest {};

TEST_F(AudioInputsTest, ListsInputCapableReadableDevicesWithSummedChannels) {
  auto& sim = useCatalogue(audioCatalogue());
  const auto listed = CoreAudioInputDevice::listAll(sim.audio());
  std::vector<QString> uids;
  for (const auto& d : listed) uids.push_back(d.uid);
  EXPECT_EQ(uids, (std::vector<QString>{"Multi", "HalOnly", "MicA", "MicB"}));
  EXPECT_EQ(listed[0].channelCount, 8);
  EXPECT_EQ(listed[0].name, "Multi Stream");
  EXPECT_EQ(listed[0].id, sim.audioObjectID("Multi"));

  auto& r = makeRecorder();
  EXPECT_EQ(ids(r.availableAudioInputDevices()), (std::vector<std::string>{"Multi", "MicA", "MicB"}));
  EXPECT_EQ(r.audioDeviceChannelCounts(), (ChannelCounts{{"Multi", 8}, {"HalOnly", 4}, {"MicA", 1}, {"MicB", 2}}));
  EXPECT_EQ(r.knownDeviceIdentity().audio, (QSet<QString>{"Multi", "HalOnly", "MicA", "MicB"}));
}

struct LastUsedCase {
  const char* lastUsed;
  std::vector<std::string> expected;
};

class LastUsedFirst : public RecorderTest, public ::testing::WithParamInterface<LastUsedCase> {};

TEST_P(LastUsedFirst, MovesOnlyThatDeviceToTheFront) {
  useCatalogue(audioCatalogue());
  if (GetParam().lastUsed) defaults().set("lastUsedAudioDeviceID", GetParam().lastUsed);
  EXPECT_EQ(ids(makeRecorder().availableAudioInputDevices()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, LastUsedFirst,
                         ::testing::Values(LastUsedCase{"MicB", {"MicB", "Multi", "MicA"}},
                                           LastUsedCase{"MicA", {"MicA", "Multi", "MicB"}},
                                           LastUsedCase{"Multi", {"Multi", "MicA", "MicB"}},
                                           LastUsedCase{"HalOnly", {"Multi", "MicA", "MicB"}},
                                           LastUsedCase{"Gone", {"Multi", "MicA", "MicB"}},
                                           LastUsedCase{nullptr, {"Multi", "MicA", "MicB"}}));

TEST_F(AudioInputsTest, RefreshPublishesEveryTimeAndIdentityIsStable) {
  auto& r = makeRecorder();
  int lists = 0, counts = 0;
  QObject::connect(&r, &ScreenRecorderManager::availableAudioInputDevicesChanged, [&] { ++lists; });
  QObject::connect(&r, &ScreenRecorderManager::audioDeviceChannelCountsChanged, [&] { ++counts; });
  r.refreshAudioDevices();
  r.refreshAudioDevices();
  EXPECT_EQ(lists, 2);
  EXPECT_EQ(counts, 2);
  EXPECT_EQ(r.currentDeviceIdentity(), r.currentDeviceIdentity());
  EXPECT_EQ(r.currentDeviceIdentity(), r.knownDeviceIdentity());
  r.handleDeviceInventoryChanged();  // nothing really changed
  EXPECT_EQ(log_->count("deviceInventoryChanged"), 0);
}

size_t listenerCount(SimPlatform& sim, AudioHardware::Property property) {
  std::lock_guard lock(sim.world()->mutex);
  size_t n = 0;
  for (const auto& [token, l] : sim.world()->listeners) n += l.property == property ? 1 : 0;
  return n;
}

TEST_F(AudioInputsTest, WatchersInstallOnceAndRemoveTheirListeners) {
  auto& sim = useCatalogue(SimCatalogue::standard());
  auto hardware = sim.backends()->audio;
  {
    AudioDeviceListWatcher watcher(hardware);
    int changes = 0;
    watcher.start([&] { ++changes; });
    watcher.start([&] { changes += 100; });
    EXPECT_EQ(listenerCount(sim, AudioHardware::Property::Devices), 1u);
    sim.connectAudioDevice(device("New", "New Mic", {1}));
    settle();
    EXPECT_EQ(changes, 1);
  }
  EXPECT_EQ(listenerCount(sim, AudioHardware::Property::Devices), 0u);

  int rateChanges = 0;
  auto rateWatcher = DeviceSampleRateWatcher::make(hardware, "BuiltInMicrophoneDevice");
  ASSERT_TRUE(rateWatcher);
  EXPECT_EQ(rateWatcher->deviceID(), sim.audioObjectID("BuiltInMicrophoneDevice"));
  rateWatcher->start([&] { ++rateChanges; });
  rateWatcher->start([&] { ++rateChanges; });
  sim.changeNominalRate("BuiltInMicrophoneDevice", 44100);
  settle();
  EXPECT_EQ(rateChanges, 1);
  sim.changeNominalRate("BuiltInMicrophoneDevice", 48000);
  rateWatcher.reset();  // gone before the change is delivered: no call
  settle();
  EXPECT_EQ(rateChanges, 1);
  EXPECT_EQ(listenerCount(sim, AudioHardware::Property::NominalSampleRate), 0u);

  EXPECT_EQ(DeviceSampleRateWatcher::make(hardware, "BuiltInSpeakerDevice"), nullptr);  // output only
  sim.disconnect("BuiltInMicrophoneDevice");
  EXPECT_EQ(DeviceSampleRateWatcher::make(hardware, "BuiltInMicrophoneDevice"), nullptr);
}

TEST_F(AudioInputsTest, RecorderListenersLiveExactlyAsLongAsTheRecorder) {
  auto& sim = useCatalogue(SimCatalogue::standard());
  makeRecorder();
  EXPECT_EQ(listenerCount(sim, AudioHardware::Property::Devices), 1u);
  EXPECT_EQ(listenerCount(sim, AudioHardware::Property::DefaultSystemOutputDevice), 1u);
  EXPECT_EQ(listenerCount(sim, AudioHardware::Property::NominalSampleRate), 1u);
  recorder_.reset();
  EXPECT_EQ(listenerCount(sim, AudioHardware::Property::Devices), 0u);
  EXPECT_EQ(listenerCount(sim, AudioHardware::Property::DefaultSystemOutputDevice), 0u);
  EXPECT_EQ(listenerCount(sim, AudioHardware::Property::NominalSampleRate), 0u);
}

class CamerasDisplaysTest : public RecorderTest {};

TEST_F(CamerasDisplaysTest, FourKDetectionFollowsTheBestFormat) {
  auto catalogue = SimCatalogue::standard();
  SimCameraSpec hd;
  hd.uniqueID = "HDCam";
  hd.name = "HD Cam";
  hd.formats = {CaptureFormat::video(1920, 1080, PixelFormat::NV12, {FrameRateRange::between(1, 30)}),
                CaptureFormat::video(1280, 720, PixelFormat::NV12, {FrameRateRange::between(1, 60)})};
  catalogue.cameras.push_back(hd);
  useCatalogue(catalogue);
  auto& r = makeRecorder();
  EXPECT_EQ(ids(r.availableCameraDevices()), (std::vector<std::string>{"SimCamera-0001", "HDCam"}));
  EXPECT_TRUE(r.cameraOffers4K("SimCamera-0001"));
  EXPECT_FALSE(r.cameraOffers4K("HDCam"));
  EXPECT_FALSE(r.cameraOffers4K("NoSuchCamera"));
}

TEST_F(CamerasDisplaysTest, DisplaysWithoutAScreenAreNamedByIdAtScaleTwo) {
  auto catalogue = SimCatalogue::standard();
  SimDisplaySpec bare;
  bare.displayID = 7;
  bare.widthPoints = 1512;
  bare.heightPoints = 982;
  bare.scale = 1;
  bare.hasScreen = false;
  catalogue.displays.push_back(bare);
  useCatalogue(catalogue);
  auto& r = makeRecorder();
  settle();
  EXPECT_EQ(r.availableDisplays(),
            (CaptureDisplayList{{1, "Built-in Display", 3024, 1964}, {7, "Display 7", 3024, 1964}}));
}

TEST_F(CamerasDisplaysTest, SelectedDisplayIsClearedWhenItGoes) {
  auto catalogue = SimCatalogue::standard();
  SimDisplaySpec second = SimCatalogue::standardDisplay();
  second.displayID = 2;
  catalogue.displays.push_back(second);
  auto& sim = useCatalogue(catalogue);
  defaults().set("selectedDisplayID", 2);
  auto& r = makeRecorder();
  settle();
  EXPECT_EQ(r.selectedDisplayID(), 2u);
  sim.removeDisplay(2);
  settle();
  EXPECT_EQ(r.selectedDisplayID(), std::nullopt);
  EXPECT_EQ(defaults().integer("selectedDisplayID"), 2);  // kept for when it comes back
}

TEST_F(CamerasDisplaysTest, FirstLoadGuideOnlyAfterANonEmptyListing) {
  auto& sim = useCatalogue(SimCatalogue::standard());
  sim.failContentQueries(PlatformError{"sim", 1, "not allowed"});
  auto& r = makeRecorder();
  settle();
  EXPECT_TRUE(r.availableDisplays().isEmpty());
  EXPECT_FALSE(r.hasShownInitialRegionGuide());
  EXPECT_FALSE(r.regionGuideVisible());

  sim.failContentQueries(std::nullopt);
  r.setScreenEnabled(false);
  r.refreshDisplays();
  settle();
  EXPECT_TRUE(r.hasShownInitialRegionGuide());
  EXPECT_FALSE(r.regionGuideVisible());  // the screen track is off: not offered again

  r.setScreenEnabled(true);
  r.refreshDisplays();
  settle();
  EXPECT_FALSE(r.regionGuideVisible());
}

TEST_F(CamerasDisplaysTest, EmptyFirstListingLetsALaterOneShowTheGuide) {
  auto catalogue = SimCatalogue::standard();
  catalogue.displays.clear();
  auto& sim = useCatalogue(catalogue);
  auto& r = makeRecorder();
  settle();
  EXPECT_FALSE(r.hasShownInitialRegionGuide());
  sim.addDisplay(SimCatalogue::standardDisplay());
  settle();
  EXPECT_TRUE(r.hasShownInitialRegionGuide());
  EXPECT_TRUE(r.regionGuideVisible());
}

struct PermissionCase {
  AuthorizationStatus status;
  bool grantsWhenAsked;
  bool expected;
  int prompts;
};

class Permission : public RecorderTest, public ::testing::WithParamInterface<PermissionCase> {};

TEST_P(Permission, AsksOnlyWhenUndecided) {
  const auto& c = GetParam();
  auto& sim = useCatalogue(SimCatalogue::standard());
  sim.setAuthorization(MediaType::Audio, c.status);
  sim.setAuthorization(MediaType::Video, c.status);
  sim.setGrantsWhenAsked(c.grantsWhenAsked);
  auto& r = makeRecorder();
  std::optional<bool> mic, camera;
  auto ask = [&]() -> QCoro::Task<> {
    mic = co_await r.requestMicPermissionIfNeeded();
    camera = co_await r.requestCameraPermissionIfNeeded();
  };
  ask();
  settle();
  EXPECT_EQ(mic, c.expected);
  EXPECT_EQ(camera, c.expected);
  EXPECT_EQ(sim.promptCount(MediaType::Audio), c.prompts);
  EXPECT_EQ(sim.promptCount(MediaType::Video), c.prompts);
}

INSTANTIATE_TEST_SUITE_P(Statuses, Permission,
                         ::testing::Values(PermissionCase{AuthorizationStatus::Denied, true, false, 0},
                                           PermissionCase{AuthorizationStatus::Restricted, true, false, 0},
                                           PermissionCase{AuthorizationStatus::Authorized, false, true, 0},
                                           PermissionCase{AuthorizationStatus::NotDetermined, true, true, 1},
                                           PermissionCase{AuthorizationStatus::NotDetermined, false, false, 1}));

TEST_F(CamerasDisplaysTest, HiddenExtraCameraComesBackOnlyWhenItRuns) {
  auto& r = makeRecorder();
  const QUuid running = QUuid::createUuid(), stopped = QUuid::createUuid();
  monitoring_->rigs = {running};
  r.setHiddenExtraCameraPreviews({running, stopped});
  r.showExtraCameraPreview(stopped);
  EXPECT_EQ(r.hiddenExtraCameraPreviews(), (UuidSet{running, stopped}));
  EXPECT_EQ(log_->count("revealExtraCameraWindow"), 0);
  r.showExtraCameraPreview(running);
  EXPECT_EQ(r.hiddenExtraCameraPreviews(), UuidSet{stopped});
  EXPECT_EQ(log_->count("revealExtraCameraWindow"), 1);
}

TEST_F(CamerasDisplaysTest, WebcamPreviewIsShownOnlyWithASession) {
  auto& r = makeRecorder();
  log_->calls.clear();
  r.showWebcamPreview();
  EXPECT_EQ(log_->calls, QStringList{"revealFloatingPreviewWindow"});
  r.setWebcamPreviewSession(sim_->backends()->capture->makeSession());
  r.showWebcamPreview();
  EXPECT_EQ(log_->count("showFloatingPreviewWindow"), 1);
}

}  // namespace
