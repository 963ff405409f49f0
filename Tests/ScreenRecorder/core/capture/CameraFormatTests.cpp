#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "FakeCamera.h"
#include "Platform/dispatch/VirtualTimeExecutor.h"
#include "ScreenRecorder/core/capture/CameraFormatChoice.h"
#include "ScreenRecorder/core/capture/FrameRateCapWatcher.h"

using namespace trovix;

namespace {

constexpr uint32_t k420v = PixelFormat::NV12;
constexpr uint32_t k420f = PixelFormat::NV12Full;

CaptureFormat fmt(int32_t w, int32_t h, uint32_t px, std::vector<std::pair<double, double>> ranges) {
  std::vector<FrameRateRange> r;
  for (auto [lo, hi] : ranges) r.push_back(FrameRateRange::between(lo, hi));
  return CaptureFormat::video(w, h, px, r);
}
CaptureFormat top(int32_t w, int32_t h, uint32_t px, double t) { return fmt(w, h, px, {{1, t}}); }

}  // namespace

TEST(CameraFormatChoice, BestFormatIsTheLargestSixteenByNineThenVideoRangeThenClosestRate) {
  struct Case {
    const char* what;
    std::vector<CaptureFormat> formats;
    std::optional<double> cap;
    int32_t maxHeight;
    std::optional<size_t> pick;  // index into formats
  };
  const auto uhd = top(3840, 2160, k420v, 30), hd60 = top(1920, 1080, k420v, 60), dci = top(4096, 2160, k420v, 30);
  const Case cases[] = {
      {"4K within 2160", {uhd, hd60, dci}, 30.0, 2160, 0},
      {"1080 limit", {uhd, hd60, dci}, 30.0, 1080, 1},
      {"height limit never above 2160", {top(5120, 2880, k420v, 30), hd60}, 30.0, 5000, 1},
      {"420v over 420f", {top(1920, 1080, k420f, 30), top(1920, 1080, k420v, 30)}, 30.0, 2160, 1},
      {"420v over 420f, other order", {top(1920, 1080, k420v, 30), top(1920, 1080, k420f, 30)}, 30.0, 2160, 0},
      {"top 30 over top 60 for target 30", {hd60, top(1920, 1080, k420v, 30)}, 30.0, 2160, 1},
      {"top 60 over top 25 (cannot reach 30)", {top(1920, 1080, k420v, 25), hd60}, 30.0, 2160, 1},
      {"cap 60 means target 30", {hd60, top(1920, 1080, k420v, 30)}, 60.0, 2160, 1},
      {"cap 24 means target 24", {top(1920, 1080, k420v, 30), top(1920, 1080, k420v, 24)}, 24.0, 2160, 1},
      {"no cap means target 30", {top(1920, 1080, k420v, 24), top(1920, 1080, k420v, 30)}, std::nullopt, 2160, 1},
      {"equal formats: the first wins", {top(1920, 1080, k420v, 30), top(1920, 1080, k420v, 30)}, 30.0, 2160, 0},
      {"15 fps only and 4:3 are no candidates", {top(1280, 720, k420v, 15), top(640, 480, k420v, 30)}, 30.0, 2160,
       std::nullopt},
      {"no ranges is no candidate", {fmt(1920, 1080, k420v, {})}, 30.0, 2160, std::nullopt},
  };
  for (const auto& c : cases) {
    auto best = bestCameraFormat(c.formats, c.cap, c.maxHeight);
    if (c.pick)
      EXPECT_EQ(best, c.formats[*c.pick]) << c.what;
    else
      EXPECT_FALSE(best) << c.what;
  }
  captest::FakeCamera cam("Cam", {uhd, hd60});
  EXPECT_EQ(bestCameraFormat(cam, 30.0, 1080), hd60);
}

TEST(CameraFormatChoice, CappedFrameDurationKeepsTheFormatAtOrUnderTheCap) {
  struct Case {
    const char* what;
    double cap;
    CaptureFormat format;
    std::optional<MediaTime> duration;
  };
  const Case cases[] = {
      {"a slow range of its own", 30, fmt(1920, 1080, k420v, {{1, 30}, {1, 60}}), FrameRateRange::between(1, 30).minFrameDuration},
      {"one wide range", 30, fmt(1920, 1080, k420v, {{1, 60}}), MediaTime(1000, 30000)},
      {"never faster than the cap", 30, fmt(1920, 1080, k420v, {{1, 30}}), std::nullopt},
      {"within 0.01 of the cap", 29.995, fmt(1920, 1080, k420v, {{1, 30}}), std::nullopt},
      {"fractional cap", 29.97, fmt(1920, 1080, k420v, {{1, 60}}), MediaTime(1000, 29970)},
      {"cannot meet the cap", 30, fmt(1920, 1080, k420v, {{40, 60}}), std::nullopt},
      {"no ranges", 30, fmt(1920, 1080, k420v, {}), std::nullopt},
      {"highest slow range wins", 30, fmt(1920, 1080, k420v, {{1, 15}, {1, 25}, {1, 60}}),
       FrameRateRange::between(1, 25).minFrameDuration},
  };
  for (const auto& c : cases) EXPECT_EQ(cappedFrameDuration(c.cap, c.format), c.duration) << c.what;
}

