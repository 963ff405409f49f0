#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/shape.h>

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "Platform/capture/Platform.h"
#include "Platform/linux/LinuxPlatform.h"
#include "Platform/linux/x11/X11Content.h"
#include "Platform/media/Clocks.h"
#include "Platform/linux/x11/X11TestSupport.h"

namespace trovix {
namespace {

using namespace x11test;

constexpr uint32_t kRed = 0xD02020, kGreen = 0x20B040, kBlue = 0x2040D0, kYellow = 0xE0D020, kGrey = 0x808080;

class X11Capture : public ::testing::Test {
 protected:
  void SetUp() override {
    TROVIX_NEEDS_X11();
    std::string why;
    service = makeX11ScreenCapture(std::make_shared<DeviceNotifications>(), &why);
    ASSERT_TRUE(service) << why;
  }

  // The window with this id once the window manager has placed it.
  ShareableWindow windowOf(uint32_t id) {
    ShareableWindow found;
    EXPECT_TRUE(eventually([&] {
      auto content = contentOf(*service);
      if (auto* w = findWindow(content, id)) found = *w;
      return found.windowID == id;
    })) << "window " << id << " never listed";
    return found;
  }

  ShareableDisplay mainDisplay() {
    auto content = contentOf(*service);
    EXPECT_FALSE(content.displays.empty());
    return content.displays.empty() ? ShareableDisplay{} : content.displays.front();
  }

  std::shared_ptr<Stream> startStream(const ContentFilter& filter, StreamConfiguration config, FrameLog& log) {
    auto stream = service->makeStream(filter, config);
    PlatformError error;
    EXPECT_TRUE(stream->addOutput(log.handler(), log.queue, &error)) << error.description;
    stream->setStoppedWithErrorHandler(log.stoppedHandler());
    auto failed = start(*stream);
    EXPECT_FALSE(failed) << failed->description;
    return stream;
  }

  static StreamConfiguration configFor(int w, int h, bool cursor = false, int fps = 30) {
    StreamConfiguration config;
    config.width = w;
    config.height = h;
    config.showsCursor = cursor;
    config.minimumFrameInterval = MediaTime(1, fps);
    return config;
  }

