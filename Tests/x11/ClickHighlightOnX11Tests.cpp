// Click highlighting on a real X server: a click made with xdotool reaches the
// XInput2 monitor, and its ring shows at the pointer on the screen and in a
// screen capture that leaves this program's other windows out. Under a
// compositor (as scripts/test runs it) the ring is blended; without one the
// window is shaped to the ring.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>
#include <cmath>
#include <unistd.h>

#include "Platform/capture/Platform.h"
#include "Platform/linux/LinuxPlatform.h"
#include "Platform/linux/x11/X11TestSupport.h"
#include "Platform/media/Clocks.h"
#include "Platform/system/Defaults.h"
#include "ScreenRecorder/core/capture_area/CaptureAreaControl.h"
#include "ScreenRecorder/core/manager/RecorderTestSupport.h"
#include "ScreenRecorder/overlays/ClickRipple.h"
#include "ScreenRecorder/overlays/OverlayWindow.h"
#include "support/ChildProcess.h"
#include "x11/RecorderOnX11.h"

namespace trovix::testing {
namespace {

using namespace x11test;

constexpr uint32_t kBackdrop = 0x2040D0;  // the other application's window
constexpr uint32_t kOwnGreen = 0x20B040;  // a window of this program

// The real clocks, except that the media clock (the rings' time) can be held
// still, so that a ring stays at one moment of its course while the test
// looks at it, however slow the machine.
class HeldMediaClock : public TimeSource {
 public:
  int64_t hostNanos() override { return real_.hostNanos(); }
  double absoluteSeconds() override { return real_.absoluteSeconds(); }
  double mediaSeconds() override {
    std::lock_guard lock(mutex_);
    return held_ ? *held_ : real_.mediaSeconds();
  }
  std::chrono::system_clock::time_point wallNow() override { return real_.wallNow(); }
  void sleepFor(std::chrono::nanoseconds d) override { real_.sleepFor(d); }
  void hold(double seconds) {
    std::lock_guard lock(mutex_);
    held_ = seconds;
  }

 private:
  RealTimeSource real_;
  std::mutex mutex_;
  std::optional<double> held_;
};

std::string hex(uint32_t rgb) { return QString::number(rgb, 16).rightJustified(6, '0').toStdString(); }

// A ring of `colour` centred on (cx, cy) in the picture: the points of its
// stroke are mostly the ring's colour (at the ring's opacity under a
// compositor; without one the window is shaped to the ring, drawn opaque), its
// middle and the space between are the backdrop's.
template <class RgbAt>
::testing::AssertionResult ringIn(RgbAt rgbAt, int cx, int cy, const ClickRipple::Ring& ring, uint32_t colour,
                                  uint32_t backdrop) {
  int onRing = 0;
  const int angles = 16;
  for (int i = 0; i < angles; ++i) {
    const double a = 2 * M_PI * i / angles;
    const int x = int(std::lround(cx + ring.radius * std::cos(a)));
    const int y = int(std::lround(cy + ring.radius * std::sin(a)));
    // The ring at its opacity over the backdrop, within a margin for
    // antialiasing.
    const uint32_t px = rgbAt(x, y);
    const int red = int((px >> 16) & 0xff), blue = int(px & 0xff);
    const double opacity = OverlayWindow::compositingActive() ? ring.opacity : 1.0;
    const int expectedRed = int(opacity * ((colour >> 16) & 0xff) + (1 - opacity) * ((backdrop >> 16) & 0xff));
    if (std::abs(red - expectedRed) < 60 && blue < int(backdrop & 0xff)) ++onRing;
  }
  if (onRing < angles * 3 / 4)
    return ::testing::AssertionFailure() << "only " << onRing << " of " << angles << " points of the ring";
  if (!Picture::near(rgbAt(cx, cy), backdrop, 8))
    return ::testing::AssertionFailure() << "the middle is " << hex(rgbAt(cx, cy));
  const int between = int(ring.radius / 2);
  if (!Picture::near(rgbAt(cx + between, cy), backdrop, 8))
    return ::testing::AssertionFailure() << "inside the ring is " << hex(rgbAt(cx + between, cy));
  return ::testing::AssertionSuccess();
}

class ClickHighlightOnX11 : public RecorderOnX11 {
 protected:
  void SetUp() override {
    previousClock_ = Clocks::install(clock_);
    RecorderOnX11::SetUp();
  }
  void TearDown() override {
    RecorderOnX11::TearDown();
    Clocks::install(previousClock_);
  }

