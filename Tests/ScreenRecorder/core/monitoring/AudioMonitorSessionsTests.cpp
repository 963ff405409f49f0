#include <gtest/gtest.h>

#include "../take/TakeTestSupport.h"

namespace trovix::testing {
namespace {

using Sessions = AudioMonitorSessions;
const QString kMic = SimIDs::kMicrophoneUID;
const QString kInterface = SimIDs::kInterfaceUID;

ExtraAudioInputConfig row(const QString& device, int channel, double gain = 0) {
  auto r = ExtraAudioInputConfig::newRow();
  r.deviceID = device;
  r.channelIndex = channel;
  r.gainDB = gain;
  return r;
}

class AudioMonitorSessionsTest : public AudioRecorderTest {};

TEST_F(AudioMonitorSessionsTest, ChosenDeviceAndChannelMoveTheirOwnMeter) {
  auto& r = makeAudioRecorder();
  sim_->setChannelSignal(SimIDs::kMicrophoneUID, 0, SimChannelSignal::silence());
  sim_->setChannelSignal(SimIDs::kInterfaceUID, 3, SimChannelSignal::silence());
  r.setSelectedMicDeviceID(kMic);
  r.setSelectedMicChannelIndex(1);
  auto loud = row(kInterface, 2);
  auto quiet = row(kInterface, 3);
  r.setExtraAudioInputs({loud, quiet});
  settle();
  ASSERT_TRUE(monitors().micPreviewSession);
  EXPECT_TRUE(monitors().micPreviewSession->isRunning());
  ASSERT_EQ(monitors().extraPreviews.size(), 1u);  // two rows, one device, one session

  runFor(0.5);
  EXPECT_GT(r.levels().micLevel(), 0.5f);
  EXPECT_GT(r.levels().extraInputLevels().value(loud.id), 0.5f);
  EXPECT_EQ(r.levels().extraInputLevels().value(quiet.id, -1), 0.0f);
  EXPECT_EQ(r.levels().dawLevel(), 0.0f);

  // The silent channel: only the routing changes, the meter falls.
  auto* session = monitors().micPreviewSession.get();
  r.setSelectedMicChannelIndex(0);
  runFor(0.5);
  EXPECT_EQ(r.levels().micLevel(), 0.0f);
  EXPECT_EQ(monitors().micPreviewSession.get(), session);
}

TEST_F(AudioMonitorSessionsTest, RoutingClampsChannelsAndCountsFromTheDeviceList) {
  auto& r = makeAudioRecorder();
  r.setSelectedMicDeviceID(kMic);
  settle();
  r.setSelectedMicChannelIndex(5);
  r.setMicGainDB(4);
  r.setDawGainDB(-2);
  auto a = row(kInterface, 9, 3);
  auto b = row(kInterface, -1);
  r.setExtraAudioInputs({a, b});
  settle();
  auto s = r.take().routingCache.snapshot();
  ASSERT_TRUE(s->mic);
  EXPECT_EQ(s->mic->output, monitors().micPreviewDataOutput);
  EXPECT_EQ(s->mic->totalChannels, 2);
  EXPECT_EQ(s->mic->channelIndex, 1);
  EXPECT_EQ(s->mic->gainDB, 4);
  EXPECT_EQ(s->dawOutput, nullptr);
  EXPECT_EQ(s->dawGainDB, -2);
  ASSERT_EQ(s->extra.size(), 1u);
  EXPECT_EQ(s->extra[0].totalChannels, 8);
  ASSERT_EQ(s->extra[0].configs.size(), 2u);
  EXPECT_EQ(s->extra[0].configs[0].id, a.id);
  EXPECT_EQ(s->extra[0].configs[0].channelIndex, 9);  // clamped only per buffer
  EXPECT_EQ(s->extra[0].configs[0].gainDB, 3);
  EXPECT_EQ(s->extra[0].configs[1].channelIndex, -1);
  r.setSelectedMicChannelIndex(-3);
  EXPECT_EQ(r.take().routingCache.snapshot()->mic->channelIndex, 0);
}

TEST_F(AudioMonitorSessionsTest, SameDeviceKeepsTheSessionAndNoDeviceStopsIt) {
  auto& r = makeAudioRecorder();
  r.setSelectedMicDeviceID(kMic);
  settle();
  auto session = monitors().micPreviewSession;
  ASSERT_TRUE(session);
  // A take start awaits the set-up again: nothing is rebuilt.
  Sessions::configureMicPreview(r);
  settle();
  EXPECT_EQ(monitors().micPreviewSession, session);
  runFor(0.3);
  r.setSelectedMicDeviceID(std::nullopt);
  settle();
  QCoreApplication::processEvents();
  EXPECT_FALSE(monitors().micPreviewSession);
  EXPECT_FALSE(session->isRunning());
  EXPECT_EQ(r.levels().micLevel(), 0.0f);
  EXPECT_FALSE(r.take().routingCache.snapshot()->mic);
}

TEST_F(AudioMonitorSessionsTest, OverlappingSetUpsAroundThePromptLeaveOneSession) {
  auto& sim = useCatalogue(SimCatalogue::standard());
  sim.setAuthorization(MediaType::Audio, AuthorizationStatus::NotDetermined);
  auto& r = makeRecorder();
  settle();
  // Two set-ups for one choice, the first waiting on the prompt.
  r.setSelectedMicDeviceID(kMic);
  Sessions::configureMicPreview(r);
  settle();
  EXPECT_EQ(sim.promptCount(MediaType::Audio), 1);
  ASSERT_TRUE(monitors().micPreviewSession);
  // A second running session would deliver from an output nobody routes.
  runFor(0.2);
  EXPECT_EQ(r.take().callback()->unknownOutputBuffers(), 0);

  // A newer choice during the prompt wins.
  sim.setAuthorization(MediaType::Audio, AuthorizationStatus::NotDetermined);
  r.setSelectedMicDeviceID(kInterface);
  r.setSelectedMicDeviceID(kMic);
  r.setSelectedMicDeviceID(kInterface);
  settle();
  EXPECT_EQ(monitors().micPreviewDeviceID, kInterface);
  runFor(0.2);
  EXPECT_EQ(r.take().callback()->unknownOutputBuffers(), 0);
}

TEST_F(AudioMonitorSessionsTest, RateChangeRebuildsOnceWhenIdleAndOnlyTellsDuringATake) {
  auto& r = makeAudioRecorder();
  r.setSelectedMicDeviceID(kMic);
  settle();
  auto first = monitors().micPreviewSession;
  sim_->changeNominalRate(SimIDs::kMicrophoneUID, 44100);
  settle();
  auto second = monitors().micPreviewSession;
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  EXPECT_FALSE(first->isRunning());
  EXPECT_EQ(log_->count("configureMicPreview"), 2);  // the choice, then one rebuild

  r.setIsRecording(true);
  sim_->changeNominalRate(SimIDs::kMicrophoneUID, 48000);
  settle();
  EXPECT_EQ(monitors().micPreviewSession, second);
  EXPECT_EQ(r.lastError(), Sessions::formatChangedMessage("Mic"));
  EXPECT_EQ(log_->count("configureMicPreview"), 2);
}

TEST_F(AudioMonitorSessionsTest, ExtraSessionsFollowTheDevicesTheRowsName) {
  auto& r = makeAudioRecorder();
  auto a = row(kInterface, 0);
  auto b = row(kInterface, 1);
  r.setExtraAudioInputs({a, b});
  settle();
  ASSERT_EQ(monitors().extraPreviews.size(), 1u);
  auto interfaceSession = monitors().extraPreviews[0].session;
  // A gain edit only republishes.
  b.gainDB = -6;
  r.setExtraAudioInputs({a, b});
  settle();
  EXPECT_EQ(monitors().extraPreviews[0].session, interfaceSession);
  EXPECT_EQ(r.take().routingCache.snapshot()->extra[0].configs[1].gainDB, -6);
  // Moving one row to the microphone adds a session; removing the interface's
  // last row stops its session and drops its meter.
  runFor(0.3);
  b.deviceID = kMic;
  r.setExtraAudioInputs({b});
  settle();
  QCoreApplication::processEvents();
  ASSERT_EQ(monitors().extraPreviews.size(), 1u);
  EXPECT_EQ(monitors().extraPreviews[0].deviceID, kMic);
  EXPECT_FALSE(interfaceSession->isRunning());
  EXPECT_FALSE(r.levels().extraInputLevels().contains(a.id));
  // During a take nothing is touched.
  r.setIsRecording(true);
  r.setExtraAudioInputs({});
  settle();
  EXPECT_EQ(monitors().extraPreviews.size(), 1u);
}

TEST_F(AudioMonitorSessionsTest, DawFollowsTheVirtualInputOrTheRoutedCompanion) {
  auto& r = makeAudioRecorder();
  r.setSelectedDawDeviceID(kInterface);
  settle();
  ASSERT_TRUE(monitors().dawPreviewDataOutput);
  EXPECT_EQ(monitors().dawPreviewDataOutput->audioSettings()->channelsPerFrame, 2u);
  // Computer audio ticked but not routed: no DAW session.
  routing_->relayRunning = false;
  r.setCaptureSystemAudioForDaw(true);
  settle();
  EXPECT_FALSE(monitors().dawPreviewSession);
  EXPECT_EQ(Sessions::dawPreviewTargetDeviceID(r), std::nullopt);
  // Once routed, the DAW session runs on the companion device although the
  // "Other virtual input" row still names the interface.
  ASSERT_TRUE(r.virtualAudioCaptureDevice());
  routing_->relayRunning = true;
  Sessions::configureDawPreview(r);
  settle();
  EXPECT_EQ(monitors().dawPreviewDeviceID, QString(SimIDs::kCompanionUID));
  EXPECT_TRUE(monitors().dawPreviewSession);
}

}  // namespace
}  // namespace trovix::testing
