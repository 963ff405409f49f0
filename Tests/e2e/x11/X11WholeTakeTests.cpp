#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>

#include "Platform/capture/Platform.h"
#include "Platform/linux/LinuxPlatform.h"
#include "Platform/linux/x11/X11TestSupport.h"
#include "e2e/x11/RealTakeSupport.h"
#include "Platform/media/Clocks.h"
#include "Platform/sim/SimCatalogue.h"
#include "Platform/system/Defaults.h"
#include "ScreenRecorder/core/stop/StopTestSupport.h"

namespace trovix::testing {
namespace {

using namespace x11test;

// A take on the Linux platform against a real X server, in real time: the
// screen from X11, the audio and camera parts simulated where this machine
// has no real ones.
class X11WholeTake : public ::testing::Test {
 protected:
  void SetUp() override {
    TROVIX_NEEDS_X11();
    // The screen from X11; audio and cameras simulated even where a sound
    // server answers, so the take's tracks are known.
    ASSERT_TRUE(setting_.install({.screen = true, .audio = false, .cameras = false}));
  }
  void TearDown() override {
    recorder_.reset();
    pump(100);
  }

  LinuxTakeSetting setting_;
  std::shared_ptr<CallLog> log_ = std::make_shared<CallLog>();
  RecordingFeedback feedback_;
  std::unique_ptr<ScreenRecorderManager> recorder_;
};

TEST_F(X11WholeTake, AFrameDrawnAtAKnownTimeLandsThereInTheMovie) {
  HelperWindows helper({{"Trovix Take Picture", 0x202020, 300, 150, 1320, 780}});
  ASSERT_TRUE(helper.ready());
  OwnWindows own;
  auto centreIs = [&](uint32_t rgb) {
    auto px = own.rootImage(960, 540, 1, 1);
    return px.size() == 4 && ((uint32_t(px[2]) << 16) | (uint32_t(px[1]) << 8) | px[0]) == rgb;
  };
  ASSERT_TRUE(eventually([&] { return centreIs(0x202020); })) << "the helper window never showed";
  own.warpPointer(5, 5);

  ASSERT_EQ(Platform::name(), "linux");
  RecorderServices services;
  services.overlays = std::make_shared<RecordingOverlays>(log_);
  services.monitoring = std::make_shared<AudioMonitoring>(log_);
  services.routing = std::make_shared<RecordingRouting>(log_);
  services.shell = std::make_shared<RecordingShell>();
  recorder_ = std::make_unique<ScreenRecorderManager>(services);
  auto& r = *recorder_;
  pump(200);
  r.setScreenEnabled(true);
  r.setScreenFrameRate(30);
  r.setSelectedMicDeviceID(QString(SimIDs::kMicrophoneUID));
  r.setSelectedMicChannelIndex(1);
  r.setFeedbackAsk(&feedback_);
  // An area in the middle of the display: the area path of a take, and a
  // picture small enough for the encoder of a busy machine.
  auto content = contentOf(Platform::screen());
  ASSERT_FALSE(content.displays.empty());
  r.setScreenCaptureMode(CaptureModeChoice::region);
  r.setCaptureRegion(CaptureRegion{content.displays.front().displayID, QRectF(480, 270, 960, 540)});
  ASSERT_TRUE(pumpUntil([&] { return r.effectiveCaptureMode() == CaptureModeChoice::region; }))
      << "the area's display is not among the recorder's displays";

  const QString folder = setting_.filePath("take");
  QDir().mkpath(folder);
  const QString movie = folder + "/take_video.mov";
  r.startRecording(movie);
  ASSERT_TRUE(pumpUntil([&] { return r.isRecording() || r.lastError(); })) << "the take never started";
  ASSERT_TRUE(r.isRecording()) << r.lastError().value_or("").toStdString();
  ASSERT_TRUE(pumpUntil([&] { return r.take().recordingCommonStartTime.has_value(); }));
  const int64_t start = r.take().recordingCommonStartTime->nanos();
  // Dark frames are in the movie (a busy machine may keep the encoder from
  // taking the first ones for a while).
  ASSERT_TRUE(pumpUntil([&] {
    auto last = r.lastScreenFrameTime().read();
    return last && last->nanos() - start >= 500'000'000;
  })) << "no screen frame reached the movie";

  // The picture turns white between `before` and `shown`.
  const int64_t before = Clocks::hostNanos();
  ASSERT_TRUE(helper.command("color 0 FFFFFF"));
  ASSERT_TRUE(eventually([&] { return centreIs(0xFFFFFF); }));
  const int64_t shown = Clocks::hostNanos();
  // Half a second of the white picture is in the movie.
  ASSERT_TRUE(pumpUntil([&] {
    auto last = r.lastScreenFrameTime().read();
    return last && last->nanos() - shown >= 500'000'000;
  })) << "the movie stopped growing";
  r.stopRecording();
  ASSERT_TRUE(pumpUntil([&] { return !r.isBusy() && !r.isRecording(); })) << "the take never finished";
  // "Saved", or on a busy machine "Saved with warnings" about frames the
  // encoder could not take.
  EXPECT_TRUE(r.statusMessage().startsWith("Saved"))
      << r.statusMessage().toStdString() << ": " << r.lastError().value_or("").toStdString();

  if (const QString keep = qEnvironmentVariable("TROVIX_KEEP_TAKE"); !keep.isEmpty()) {
    QDir().mkpath(keep + "/x11");
    for (const auto& name : QDir(folder).entryList(QDir::Files)) {
      QFile::remove(keep + "/x11/" + name);
      QFile::copy(folder + "/" + name, keep + "/x11/" + name);
    }
  }

  auto probe = toolOutput("ffprobe", {"-v", "error", "-print_format", "json", "-show_streams", movie});
  ASSERT_TRUE(probe) << "ffprobe could not read the movie";
  bool sawVideo = false;
  for (const auto& s : QJsonDocument::fromJson(*probe).object()["streams"].toArray()) {
    const auto o = s.toObject();
    if (o["codec_type"] != "video") continue;
    sawVideo = true;
    EXPECT_EQ(o["codec_name"].toString(), "h264");
    EXPECT_EQ(o["width"].toInt(), 960);
    EXPECT_EQ(o["height"].toInt(), 540);
  }
  EXPECT_TRUE(sawVideo);
  EXPECT_TRUE(QFile::exists(folder + "/take_mic.wav"));

  const auto frames = readFrames(movie);
  // A loaded machine may leave the encoder far behind (the recorder then
  // skips frames); the movie still has the dark picture and the white one.
  ASSERT_GE(frames.times.size(), 2u);
  ASSERT_EQ(frames.luma.size(), frames.times.size());
  const double frame = 1.0 / 30;
  std::optional<size_t> firstWhite;
  for (size_t i = 0; i < frames.luma.size() && !firstWhite; ++i)
    if (frames.luma[i] > 230) firstWhite = i;
  ASSERT_TRUE(firstWhite) << "no white frame in the movie";
  ASSERT_GT(*firstWhite, 0u);
  const double white = frames.times[*firstWhite], dark = frames.times[*firstWhite - 1];
  const double earliest = double(before - start) / 1e9, latest = double(shown - start) / 1e9;
  // The change never lands before it was drawn (a frame's slack for the
  // grid). It lands where it was on screen when the pictures reach the pacer
  // in time; one that reaches it late (a loaded machine holding up the
  // capture queue) goes into the next free slot, so the last dark frame may
  // be a few slots after the change: a quarter of a second bounds that.
  EXPECT_GE(white, earliest - frame - 1e-6);
  EXPECT_LE(dark, latest + 0.25);
  std::printf("change drawn %.3f-%.3f s into the take; movie: last dark frame %.3f s, first white %.3f s\n", earliest,
              latest, dark, white);
  // Dark before, white after.
  EXPECT_LT(frames.luma.front(), 60.0);
  EXPECT_GT(frames.luma.back(), 230.0);
}

}  // namespace
}  // namespace trovix::testing