  ClickHighlightWindow* window() const { return control_->clickHighlight().clickHighlightWindow(); }

  std::shared_ptr<HeldMediaClock> clock_ = std::make_shared<HeldMediaClock>();
  std::shared_ptr<TimeSource> previousClock_;
};

TEST_F(ClickHighlightOnX11, AClickShowsARingAtThePointerOnScreenAndInTheCapture) {
  HelperWindows helper({{"Trovix Click Target", kBackdrop, 200, 150, 1000, 700}});
  ASSERT_TRUE(helper.ready());
  OwnWindows screen;
  ASSERT_TRUE(eventually([&] {
    auto px = screen.rootImage(700, 500, 1, 1);
    return px.size() == 4 && ((uint32_t(px[2]) << 16) | (uint32_t(px[1]) << 8) | px[0]) == kBackdrop;
  })) << "the other application's window never showed";
  // A window of our own beside the click, which the capture leaves out.
  QWidget own;
  own.setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
  own.setStyleSheet("background: #20B040");
  own.setGeometry(710, 300, 200, 400);
  own.show();
  ASSERT_TRUE(pumpUntil([&] { return own.isVisible() && own.windowHandle()->isExposed(); }));

  auto& r = makeRecorder();
  r.setClickRippleColor(Color(QStringLiteral("ff2020")));
  r.setShowMouseClicks(true);
  ASSERT_TRUE(pumpUntil([&] { return window() != nullptr; })) << "no click-highlight window";
  EXPECT_TRUE(window()->isVisible());
  EXPECT_EQ(window()->geometry(), QGuiApplication::primaryScreen()->geometry());
  EXPECT_EQ(r.lastError(), std::nullopt);  // X11 needs no permission
  ASSERT_TRUE(control_->clickHighlight().hasClickMonitor()) << "no XInput2 monitor";

  // The capture of the display as a take starts it: this program's windows
  // left out, the click-highlight window kept, found by its window number.
  const uint32_t number = *control_->showClickHighlightWindow(r, OverlayWindow::screenForDisplay(
                                                                     r.effectiveDisplay()->id)->frame);
  auto content = contentOf(Platform::screen(), {false, true});
  const ShareableWindow* highlight = findWindow(content, number);
  ASSERT_TRUE(highlight) << "the click-highlight window is not among the on-screen windows";
  RunningApplication self;
  for (const auto& a : content.applications)
    if (a.processID == int32_t(getpid())) self = a;
  ASSERT_EQ(self.processID, int32_t(getpid()));
  FrameLog frames;
  StreamConfiguration config;
  config.width = 1920;
  config.height = 1080;
  config.minimumFrameInterval = MediaTime(1, 30);
  config.showsCursor = false;  // the middle of the ring stays clear
  auto stream = Platform::screen().makeStream(
      ContentFilter::displayExcluding(content.displays.front(), {self}, {*highlight}), config);
  PlatformError error;
  ASSERT_TRUE(stream->addOutput(frames.handler(), frames.queue, &error)) << error.description;
  ASSERT_FALSE(start(*stream));

  // The rings stay 0.1 s into their course while the test looks.
  const double clickTime = Clocks::mediaTime();
  clock_->hold(clickTime);
  const QPoint click(700, 500);  // on the other application, 10 pt left of ours
  clickAt(click);
  ASSERT_TRUE(pumpUntil([&] { return window()->rippleView->ringCount() == 1; })) << "the click drew no ring";
  EXPECT_EQ(window()->rippleView->rings()[0].centre, QPointF(click - window()->geometry().topLeft()));
  clock_->hold(clickTime + 0.1);
  const auto ring = ClickRipple::ringAt(QPointF(click), 0.1);
  ASSERT_GT(ring.radius, 10.0);  // the ring reaches over our window

  // On the screen.
  const QRect around(click.x() - 40, click.y() - 40, 81, 81);
  auto shot = [&] {
    Picture p;
    p.width = around.width();
    p.height = around.height();
    p.bgra = screen.rootImage(around.x(), around.y(), around.width(), around.height());
    return p;
  };
  auto onScreen = [&](const Picture& p) {
    return [&p, &around](int x, int y) { return p.rgbAt(x - around.x(), y - around.y()); };
  };
  Picture seen;
  const bool ringShown = pumpUntil([&] {
    seen = shot();
    return seen.bgra.size() == size_t(around.width() * around.height() * 4) &&
           bool(ringIn(onScreen(seen), click.x(), click.y(), ring, 0xff2020, kBackdrop));
  });
  const QString dump = qEnvironmentVariable("TROVIX_X11_DUMP");
  if (!dump.isEmpty()) runTool("import", {"-window", "root", dump + "/click-ring-screen.png"});
  ASSERT_TRUE(ringShown) << ringIn(onScreen(seen), click.x(), click.y(), ring, 0xff2020, kBackdrop).message();
  // Where the ring crosses our window, it is drawn over it.
  const int rightEdge = click.x() + int(std::lround(ring.radius));
  EXPECT_NE(onScreen(seen)(rightEdge, click.y()), kOwnGreen);
  EXPECT_TRUE(Picture::near(onScreen(seen)(click.x() + 38, click.y()), kOwnGreen, 8));

  // In the capture: the same ring; our window is left out (the backdrop shows
  // there) but the ring stays over where it was.
  auto captured = frames.waitFor([&](const Picture& p) {
    return bool(ringIn([&p](int x, int y) { return p.rgbAt(x, y); }, click.x(), click.y(), ring, 0xff2020, kBackdrop)) &&
           Picture::near(p.rgbAt(click.x() + 38, click.y()), kBackdrop, 8);
  });
  if (!captured && !dump.isEmpty())
    if (auto last = frames.latest()) last->writePPM((dump + "/click-ring-last-frame.ppm").toStdString());
  ASSERT_TRUE(captured) << "no captured frame shows the ring over the left-out window";
  EXPECT_TRUE(captured->uniform(760, 320, 150, 100, kBackdrop, 8));  // our window is not in the picture
  if (!dump.isEmpty()) captured->writePPM((dump + "/click-ring-capture.ppm").toStdString());
  stop(*stream);
}

TEST_F(ClickHighlightOnX11, ClicksOnOurOwnWindowsDrawNothingAndRightClicksDrawRings) {
  HelperWindows helper({{"Trovix Click Target", kBackdrop, 200, 150, 1000, 700}});
  ASSERT_TRUE(helper.ready());
  QWidget own;
  own.setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
  own.setGeometry(720, 300, 200, 400);
  own.show();
  ASSERT_TRUE(pumpUntil([&] { return own.isVisible() && own.windowHandle()->isExposed(); }));
  auto& r = makeRecorder();
  r.setShowMouseClicks(true);
  ASSERT_TRUE(pumpUntil([&] { return window() != nullptr; }));
  clock_->hold(Clocks::mediaTime());  // no ring goes away meanwhile

  // Clicks reach the monitor in order: the click on our window is followed by
  // a right click elsewhere, and only that one draws a ring.
  clickAt(QPoint(800, 400));
  clickAt(QPoint(400, 300), 3);
  ASSERT_TRUE(pumpUntil([&] { return window()->rippleView->ringCount() >= 1; })) << "the right click drew no ring";
  // The first click was handled before the second: had it drawn, there would
  // be two rings now.
  ASSERT_EQ(window()->rippleView->ringCount(), 1u);
  EXPECT_EQ(window()->rippleView->rings()[0].centre, QPointF(QPoint(400, 300) - window()->geometry().topLeft()));

  // Off: the window and the monitor go.
  r.setShowMouseClicks(false);
  EXPECT_EQ(window(), nullptr);
  EXPECT_FALSE(control_->clickHighlight().hasClickMonitor());
}

}  // namespace
}  // namespace trovix::testing
