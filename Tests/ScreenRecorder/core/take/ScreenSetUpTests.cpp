// The screen half of a take start, case by case: what is captured (filter),
// at what size, from which part of the display (source rectangle), what is
// remembered of a captured window, and the size of the movie that comes out,
// read back from the file.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>

#include "Platform/probe/MediaProbe.h"
#include "ScreenRecorder/core/take/SessionControl.h"
#include "TakeTestSupport.h"

namespace trovix::testing {
namespace {

// The simulated screen capture, keeping every stream it made.
class StreamKeepingCapture : public ScreenCaptureService {
 public:
  explicit StreamKeepingCapture(std::shared_ptr<ScreenCaptureService> inner) : inner_(std::move(inner)) {}
  void currentContent(ShareableContentQuery q, std::function<void(ContentResult)> done) override {
    inner_->currentContent(q, std::move(done));
  }
  std::vector<Screen> screens() override { return inner_->screens(); }
  std::shared_ptr<Stream> makeStream(const ContentFilter& f, const StreamConfiguration& c) override {
    auto s = inner_->makeStream(f, c);
    streams.push_back(s);
    return s;
  }
  std::vector<std::shared_ptr<Stream>> streams;

 private:
  std::shared_ptr<ScreenCaptureService> inner_;
};

constexpr uint32_t kMain = 1;   // 960 x 540 points at 2 pixels per point
constexpr uint32_t kSide = 2;   // 641 x 361 points at 1 pixel per point, right of the main one
constexpr uint32_t kNotes = 102;       // 900 x 600 points on the main display
constexpr uint32_t kFractional = 201;  // 333.3 x 201.7 points
constexpr uint32_t kOnSide = 202;      // on the side display
constexpr uint32_t kSliver = 203;      // 0.6 x 0.4 points
constexpr uint32_t kHuge = 204;        // 2560 x 1440 points: 5120 x 2880 pixels at scale 2

SimCatalogue setUpCatalogue() {
  auto c = SimCatalogue::standard();
  c.cameras.clear();
  c.displays[0].displayID = kMain;
  c.displays[0].widthPoints = 960;
  c.displays[0].heightPoints = 540;
  c.displays[0].scale = 2.0;
  SimDisplaySpec side;
  side.displayID = kSide;
  side.widthPoints = 641;
  side.heightPoints = 361;
  side.originX = 960;
  side.scale = 1.0;
  side.name = "Side Display";
  c.displays.push_back(side);
  const int32_t editor = 100;
  c.windows.push_back({kFractional, {40, 30, 333.3, 201.7}, editor, "fractional", true});
  c.windows.push_back({kOnSide, {1000, 100, 400, 300}, editor, "on the side", true});
  c.windows.push_back({kSliver, {5, 5, 0.6, 0.4}, editor, "sliver", true});
  c.windows.push_back({kHuge, {0, 0, 2560, 1440}, editor, "huge", true});
  return c;
}

struct SetUpCase {
  const char* name = "";
  CaptureModeChoice mode = CaptureModeChoice::fullScreen;
  std::optional<uint32_t> display;  // chosen display; none: the first
  std::optional<uint32_t> window;
  std::optional<CaptureRegion> region;
  AspectPreset aspect = AspectPreset::freeform;
  // Expected:
  int width = 0, height = 0;            // stream configuration and writer settings
  int movieWidth = 0, movieHeight = 0;  // read back from the file
  std::optional<Rect> sourceRect;    // points, top-left origin
  std::optional<uint32_t> capturedWindow;   // window filter on this window; none: a display filter
  uint32_t capturedDisplay = kMain;         // display filter on this display
  std::optional<Size> recordingWindowSize;  // window capture only
};

void PrintTo(const SetUpCase& c, std::ostream* os) { *os << c.name; }

class ScreenSetUp : public AudioRecorderTest, public ::testing::WithParamInterface<SetUpCase> {
 protected:
  ScreenRecorderManager& makeSetUpRecorder() {
    auto& sim = useCatalogue(setUpCatalogue());
    auto backends = std::make_shared<PlatformBackends>(*sim.backends());
    screen_ = std::make_shared<StreamKeepingCapture>(backends->screen);
    backends->screen = screen_;
    Platform::install(backends);
    auto& r = makeRecorder();
    settle();
    r.setScreenFrameRate(30);
    settle();
    return r;
  }