TEST(CameraFormatChoice, SameShapeComparesSizeLayoutAndTopRate) {
  const auto a = top(1920, 1080, k420v, 30);
  EXPECT_TRUE(sameShape(a, top(1920, 1080, k420v, 30)));
  EXPECT_TRUE(sameShape(a, top(1920, 1080, k420v, 30.005)));
  EXPECT_FALSE(sameShape(a, top(1920, 1080, k420v, 29.97)));
  EXPECT_FALSE(sameShape(a, top(1920, 1080, k420f, 30)));
  EXPECT_FALSE(sameShape(a, top(1280, 1080, k420v, 30)));
  EXPECT_FALSE(sameShape(a, top(1920, 720, k420v, 30)));
  EXPECT_TRUE(sameShape(fmt(8, 8, k420v, {}), fmt(8, 8, k420v, {})));
}

TEST(CameraFormatChoice, WebcamMaxFrameRateSetting) {
  QTemporaryDir dir;
  Defaults d(dir.filePath("settings.json"));
  EXPECT_EQ(webcamMaxFrameRate(d), 30.0);
  struct Case {
    QJsonValue value;
    std::optional<double> cap;
  };
  const Case cases[] = {{0, std::nullopt}, {-5, std::nullopt}, {QString("fast"), std::nullopt}, {24, 24.0},
                        {59.94, 59.94}};
  for (const auto& c : cases) {
    d.set("webcamMaxFrameRate", c.value);
    EXPECT_EQ(webcamMaxFrameRate(d), c.cap) << c.value.toVariant().toString().toStdString();
  }
}

class FrameRateCapWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    exec = VirtualTimeExecutor::install();
    queue = SerialQueue::create("com.screenrecorder.sessionControl");
    Log::clearMemory();
  }
  void TearDown() override {
    queue.reset();
    VirtualTimeExecutor::uninstall();
  }
  std::shared_ptr<VirtualTimeExecutor> exec;
  std::shared_ptr<SerialQueue> queue;
  const CaptureFormat hd = fmt(1920, 1080, k420v, {{1, 60}});
  const CaptureFormat uhd = fmt(3840, 2160, k420v, {{1, 30}});
};

TEST_F(FrameRateCapWatcherTest, PutsADriftingRateBackWithinASecondAndLogsIt) {
  auto cam = std::make_shared<captest::FakeCamera>("Studio Cam", std::vector<CaptureFormat>{hd, uhd});
  cam->drift(hd, MediaTime(1000, 30000));
  auto watcher = std::make_unique<FrameRateCapWatcher>(cam, 30.0, hd, queue);
  exec->advanceBy(std::chrono::milliseconds(300));  // first check at 0.25 s: nothing to do
  EXPECT_EQ(watcher->reasserts().count(), 0);
  EXPECT_EQ(cam->locks, 0);

  cam->drift(hd, MediaTime(1, 60));  // the camera speeds up by itself
  exec->advanceBy(std::chrono::milliseconds(1000));
  EXPECT_EQ(watcher->reasserts().count(), 1);
  EXPECT_EQ(cam->activeVideoMinFrameDuration(), MediaTime(1000, 30000));
  EXPECT_EQ(cam->activeVideoMaxFrameDuration(), MediaTime(1000, 30000));
  EXPECT_EQ(Log::memoryMessages("camera-rate"),
            std::vector<std::string>{"Studio Cam was at 60.000000 fps; put back to 30.000000 fps"});

  // Within 1 % of the cap it is left alone.
  cam->drift(hd, MediaTime(1000, 30250));
  exec->advanceBy(std::chrono::seconds(3));
  EXPECT_EQ(watcher->reasserts().count(), 1);

  // Released: no more checks.
  watcher.reset();
  cam->drift(hd, MediaTime(1, 60));
  exec->advanceBy(std::chrono::seconds(3));
  EXPECT_EQ(cam->activeVideoMinFrameDuration(), MediaTime(1, 60));
}

TEST_F(FrameRateCapWatcherTest, PutsALeftFormatBack) {
  auto cam = std::make_shared<captest::FakeCamera>("Desk Cam", std::vector<CaptureFormat>{hd, uhd});
  cam->drift(uhd, MediaTime(1, 30));
  FrameRateCapWatcher watcher(cam, 30.0, hd, queue);
  exec->advanceBy(std::chrono::milliseconds(260));
  EXPECT_EQ(watcher.reasserts().count(), 1);
  EXPECT_EQ(cam->activeFormat(), hd);
  EXPECT_EQ(cam->activeVideoMinFrameDuration(), MediaTime(1000, 30000));
  EXPECT_EQ(Log::memoryMessages("camera-rate"),
            std::vector<std::string>{"Desk Cam had left its chosen format; put back"});
  auto entries = Log::memoryEntries();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back().level, Log::Level::Default);

  // A camera that cannot be locked is left alone silently; the next tick tries again.
  cam->drift(uhd, MediaTime(1, 30));
  cam->lockable = false;
  exec->advanceBy(std::chrono::seconds(2));
  EXPECT_EQ(watcher.reasserts().count(), 1);
  cam->lockable = true;
  exec->advanceBy(std::chrono::seconds(1));
  EXPECT_EQ(watcher.reasserts().count(), 2);
}
