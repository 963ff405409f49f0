// The tray icon on a real X server with a tray host: the test starts trayer
// itself (and stops it by its process id), then reads the icon's pixels from
// the screen while idle and while recording, and opens the panel with a real
// click. Without a display, or without trayer, every test skips. Screenshots
// are kept under the build tree.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QScreen>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTest>

#include "ScreenRecorder/core/manager/RecorderTestSupport.h"
#include "ScreenRecorder/menu_bar/MenuBarItem.h"
#include "ScreenRecorder/menu_bar/MenuBarPanel.h"
#include "ScreenRecorder/shell/UpdateNotice.h"
#include "support/ChildProcess.h"

namespace trovix::testing {
namespace {

bool onX11() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

// Waits with Qt's events running; the limit only guards against a hang on a
// loaded machine.
bool waitUntil(const std::function<bool()>& done, int limitMs = 30000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > limitMs) return done();
    QTest::qWait(20);
  }
  return true;
}

struct IconPixels {
  int red = 0;   // the recording disk
  int grey = 0;  // the idle ring and dot
  int total = 0;
};

IconPixels classify(const QImage& image) {
  IconPixels px;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      ++px.total;
      if (c.red() > 180 && c.green() < 90 && c.blue() < 90) ++px.red;
      if (c.red() > 140 && std::abs(c.red() - c.green()) < 24 && std::abs(c.blue() - c.red()) < 30 &&
          c.red() < 225)
        ++px.grey;
    }
  }
  return px;
}

class TrayIconOnX11 : public RecorderTest {
 protected:
  void SetUp() override {
    if (!onX11()) GTEST_SKIP() << "needs an X server: set DISPLAY (scripts/with-services starts Xvfb)";
    const QString trayer = QStandardPaths::findExecutable(QStringLiteral("trayer"));
    if (trayer.isEmpty()) GTEST_SKIP() << "needs the tray host trayer (scripts/setup installs it)";
    RecorderTest::SetUp();
    // A dark strip along the top right of the screen.
    ASSERT_TRUE(tray_.start(trayer, {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32",
                                      "--SetDockType", "true", "--SetPartialStrut", "true", "--transparent", "true",
                                      "--alpha", "0", "--tint", "0x202020", "--expand", "true"}))
        << "trayer did not start";
    ASSERT_TRUE(waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }))
        << "trayer did not take the tray selection";
  }

  void TearDown() override {
    item_.reset();
    // Stopped by its own process id; the other x11 tests see no tray again.
    tray_.stop(30000);
    if (onX11() && vt_) RecorderTest::TearDown();
  }

  // The icon as the X server shows it, written to the screenshot folder as
  // `name`.png together with the whole screen (`name`-screen.png).
  QImage shootIcon(const QString& name) {
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect g = item_->trayIcon()->geometry();
    QDir().mkpath(QStringLiteral(TROVIX_SCREENSHOT_DIR));
    const QString base = QStringLiteral(TROVIX_SCREENSHOT_DIR) + "/" + name;
    screen->grabWindow(0).save(base + "-screen.png");
    const QImage icon = screen->grabWindow(0, g.x(), g.y(), g.width(), g.height()).toImage();
    icon.save(base + ".png");
    return icon;
  }

  ChildProcess tray_;
  UpdateNotice update_;
  std::unique_ptr<MenuBarItem> item_;
};