  std::shared_ptr<ScreenCaptureService> service;
};

TEST(X11Screens, MonitorsBecomeScreensInTheBottomUpSpaceWithTheirIDs) {
  std::vector<X11Monitor> monitors{{7, "LEFT", true, 0, 0, 960, 1080}, {9, "RIGHT", false, 960, 200, 960, 600}};
  auto screens = screensOf(monitors);
  ASSERT_EQ(screens.size(), 2u);
  EXPECT_EQ(screens[0].screenNumber, 7u);
  EXPECT_EQ(screens[0].frame, (Rect{0, 0, 960, 1080}));
  // 200 px down from the top of a 1080 px main screen, 600 tall: its bottom
  // edge is 280 px above the main screen's bottom.
  EXPECT_EQ(screens[1].frame, (Rect{960, 280, 960, 600}));
  EXPECT_EQ(screens[1].localizedName, "RIGHT");
  EXPECT_EQ(screens[1].backingScaleFactor, 1.0);
}

TEST(X11Screens, APrimaryMonitorAwayFromTheXScreensCornerIsTheOrigin) {
  // The primary monitor 300 px down and 960 px right on the X screen, a taller
  // one at the screen's corner.
  std::vector<X11Monitor> monitors{{7, "SHORT", true, 960, 300, 960, 780}, {9, "TALL", false, 0, 0, 960, 1080}};
  auto screens = screensOf(monitors);
  ASSERT_EQ(screens.size(), 2u);
  EXPECT_EQ(screens[0].frame, (Rect{0, 0, 960, 780}));
  EXPECT_EQ(screens[1].frame, (Rect{-960, 0, 960, 1080}));
}

TEST_F(X11Capture, ContentListsTheDisplayAndTheHelperWindowsFrontToBack) {
  HelperWindows helper({{"Trovix Test Red", kRed, 100, 120, 300, 200}, {"Trovix Test Blue", kBlue, 500, 140, 320, 240}});
  ASSERT_TRUE(helper.ready());
  ASSERT_TRUE(helper.command("raise 1"));
  auto red = windowOf(helper.id(0));
  auto blue = windowOf(helper.id(1));

  auto content = contentOf(*service);
  ASSERT_FALSE(content.displays.empty());
  EXPECT_EQ(content.displays.front().width, 1920);
  EXPECT_EQ(content.displays.front().height, 1080);
  EXPECT_EQ(red.title, "Trovix Test Red");
  EXPECT_EQ(blue.title, "Trovix Test Blue");
  EXPECT_EQ(red.frame.size(), (Size{300, 200}));
  EXPECT_EQ(blue.frame.size(), (Size{320, 240}));
  ASSERT_TRUE(red.owningApplication);
  EXPECT_EQ(red.owningApplication->processID, helper.pid());
  EXPECT_EQ(red.owningApplication->applicationName, "TrovixHelper");
  EXPECT_TRUE(red.isOnScreen);

  // Front to back: the raised window comes first.
  auto order = [&](uint32_t id) {
    return std::find_if(content.windows.begin(), content.windows.end(), [&](auto& w) { return w.windowID == id; }) -
           content.windows.begin();
  };
  EXPECT_LT(order(helper.id(1)), order(helper.id(0)));
  // The helper is an application of the list, and so is this process.
  auto hasApp = [&](int32_t pid) {
    return std::any_of(content.applications.begin(), content.applications.end(),
                       [&](auto& a) { return a.processID == pid; });
  };
  EXPECT_TRUE(hasApp(helper.pid()));
  EXPECT_TRUE(hasApp(int32_t(getpid())));

  auto screens = service->screens();
  ASSERT_FALSE(screens.empty());
  EXPECT_EQ(screens.front().screenNumber, content.displays.front().displayID);
}

TEST_F(X11Capture, DisplayStreamDeliversFramesOfTheSizeAndPixelsOnScreen) {
  HelperWindows helper({{"Trovix Test Green", kGreen, 200, 200, 400, 300}});
  ASSERT_TRUE(helper.ready());
  auto green = windowOf(helper.id(0));
  OwnWindows own;
  FrameLog log;
  const int64_t before = Clocks::hostNanos();
  auto stream = startStream(ContentFilter::displayExcluding(mainDisplay(), {}, {}), configFor(1920, 1080), log);
  const int cx = int(green.frame.x + green.frame.width / 2), cy = int(green.frame.y + green.frame.height / 2);
  auto picture = log.waitFor([&](const Picture& p) { return p.rgbAt(cx, cy) == kGreen; });
  ASSERT_TRUE(picture) << "no frame showed the green window";
  EXPECT_EQ(picture->width, 1920);
  EXPECT_EQ(picture->height, 1080);
  EXPECT_TRUE(picture->uniform(int(green.frame.x), int(green.frame.y), int(green.frame.width), int(green.frame.height),
                               kGreen));
  ASSERT_TRUE(log.waitForFrames(10));

  // A still screen: what the stream read is what the server shows.
  auto latest = log.latest();
  auto shown = own.rootImage(0, 0, 1920, 1080);
  ASSERT_EQ(shown.size(), latest->bgra.size());
  size_t differing = 0;
  for (size_t i = 0; i < shown.size(); i += 4)
    differing += shown[i] != latest->bgra[i] || shown[i + 1] != latest->bgra[i + 1] || shown[i + 2] != latest->bgra[i + 2];
  EXPECT_EQ(differing, 0u);
  EXPECT_TRUE(log.formatOK());
  stop(*stream);
  const int64_t after = Clocks::hostNanos();

  // Frames are stamped on the host clock, in order.
  auto times = log.times();
  ASSERT_GE(times.size(), 10u);
  EXPECT_GT(times.front(), before);
  EXPECT_LT(times.back(), after);
  EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
  EXPECT_TRUE(std::adjacent_find(times.begin(), times.end()) == times.end()) << "two frames with one time";
  if (::getenv("TROVIX_X11_DUMP")) latest->writePPM(std::string(::getenv("TROVIX_X11_DUMP")) + "/display.ppm");
}

TEST_F(X11Capture, StillScreenGivesIdleFramesUntilSomethingChanges) {
  HelperWindows helper({{"Trovix Test Still", kGrey, 300, 300, 200, 200}});
  ASSERT_TRUE(helper.ready());
  auto still = windowOf(helper.id(0));
  FrameLog log;
  auto config = configFor(int(still.frame.width), int(still.frame.height));
  config.sourceRect = still.frame;
  auto stream = startStream(ContentFilter::displayExcluding(mainDisplay(), {}, {}), config, log);
  ASSERT_TRUE(log.waitFor([&](const Picture& p) { return p.uniform(0, 0, p.width, p.height, kGrey); }));
  // Idle frames come while nothing changes...
  ASSERT_TRUE(eventually([&] {
    auto s = log.statuses();
    return std::count(s.begin(), s.end(), ScreenFrameStatus::Idle) >= 5;
  }));
  // ...and a change brings a complete frame with the new picture, stamped
  // with the time it was read: the change falls between the last frame
  // before it and the first one after it.
  OwnWindows own;
  const int64_t before = Clocks::hostNanos();
  ASSERT_TRUE(helper.command("color 0 E0D020"));
  ASSERT_TRUE(eventually([&] {
    auto px = own.rootImage(int(still.frame.x + 5), int(still.frame.y + 5), 1, 1);
    return px.size() == 4 && ((uint32_t(px[2]) << 16) | (uint32_t(px[1]) << 8) | px[0]) == kYellow;
  }));
  const int64_t shown = Clocks::hostNanos();
  auto changed = log.waitFor([&](const Picture& p) { return p.uniform(0, 0, p.width, p.height, kYellow); });
  ASSERT_TRUE(changed) << "the new colour never arrived";
  stop(*stream);
  auto times = log.times();
  auto corners = log.corners();
  ASSERT_EQ(corners.size(), times.size());
  size_t first = 0;
  while (first < corners.size() && corners[first] != kYellow) ++first;
  ASSERT_LT(first, corners.size());
  ASSERT_GT(first, 0u);
  EXPECT_GE(times[first], before) << "a frame showing the change is not older than the change";
  EXPECT_LT(times[first - 1], shown) << "the frame before it was read before the change was on screen";
}

TEST_F(X11Capture, APictureDroppedWhileTheOutputIsBehindIsReadAgain) {
  HelperWindows helper({{"Trovix Test Held", kGrey, 300, 300, 200, 200}});
  ASSERT_TRUE(helper.ready());
  auto still = windowOf(helper.id(0));
  FrameLog log;
  auto config = configFor(int(still.frame.width), int(still.frame.height));
  config.sourceRect = still.frame;
  config.queueDepth = 1;
  auto stream = startStream(ContentFilter::displayExcluding(mainDisplay(), {}, {}), config, log);
  ASSERT_TRUE(log.waitFor([&](const Picture& p) { return p.uniform(0, 0, p.width, p.height, kGrey); }));
  // Hold the output queue: the stream's one queued frame waits behind this
  // task and every picture read meanwhile is dropped.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  log.queue->async([released] { released.wait(); });
  // Let the stream fill its one place in the queue with a picture of the
  // still screen before anything changes.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  OwnWindows own;
  ASSERT_TRUE(helper.command("color 0 E0D020"));
  ASSERT_TRUE(eventually([&] {
    auto px = own.rootImage(int(still.frame.x + 5), int(still.frame.y + 5), 1, 1);
    return px.size() == 4 && ((uint32_t(px[2]) << 16) | (uint32_t(px[1]) << 8) | px[0]) == kYellow;
  }));
  // Ticks pass with the change on screen while the output is held, so the
  // server's and the compositor's repaints of it are over.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  release.set_value();
  // The screen stays still from now on; the change still reaches the output.
  EXPECT_TRUE(log.waitFor([&](const Picture& p) { return p.uniform(0, 0, p.width, p.height, kYellow); }))
      << "the picture dropped while the output was behind never arrived";
  stop(*stream);
}

struct AreaCase {
  const char* name;
  int outWidth, outHeight;  // 0: the area's own size
};

class X11AreaCapture : public X11Capture, public ::testing::WithParamInterface<AreaCase> {};

TEST_P(X11AreaCapture, AreaStreamGivesExactlyTheAreasPixels) {
  // Blue at the left of the area, red at the right: the area's edges are
  // where the colours change. Windows without a manager's frame, so that
  // they meet exactly.
  OwnWindows own;
  auto blueID = own.open("Trovix Area Blue", kBlue, 300, 400, 200, 160, true);
  auto redID = own.open("Trovix Area Red", kRed, 500, 400, 200, 160, true);
  auto blue = windowOf(blueID);
  auto red = windowOf(redID);
  ASSERT_EQ(blue.frame.y, red.frame.y) << "windows side by side";
  ASSERT_EQ(blue.frame.x + blue.frame.width, red.frame.x);
  auto display = mainDisplay();
  // 100 px of blue and 100 px of red, 80 rows.
  Rect area{blue.frame.x + 100 - display.frame.x, blue.frame.y + 40 - display.frame.y, 200, 80};
  const auto& c = GetParam();
  auto config = configFor(c.outWidth ? c.outWidth : 200, c.outHeight ? c.outHeight : 80);
  config.sourceRect = area;
  const int tolerance = config.width == 200 ? 0 : 3;
  FrameLog log;
  auto stream = startStream(ContentFilter::displayExcluding(display, {}, {}), config, log);
  auto picture = log.waitFor([&](const Picture& p) {
    return Picture::near(p.rgbAt(0, 0), kBlue, tolerance) && Picture::near(p.rgbAt(p.width - 1, p.height - 1), kRed, tolerance);
  });
  if (!picture) {
    auto last = log.latest();
    ASSERT_TRUE(last) << "no frame at all";
    ADD_FAILURE() << std::hex << "no frame with both windows; corners " << last->rgbAt(0, 0) << " "
                  << last->rgbAt(last->width - 1, last->height - 1);
    return;
  }
  if (::getenv("TROVIX_X11_DUMP"))
    picture->writePPM(std::string(::getenv("TROVIX_X11_DUMP")) + "/area-" + GetParam().name + ".ppm");
  ASSERT_EQ(picture->width, config.width);
  ASSERT_EQ(picture->height, config.height);
  const int half = config.width / 2;
  // Scaling blends one column at the seam; everything else is exact.
  const int seam = config.width == 200 ? 0 : 1;
  EXPECT_TRUE(picture->uniform(0, 0, half - seam, config.height, kBlue, tolerance));
  EXPECT_TRUE(picture->uniform(half + seam, 0, config.width - half - seam, config.height, kRed, tolerance));
  EXPECT_EQ(picture->translucentPixels(), 0u);
  stop(*stream);
}

INSTANTIATE_TEST_SUITE_P(Sizes, X11AreaCapture,
                         ::testing::Values(AreaCase{"native", 0, 0}, AreaCase{"halved", 100, 40},
                                           AreaCase{"doubled", 400, 160}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(X11Capture, WindowStreamOfAHalfCoveredWindowGivesItsOwnColour) {
  HelperWindows helper({{"Trovix Covered", kGreen, 600, 300, 300, 200}, {"Trovix Cover", kRed, 750, 300, 300, 200}});
  ASSERT_TRUE(helper.ready());
  ASSERT_TRUE(helper.command("raise 1"));
  auto covered = windowOf(helper.id(0));
  auto cover = windowOf(helper.id(1));
  ASSERT_LT(cover.frame.x, covered.frame.x + covered.frame.width) << "the red window overlaps the green one";
  FrameLog log;
  auto stream = startStream(ContentFilter::desktopIndependentWindow(covered), configFor(300, 200), log);
  auto picture = log.waitFor([&](const Picture& p) { return p.uniform(0, 0, p.width, p.height, kGreen); });
  EXPECT_TRUE(picture) << "the window's covered half did not show its own colour";
  stop(*stream);
}

TEST_F(X11Capture, OwnWindowsAreLeftOutExceptTheClickHighlight) {
  HelperWindows helper({{"Trovix Backdrop", kBlue, 100, 500, 700, 300}});
  ASSERT_TRUE(helper.ready());
  auto backdrop = windowOf(helper.id(0));
  OwnWindows own;
  auto mine = own.open("Trovix Own Window", kRed, 200, 550, 200, 150, false);
  auto highlight = own.open("Trovix Click Highlight", kYellow, 500, 560, 100, 100, true);
  auto mineFrame = windowOf(mine).frame;
  auto highlightWindow = windowOf(highlight);
  ASSERT_EQ(highlightWindow.owningApplication->processID, int32_t(getpid()));

  auto content = contentOf(*service);
  RunningApplication self;
  for (const auto& a : content.applications)
    if (a.processID == int32_t(getpid())) self = a;
  FrameLog log;
  auto stream = startStream(ContentFilter::displayExcluding(mainDisplay(), {self}, {highlightWindow}),
                            configFor(1920, 1080), log);
  // Where our own window is, the window behind it shows; the highlight stays.
  auto picture = log.waitFor([&](const Picture& p) {
    return p.rgbAt(int(mineFrame.x + 10), int(mineFrame.y + 10)) == kBlue;
  });
  ASSERT_TRUE(picture) << "our own window was not left out";
  EXPECT_TRUE(picture->uniform(int(mineFrame.x), int(mineFrame.y), int(mineFrame.width), int(mineFrame.height), kBlue));
  EXPECT_TRUE(picture->uniform(int(highlightWindow.frame.x), int(highlightWindow.frame.y), 100, 100, kYellow));
  EXPECT_EQ(picture->rgbAt(int(backdrop.frame.x + 5), int(backdrop.frame.y + 5)), kBlue);
  if (::getenv("TROVIX_X11_DUMP")) picture->writePPM(std::string(::getenv("TROVIX_X11_DUMP")) + "/excluding.ppm");
  stop(*stream);
}

// Where our own window is left out, a shaped window over it shows only inside
// its shape (its pixmap may hold anything outside).
TEST_F(X11Capture, AShapedWindowOverALeftOutWindowKeepsToItsShape) {
  HelperWindows helper({{"Trovix Backdrop", kBlue, 100, 500, 700, 300}});
  ASSERT_TRUE(helper.ready());
  windowOf(helper.id(0));
  OwnWindows own;
  auto mine = own.open("Trovix Own Window", kRed, 200, 550, 300, 150, false);
  auto mineFrame = windowOf(mine).frame;
  // The click highlight's way without a compositor: an overlay shaped to what
  // it shows, here its left 100 of 300 pixels.
  auto highlight = own.open("Trovix Click Highlight", kYellow, 150, 560, 300, 100, true);
  xcb_rectangle_t kept{0, 0, 100, 100};
  xcb_shape_rectangles(own.connection(), XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED, highlight,
                       0, 0, 1, &kept);
  free(xcb_get_input_focus_reply(own.connection(), xcb_get_input_focus(own.connection()), nullptr));
  auto highlightWindow = windowOf(highlight);

  auto content = contentOf(*service);
  RunningApplication self;
  for (const auto& a : content.applications)
    if (a.processID == int32_t(getpid())) self = a;
  FrameLog log;
  auto stream = startStream(ContentFilter::displayExcluding(mainDisplay(), {self}, {highlightWindow}),
                            configFor(1920, 1080), log);
  const int y = int(mineFrame.y) + 50;
  auto picture = log.waitFor([&](const Picture& p) { return p.rgbAt(int(mineFrame.x) + 250, y) == kBlue; });
  ASSERT_TRUE(picture) << "our own window was not left out";
  EXPECT_EQ(picture->rgbAt(220, y), kYellow);              // inside the shape, over our window
  EXPECT_EQ(picture->rgbAt(int(mineFrame.x) + 80, y), kBlue);  // outside it, where our window was
  EXPECT_EQ(picture->rgbAt(350, y), kBlue);
  stop(*stream);
}

TEST_F(X11Capture, CursorIsDrawnWhenAskedAndAbsentWhenNot) {
  HelperWindows helper({{"Trovix Cursor Ground", kGrey, 900, 600, 300, 200}});
  ASSERT_TRUE(helper.ready());
  auto ground = windowOf(helper.id(0));
  OwnWindows own;
  own.warpPointer(int(ground.frame.x + 150), int(ground.frame.y + 100));
  auto area = ground.frame;
  auto display = mainDisplay();
  area.x -= display.frame.x;
  area.y -= display.frame.y;
  for (bool cursor : {true, false}) {
    SCOPED_TRACE(cursor ? "with cursor" : "without cursor");
    auto config = configFor(300, 200, cursor);
    config.sourceRect = area;
    FrameLog log;
    auto stream = startStream(ContentFilter::displayExcluding(display, {}, {}), config, log);
    // The corners are far from the pointer: the window shows there.
    auto picture = log.waitFor([&](const Picture& p) { return p.rgbAt(0, 0) == kGrey && p.rgbAt(299, 199) == kGrey; });
    // Stopped before anything may end the test: the log must outlive the frames.
    stop(*stream);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->uniform(140, 90, 30, 30, kGrey), !cursor) << "cursor pixels near the pointer";
    if (cursor && ::getenv("TROVIX_X11_DUMP"))
      picture->writePPM(std::string(::getenv("TROVIX_X11_DUMP")) + "/cursor.ppm");
  }
}

TEST_F(X11Capture, ClosingTheCapturedWindowStopsTheStreamWithAnError) {
  HelperWindows helper({{"Trovix Closing", kGreen, 300, 700, 200, 120}});
  ASSERT_TRUE(helper.ready());
  auto window = windowOf(helper.id(0));
  FrameLog log;
  auto stream = startStream(ContentFilter::desktopIndependentWindow(window), configFor(200, 120), log);
  ASSERT_TRUE(log.waitFor([&](const Picture& p) { return p.rgbAt(10, 10) == kGreen; }));
  ASSERT_TRUE(helper.command("close 0"));
  auto error = log.waitForStop();
  ASSERT_TRUE(error) << "the stream went on without its window";
  EXPECT_NE(error->description.find("closed"), std::string::npos) << error->description;
  stop(*stream);
}

TEST_F(X11Capture, RemovingTheMonitorStopsTheStreamWithAnError) {
  if (std::system("command -v xrandr >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs xrandr (x11-xserver-utils)";
  auto hub = std::make_shared<DeviceNotifications>();
  std::string why;
  service = makeX11ScreenCapture(hub, &why);
  ASSERT_TRUE(service) << why;
  std::atomic<int> changes{0};
  hub->observe(DeviceNotification::Kind::ScreenParametersChanged, [&](const DeviceNotification&) { ++changes; });
  auto announced = [&](int atLeast) {
    return eventually([&] {
      QCoreApplication::processEvents();
      return changes.load() >= atLeast;
    });
  };
  ASSERT_EQ(std::system("xrandr --setmonitor TROVIXLEFT 960/254x1080/286+0+0 none >/dev/null 2>&1"), 0);
  struct Cleanup {
    ~Cleanup() { (void)!std::system("xrandr --delmonitor TROVIXLEFT >/dev/null 2>&1"); }
  } cleanup;
  std::optional<ShareableDisplay> left;
  ASSERT_TRUE(eventually([&] {
    for (const auto& d : contentOf(*service).displays)
      if (d.width == 960 && d.frame.x == 0) left = d;
    return left.has_value();
  }));
  FrameLog log;
  auto stream = startStream(ContentFilter::displayExcluding(*left, {}, {}), configFor(960, 1080), log);
  ASSERT_TRUE(log.waitForFrames(1));
  EXPECT_TRUE(announced(1)) << "a new monitor changes the screen parameters";
  const int before = changes.load();
  ASSERT_EQ(std::system("xrandr --delmonitor TROVIXLEFT >/dev/null 2>&1"), 0);
  auto error = log.waitForStop();
  ASSERT_TRUE(error) << "the stream went on without its monitor";
  EXPECT_NE(error->description.find("display"), std::string::npos) << error->description;
  EXPECT_TRUE(announced(before + 1)) << "so does a removed one";
  stop(*stream);
}

TEST_F(X11Capture, LosingTheXServerStopsTheStreamWithAnError) {
  // A server of this test's own, stopped by its PID under the stream.
  if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs Xvfb";
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t xvfb = fork();
  if (xvfb == 0) {
    dup2(fds[1], 3);
    execlp("Xvfb", "Xvfb", "-screen", "0", "640x480x24", "-nolisten", "tcp", "-displayfd", "3", (char*)nullptr);
    _exit(127);
  }
  close(fds[1]);
  char number[16] = {};
  ssize_t n = read(fds[0], number, sizeof number - 1);
  close(fds[0]);
  struct Reap {
    pid_t pid;
    ~Reap() {
      kill(pid, SIGKILL);
      int status;
      waitpid(pid, &status, 0);
    }
  } reap{xvfb};
  ASSERT_GT(n, 0) << "the private Xvfb did not start";
  std::string display = ":" + std::string(number, size_t(n));
  while (!display.empty() && display.back() == '\n') display.pop_back();

  const char* old = std::getenv("DISPLAY");
  std::string saved = old ? old : "";
  setenv("DISPLAY", display.c_str(), 1);
  std::string why;
  auto privateService = makeX11ScreenCapture(std::make_shared<DeviceNotifications>(), &why);
  setenv("DISPLAY", saved.c_str(), 1);
  ASSERT_TRUE(privateService) << why;
  auto content = contentOf(*privateService);
  ASSERT_FALSE(content.displays.empty());
  EXPECT_EQ(content.displays.front().width, 640);

  auto stream = privateService->makeStream(ContentFilter::displayExcluding(content.displays.front(), {}, {}),
                                           configFor(640, 480));
  FrameLog log;
  PlatformError error;
  ASSERT_TRUE(stream->addOutput(log.handler(), log.queue, &error));
  stream->setStoppedWithErrorHandler(log.stoppedHandler());
  ASSERT_FALSE(start(*stream));
  ASSERT_TRUE(log.waitForFrames(1));
  kill(xvfb, SIGTERM);
  auto lost = log.waitForStop();
  ASSERT_TRUE(lost) << "the stream went on without its server";
  EXPECT_NE(lost->description.find("X server"), std::string::npos) << lost->description;
  stop(*stream);
}

TEST_F(X11Capture, OnlyBGRAFramesAreOffered) {
  StreamConfiguration config = configFor(320, 200);
  config.pixelFormat = PixelFormat::NV12;
  auto stream = service->makeStream(ContentFilter::displayExcluding(mainDisplay(), {}, {}), config);
  auto error = start(*stream);
  ASSERT_TRUE(error);
  EXPECT_NE(error->description.find("BGRA"), std::string::npos) << error->description;
}

TEST_F(X11Capture, StreamOfAMissingWindowFailsToStart) {
  ShareableWindow ghost;
  ghost.windowID = 0x7ffffff;
  auto stream = service->makeStream(ContentFilter::desktopIndependentWindow(ghost), configFor(100, 100));
  auto error = start(*stream);
  ASSERT_TRUE(error);
  EXPECT_FALSE(error->description.empty());
}

TEST(X11Platform, AReachableDisplayMakesLinuxTheDefaultBackend) {
  TROVIX_NEEDS_X11();
  const char* v = std::getenv("TROVIX_PLATFORM");
  std::string old = v ? v : "";
  unsetenv("TROVIX_PLATFORM");
  EXPECT_TRUE(LinuxPlatform::displayReachable());
  Platform::install(nullptr);
  EXPECT_EQ(Platform::name(), "linux");
  auto content = contentOf(Platform::screen());
  ASSERT_FALSE(content.displays.empty());
  EXPECT_EQ(content.displays.front().width, 1920) << "the X screen, not the simulated display";
  Platform::install(nullptr);
  if (v) setenv("TROVIX_PLATFORM", old.c_str(), 1);
}

}  // namespace
}  // namespace trovix