  // Stops capture, detaches the sinks, ends the pacer and finishes every
  // writer of the take.
  void finishTake() {
    auto& r = *recorder_;
    auto& take = r.take();
    ASSERT_TRUE(take.stream && take.videoWriter);
    bool stopped = false;
    take.stream->stopCapture([&](std::optional<PlatformError>) { stopped = true; });
    ASSERT_TRUE(vt_->runUntil([&] { return stopped; }));
    bool detached = false;
    [](ScreenRecorderManager& rr, bool& done) -> QCoro::Task<> {
      co_await SessionControl::detachSinks(rr);
      done = true;
    }(r, detached);
    ASSERT_TRUE(vt_->runUntil([&] { return detached; }));
    r.screenBeat()->finish(Clocks::hostTime());
    std::vector<std::shared_ptr<AssetWriter>> writers = {take.videoWriter};
    if (take.micTrack) writers.push_back(take.micTrack->writer);
    if (take.dawTrack) writers.push_back(take.dawTrack->writer);
    for (const auto& g : take.extraInputGroups)
      for (const auto& t : g->tracks) writers.push_back(t->writer);
    for (const auto& w : writers) {
      std::atomic<bool> done{false};
      w->finishWriting([&] { done = true; });
      ASSERT_TRUE(waitForReal([&] { return done.load(); }));
      EXPECT_EQ(w->status(), AssetWriter::Status::Completed) << w->outputURL().toStdString();
    }
  }

