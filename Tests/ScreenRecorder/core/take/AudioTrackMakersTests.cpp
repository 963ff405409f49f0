#include <gtest/gtest.h>

#include <QFile>

#include "ScreenRecorder/core/naming/TakeFileNames.h"
#include "ScreenRecorder/core/capture/RecordingError.h"
#include "ScreenRecorder/core/take/AudioTrackMakers.h"
#include "TakeTestSupport.h"

namespace trovix::testing {
namespace {

using Makers = AudioTrackMakers;
const QString kMic = SimIDs::kMicrophoneUID;
const QString kInterface = SimIDs::kInterfaceUID;

ExtraAudioInputConfig row(const std::optional<QString>& device, int channel, const QString& name = {}) {
  auto r = ExtraAudioInputConfig::newRow();
  r.deviceID = device;
  r.channelIndex = channel;
  r.name = name;
  return r;
}

std::shared_ptr<CaptureDevice> listed(ScreenRecorderManager& r, const QString& id) {
  for (const auto& d : r.availableAudioInputDevices()) {
    if (QString::fromStdString(d->uniqueID()) == id) return d;
  }
  return nullptr;
}

void expectPCM(const AssetWriterInput& input, int channels) {
  ASSERT_TRUE(input.audioSettings());
  const auto& s = *input.audioSettings();
  EXPECT_EQ(s.format, AudioOutputSettings::Format::LinearPCM);
  EXPECT_EQ(s.sampleRate, 48000.0);
  EXPECT_EQ(s.channels, channels);
  EXPECT_EQ(s.bitDepth, 24);
  EXPECT_FALSE(s.isFloat);
  EXPECT_FALSE(s.isBigEndian);
  EXPECT_FALSE(s.isNonInterleaved);
  EXPECT_TRUE(input.expectsMediaDataInRealTime);
}

void expectAAC(const AssetWriterInput& input, int channels) {
  ASSERT_TRUE(input.audioSettings());
  const auto& s = *input.audioSettings();
  EXPECT_EQ(s.format, AudioOutputSettings::Format::AAC);
  EXPECT_EQ(s.channels, channels);
  EXPECT_EQ(s.bitRate, channels == 1 ? 128000 : 192000);
  EXPECT_TRUE(input.expectsMediaDataInRealTime);
}

class AudioTrackMakersTest : public AudioRecorderTest {
 protected:
  QString url(const QString& name) { return home_.filePath(name); }
  std::shared_ptr<AssetWriter> movie(const QString& name) {
    return AssetWriter::create(url(name), FileType::QuickTimeMovie);
  }
};

TEST_F(AudioTrackMakersTest, MicrophoneLandsMonoInTheScreenAndEveryCameraMovie) {
  auto& r = makeAudioRecorder();
  r.setSelectedMicDeviceID(kMic);
  settle();
  auto screen = movie("t_video.mov");
  auto cam1 = movie("t_webcam.mov"), cam2 = movie("t_webcam2.mov");
  auto track = Makers::makeMicTrack(r, listed(r, kMic), 1, url("t_mic.wav"), screen, {cam1, cam2});
  EXPECT_EQ(track->writer->fileType(), FileType::Wave);
  expectPCM(*track->input, 1);
  expectAAC(*track->referenceInput, 1);
  ASSERT_EQ(track->webcamReferenceInputs.size(), 2u);
  EXPECT_EQ(cam1->inputs().back(), track->webcamReferenceInputs[0]);
  EXPECT_EQ(cam2->inputs().back(), track->webcamReferenceInputs[1]);
  for (const auto& ref : track->webcamReferenceInputs) expectAAC(*ref, 1);
  EXPECT_FALSE(track->firstSamplePTS || track->lastSamplePTS || track->sessionStart || track->sawSignal);
  // Nothing is on disk until the take starts the writers.
  EXPECT_FALSE(QFile::exists(url("t_mic.wav")));

  // Without a screen movie there is no screen reference; computer audio is stereo.
  auto bare = Makers::makeMicTrack(r, listed(r, kMic), 0, url("u_mic.wav"), nullptr, {});
  EXPECT_FALSE(bare->referenceInput);
  auto system = Makers::makeSystemAudioTrack(url("t_computer-audio.wav"), screen);
  expectPCM(*system->input, 2);
  expectAAC(*system->referenceInput, 2);
}

TEST_F(AudioTrackMakersTest, TracksWithoutTheirMonitorSessionRefuseNamingTheDevice) {
  auto& r = makeAudioRecorder();
  r.setSelectedMicDeviceID(kInterface);  // the session runs on another device
  settle();
  struct Case {
    std::function<void()> make;
    std::string text;
  };
  const std::vector<Case> cases = {
      {[&] { Makers::makeMicTrack(r, listed(r, kMic), 0, url("a.wav"), nullptr, {}); },
       "Couldn't set up the microphone track, because " + std::string(SimIDs::kMicrophoneName) +
           " isn't running. Select it again."},
      {[&] { Makers::makeAudioTrack(r, listed(r, kMic), url("b.wav"), nullptr, 2); },
       "Couldn't set up the virtual input track, because " + std::string(SimIDs::kMicrophoneName) +
           " isn't running. Select it again."},
  };
  for (const auto& c : cases) {
    try {
      c.make();
      ADD_FAILURE() << "no refusal for " << c.text;
    } catch (const RecordingError& e) {
      EXPECT_EQ(e.description(), c.text);
    }
  }
}

TEST_F(AudioTrackMakersTest, ExtraInputsGroupByDeviceNameTheirFilesAndSkipUnofferedDevices) {
  auto& r = makeAudioRecorder();
  auto a = row(kInterface, 5);                  // clamped to the last of 8 channels
  auto b = row(kMic, 1, "  Left/Right ");       // named
  auto c = row(kInterface, -2, "   ");          // named with spaces only: "input"
  auto d = row(kInterface, 2, "Left/Right");    // same name: the interface's group is made first
  auto gone = row(QString("UnpluggedDevice"), 1, " Guitar/Bass ");
  auto goneUnnamed = row(QString("UnpluggedDevice"), 0);
  r.setExtraAudioInputs({a, b, c, d, gone, goneUnnamed});
  settle();
  ASSERT_EQ(monitors().extraPreviews.size(), 2u);
  auto screen = movie("take_video.mov");
  auto groups = Makers::makeExtraInputGroups(r, url("take_video.mov"), screen);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(QString::fromStdString(groups[0]->device->uniqueID()), kInterface);
  EXPECT_EQ(groups[0]->totalChannels, 8);
  ASSERT_EQ(groups[0]->tracks.size(), 3u);
  EXPECT_EQ(groups[0]->tracks[0]->configID, a.id);
  EXPECT_EQ(groups[0]->tracks[0]->channelIndex, 5);
  EXPECT_EQ(groups[0]->tracks[1]->configID, c.id);
  EXPECT_EQ(groups[0]->tracks[1]->channelIndex, 0);
  EXPECT_EQ(groups[1]->tracks[0]->configID, b.id);
  const QString device = TakeFileNames::cleanedTrackName(SimIDs::kInterfaceName);
  const QStringList names = {groups[0]->tracks[0]->writer->outputURL(), groups[0]->tracks[1]->writer->outputURL(),
                             groups[0]->tracks[2]->writer->outputURL(), groups[1]->tracks[0]->writer->outputURL()};
  EXPECT_EQ(names, QStringList({url("take_" + device + "_ch6.wav"), url("take_input.wav"),
                                url("take_Left-Right.wav"), url("take_Left-Right-2.wav")}));
  for (const auto& g : groups) {
    for (const auto& t : g->tracks) {
      expectPCM(*t->input, 1);
      expectAAC(*t->referenceInput, 1);
    }
  }
  EXPECT_EQ(screen->inputs().size(), 4u);
  EXPECT_EQ(r.filePlan().plannedOutputURLs().size(), 4);
  // The unplugged device's rows: no file, but named for the take's warnings
  // as the user named them (trimmed, nothing replaced), or by their channel.
  EXPECT_EQ(r.take().extraInputsNotOffered,
            (std::vector<UnconnectedInput>{{"Guitar/Bass", 1}, {"", 1}}));
}

TEST_F(AudioTrackMakersTest, OfferedDeviceWithoutItsSessionStopsTheStart) {
  auto& r = makeAudioRecorder();
  r.setExtraAudioInputs({row(kInterface, 0)});
  settle();
  monitors().extraPreviews.clear();
  try {
    Makers::makeExtraInputGroups(r, url("take_video.mov"), nullptr);
    ADD_FAILURE();
  } catch (const RecordingError& e) {
    EXPECT_EQ(e.description(), "Couldn't set up the extra microphone " + std::string(SimIDs::kInterfaceName) +
                                   ", because it isn't running. Select it again.");
  }
}

}  // namespace
}  // namespace trovix::testing