TEST_F(TrayIconOnX11, IconShowsTheRecordingStateAndAClickOpensThePanelBesideIt) {
  auto& r = makeRecorder();
  settle();
  item_ = std::make_unique<MenuBarItem>(r, &update_, MenuBarPanel::Actions{});
  ASSERT_TRUE(item_->hasTrayIcon());
  // Embedded in the strip at the top right (the icon is placed in steps:
  // made, embedded, then moved into the strip).
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  ASSERT_TRUE(waitUntil([&] {
    const QRect g = item_->trayIcon()->geometry();
    return g.width() > 8 && g.top() < 40 && g.left() > screen.width() / 2;
  })) << "the tray never embedded the icon in its strip";

  // Idle: the grey ring, nothing red.
  IconPixels idle;
  ASSERT_TRUE(waitUntil([&] {
    idle = classify(shootIcon("tray-idle"));
    return idle.grey > idle.total / 10;
  })) << "grey " << idle.grey << " of " << idle.total;
  EXPECT_EQ(idle.red, 0);

  // Recording: the red disk.
  r.setIsRecording(true);
  IconPixels recording;
  ASSERT_TRUE(waitUntil([&] {
    recording = classify(shootIcon("tray-recording"));
    return recording.red > recording.total / 4;
  })) << "red " << recording.red << " of " << recording.total;

  // And back.
  r.setIsRecording(false);
  ASSERT_TRUE(waitUntil([&] { return classify(shootIcon("tray-idle-again")).red == 0; }));

  // A real click on the icon opens the panel right under it.
  const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
  if (xdotool.isEmpty()) GTEST_SKIP() << "xdotool is missing: the click is not tried";
  // Where the icon is now: the tray may still have moved it since it was
  // first seen. A click that lands while it moves is clicked again, as a
  // person would.
  bool opened = false;
  for (int attempt = 0; attempt < 3 && !opened; ++attempt) {
    const QPoint centre = item_->trayIcon()->geometry().center();
    ASSERT_EQ(
        runTool(xdotool, {"mousemove", QString::number(centre.x()), QString::number(centre.y()), "click", "1"}).exitCode,
        0);
    opened = waitUntil([&] { return item_->panel() && item_->panel()->isVisible(); }, 10000);
  }
  ASSERT_TRUE(opened) << "the clicks did not open the panel; the icon is at "
                      << item_->trayIcon()->geometry().x() << "," << item_->trayIcon()->geometry().y();
  MenuBarPanel* panel = item_->panel();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
  const QRect g = item_->trayIcon()->geometry();
  ASSERT_TRUE(waitUntil([&] { return panel->frameGeometry().top() > g.bottom(); }));
  EXPECT_LE(panel->frameGeometry().top(), g.bottom() + 40);
  EXPECT_LE(panel->frameGeometry().right(), QGuiApplication::primaryScreen()->geometry().right());
  EXPECT_GE(panel->frameGeometry().right(), g.left());
  EXPECT_EQ(panel->width(), MenuBarPanel::kWidth);
  // Its pixels reach the screen: the panel's background colour at its padding.
  QImage shot;
  const QPoint inside = panel->mapToGlobal(QPoint(4, 4));
  ASSERT_TRUE(waitUntil([&] {
    shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    return shot.pixelColor(inside) == DesignColor::bg();
  })) << "at " << inside.x() << "," << inside.y() << ": " << shot.pixelColor(inside).name().toStdString();
  shot.save(QStringLiteral(TROVIX_SCREENSHOT_DIR) + "/tray-panel-screen.png");

  // During a take, with a problem and a waiting update: the panel grows to
  // show the wrapped red sentence and the update row, and the button turns red.
  const int idleHeight = panel->height();
  r.setRecordingStartDate(QDateTime::currentDateTime());
  r.setIsRecording(true);
  r.setLastError(QStringLiteral("The microphone stopped delivering audio, so the take was stopped early."));
  update_.setWaiting(QStringLiteral("1.3 (build 47)"));
  auto panelShows = [&](const QColor& colour) {
    shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    const QRect area = panel->frameGeometry();
    for (int y = area.top(); y <= area.bottom(); ++y)
      for (int x = area.left(); x <= area.right(); ++x)
        if (shot.pixelColor(x, y) == colour) return true;
    return false;
  };
  ASSERT_TRUE(waitUntil([&] { return panel->height() > idleHeight && panelShows(DesignColor::meterRed()); }));
  const QRect error = QRect(panel->errorText()->mapToGlobal(QPoint(0, 0)), panel->errorText()->size());
  EXPECT_GE(error.height(), 2 * panel->errorText()->fontMetrics().lineSpacing()) << "the sentence wraps";
  EXPECT_LE(error.right(), panel->frameGeometry().right() - 12);
  shot.save(QStringLiteral(TROVIX_SCREENSHOT_DIR) + "/tray-panel-recording-screen.png");
  // Escape closes it.
  QTest::keyClick(panel, Qt::Key_Escape);
  EXPECT_TRUE(waitUntil([&] { return item_->panel() == nullptr; }));

  // A click on the icon while the panel is open closes it, and that same
  // click does not open it again.
  auto click = [&] {
    const QPoint centre = item_->trayIcon()->geometry().center();
    return runTool(xdotool, {"mousemove", QString::number(centre.x()), QString::number(centre.y()), "click", "1"})
        .exitCode;
  };
  // The popup's pointer grab goes with it; a click straight after Escape can
  // reach the server before that, so it is clicked again, as a person would.
  bool reopened = false;
  for (int attempt = 0; attempt < 3 && !reopened; ++attempt) {
    QTest::qWait(300);
    ASSERT_EQ(click(), 0);
    reopened = waitUntil([&] { return item_->panel() && item_->panel()->isVisible(); }, 10000);
  }
  ASSERT_TRUE(reopened) << "the clicks did not open the panel again";
  QPointer<MenuBarPanel> open = item_->panel();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(open));
  ASSERT_EQ(click(), 0);
  ASSERT_TRUE(waitUntil([&] { return open.isNull() || !open->isVisible(); }));
  QCoreApplication::processEvents();
  EXPECT_EQ(item_->panel(), nullptr);
}

}  // namespace
}  // namespace trovix::testing

// A real X server when DISPLAY names one that is listening, else offscreen
// (and the tests skip). The tray is the X11 one (XEmbed), which trayer hosts:
// a session bus would make Qt prefer a StatusNotifier host instead.
int main(int argc, char** argv) {
  const QByteArray display = qgetenv("DISPLAY");
  bool x11 = false;
  if (display.startsWith(':')) {
    const QByteArray number = display.mid(1).split('.').front();
    x11 = QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X") + QString::fromLatin1(number));
  }
  qputenv("QT_QPA_PLATFORM", x11 ? "xcb" : "offscreen");
  qunsetenv("DBUS_SESSION_BUS_ADDRESS");
  qputenv("TROVIX_PLATFORM", "sim");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