  std::shared_ptr<StreamKeepingCapture> screen_;
};

TEST_P(ScreenSetUp, CapturesWhatWasChosenAtTheRightSize) {
  const SetUpCase& c = GetParam();
  auto& r = makeSetUpRecorder();
  r.setSelectedDisplayID(c.display);
  r.setScreenCaptureMode(c.mode);
  r.setSelectedWindowID(c.window);
  r.setCaptureRegion(c.region);
  r.setAspectPreset(c.aspect);
  settle();
  const QString folder = home_.filePath("takes");
  QDir().mkpath(folder);
  const QString movie = folder + "/take_video.mov";
  r.startRecording(movie);
  settle();
  ASSERT_TRUE(r.isRecording()) << (r.lastError() ? r.lastError()->toStdString() : "no error");
  ASSERT_EQ(screen_->streams.size(), 1u);

  const auto& config = screen_->streams[0]->configuration();
  EXPECT_EQ(config.width, c.width);
  EXPECT_EQ(config.height, c.height);
  EXPECT_EQ(config.sourceRect.has_value(), c.sourceRect.has_value());
  if (config.sourceRect && c.sourceRect) {
    EXPECT_DOUBLE_EQ(config.sourceRect->x, c.sourceRect->x);
    EXPECT_DOUBLE_EQ(config.sourceRect->y, c.sourceRect->y);
    EXPECT_DOUBLE_EQ(config.sourceRect->width, c.sourceRect->width);
    EXPECT_DOUBLE_EQ(config.sourceRect->height, c.sourceRect->height);
  }
  const auto& filter = screen_->streams[0]->filter();
  if (c.capturedWindow) {
    EXPECT_EQ(filter.kind, ContentFilter::Kind::DesktopIndependentWindow);
    ASSERT_TRUE(filter.window);
    EXPECT_EQ(filter.window->windowID, *c.capturedWindow);
    EXPECT_TRUE(filter.excludedApplications.empty());
  } else {
    EXPECT_EQ(filter.kind, ContentFilter::Kind::Display);
    ASSERT_TRUE(filter.display);
    EXPECT_EQ(filter.display->displayID, c.capturedDisplay);
    ASSERT_EQ(filter.excludedApplications.size(), 1u);  // the program itself
    EXPECT_EQ(filter.excludedApplications[0].processID, int32_t(QCoreApplication::applicationPid()));
  }
  EXPECT_EQ(r.take().wasWindowCapture, c.recordingWindowSize.has_value());
  EXPECT_EQ(r.take().recordingWindowSize.has_value(), c.recordingWindowSize.has_value());
  if (r.take().recordingWindowSize && c.recordingWindowSize) {
    EXPECT_DOUBLE_EQ(r.take().recordingWindowSize->width, c.recordingWindowSize->width);
    EXPECT_DOUBLE_EQ(r.take().recordingWindowSize->height, c.recordingWindowSize->height);
  }
  const auto& settings = *r.take().videoInput->videoSettings();
  EXPECT_EQ(settings.width, c.width);
  EXPECT_EQ(settings.height, c.height);

  runFor(0.5);
  finishTake();
  auto probed = MediaProbe::probe(movie);
  ASSERT_TRUE(probed) << "the movie does not read back";
  ASSERT_EQ(probed->videoTracks.size(), 1u);
  EXPECT_EQ(probed->videoTracks[0].naturalWidth, c.movieWidth);
  EXPECT_EQ(probed->videoTracks[0].naturalHeight, c.movieHeight);
}

// The three kinds of case: a whole display, a window, a region.
SetUpCase wholeDisplay(const char* name, std::optional<uint32_t> chosen, uint32_t captured, int w, int h, int movieW,
                       int movieH) {
  SetUpCase c;
  c.name = name;
  c.mode = CaptureModeChoice::fullScreen;
  c.display = chosen;
  c.capturedDisplay = captured;
  c.width = w;
  c.height = h;
  c.movieWidth = movieW;
  c.movieHeight = movieH;
  return c;
}

SetUpCase window(const char* name, std::optional<uint32_t> chosen, uint32_t window, Size points, int w, int h) {
  SetUpCase c;
  c.name = name;
  c.mode = CaptureModeChoice::window;
  c.display = chosen;
  c.window = window;
  c.capturedWindow = window;
  c.recordingWindowSize = points;
  c.width = c.movieWidth = w;
  c.height = c.movieHeight = h;
  return c;
}

SetUpCase region(const char* name, std::optional<uint32_t> chosen, CaptureRegion area, AspectPreset aspect,
                 std::optional<Rect> sourceRect, uint32_t captured, int w, int h) {
  SetUpCase c;
  c.name = name;
  c.mode = CaptureModeChoice::region;
  c.display = chosen;
  c.region = area;
  c.aspect = aspect;
  c.sourceRect = sourceRect;
  c.capturedDisplay = captured;
  c.width = c.movieWidth = w;
  c.height = c.movieHeight = h;
  return c;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScreenSetUp,
    ::testing::Values(
        wholeDisplay("WholeMainDisplay", std::nullopt, kMain, 1920, 1080, 1920, 1080),
        // Not made even by the set-up; the encoder rounds the odd size up.
        wholeDisplay("WholeOddSideDisplay", kSide, kSide, 641, 361, 642, 362),
        window("Window", std::nullopt, kNotes, {900, 600}, 1800, 1200),
        window("WindowOfFractionalSizeRoundsDownToEven", std::nullopt, kFractional, {333.3, 201.7}, 666, 402),
        // The chosen display's scale counts, also for a window on another one.
        window("WindowOnAnotherDisplayTakesTheChosenDisplaysScale", kMain, kOnSide, {400, 300}, 800, 600),
        window("WindowOfLessThanAPixelIsTwoByTwo", std::nullopt, kSliver, {0.6, 0.4}, 2, 2),
        window("HugeWindowIsCappedAt4096By2304", std::nullopt, kHuge, {2560, 1440}, 4096, 2304),
        region("FreeformRegion", std::nullopt, {kMain, QRectF(100.25, 50.5, 333.3, 201.7)}, AspectPreset::freeform,
               Rect{100.25, 50.5, 333, 201}, kMain, 666, 402),
        region("WidescreenRegionTakesWholeUnits", std::nullopt, {kMain, QRectF(10, 20, 500, 400)},
               AspectPreset::widescreen, Rect{10, 20, 496, 279}, kMain, 992, 558),
        region("SquareRegionOnTheSideDisplayAtItsScale", kSide, {kSide, QRectF(3, 4, 101, 99)}, AspectPreset::square,
               Rect{3, 4, 98, 98}, kSide, 98, 98),
        // A region on a display other than the chosen one records that display whole.
        region("RegionOnAnotherDisplayRecordsTheChosenOneWhole", kMain, {kSide, QRectF(3, 4, 101, 99)},
               AspectPreset::freeform, std::nullopt, kMain, 1920, 1080)),
    [](const ::testing::TestParamInfo<SetUpCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace trovix::testing
