// The main window on a 1366 × 768 screen, on an X server of the test's own
// with a window manager: the window fits the screen and its column scrolls,
// so "Start Recording" can be scrolled to and clicked with the real pointer.
// The screenshot is kept under the build tree. Without Xvfb or openbox the
// tests skip.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QWindow>

#include "ScreenRecorder/app/AppScenes.h"
#include "ScreenRecorder/app/ColumnScrollArea.h"
#include "ScreenRecorder/app/MainWindow.h"
#include "ScreenRecorder/app/QuitGuard.h"
#include "ScreenRecorder/core/stop/StopTestSupport.h"
#include "ScreenRecorder/main_window/ContentView.h"
#include "support/OwnDisplay.h"

namespace trovix::testing {
namespace {

bool onX11() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

// xdotool on the application's display.
bool xdotool(const QStringList& args) { return runTool(QStringLiteral("xdotool"), args, 30000).ok(); }

class SmallScreenTest : public StopTest {
 protected:
  void SetUp() override {
    if (!onX11()) GTEST_SKIP() << "needs Xvfb and openbox (the test starts its own 1366x768 server)";
    StopTest::SetUp();
  }
  void TearDown() override {
    scenes_.reset();
    if (onX11()) StopTest::TearDown();
  }
  // Qt's events and the recorder's tasks until `done`; false after a bound
  // meant for a loaded machine.
  bool waitShown(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
      if (clock.elapsed() > 30000) return false;
      QTest::qWait(20);
      settle();
    }
    return true;
  }

  QuitGuard guard_;
  std::unique_ptr<AppScenes> scenes_;
};

TEST_F(SmallScreenTest, TheWindowFitsAndTheRecordButtonCanBeScrolledToAndClicked) {
  makeTakeRecorder();
  guard_.setQuit([] {});
  defaults().set("outputFolderPath", folder_);
  WindowEnvironment env;
  env.openURL = [](const QUrl&) {};
  scenes_ = std::make_unique<AppScenes>(*recorder_, guard_, env, nullptr, [] { return false; });
  MainWindow& window = scenes_->showMainWindow();
  window.content()->setSessionName(QStringLiteral("take"));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const QRect screen = window.screen()->geometry();
  ASSERT_EQ(screen.size(), QSize(1366, 768));
  const QRect available = window.screen()->availableGeometry();
  // The window manager's frame is known once the window is mapped and placed.
  ASSERT_TRUE(waitShown([&] { return window.frameGeometry().height() > window.geometry().height(); }));
  EXPECT_TRUE(waitShown([&] { return available.contains(window.frameGeometry()); }))
      << "frame " << window.frameGeometry().y() << "+" << window.frameGeometry().height() << " on a screen of "
      << available.height();
  EXPECT_TRUE(window.scrollArea()->scrolls());
  // The column keeps its width beside the scroll bar.
  EXPECT_EQ(window.content()->width(), 660);
  EXPECT_EQ(window.scrollArea()->viewport()->width(), 660);

  // The record button is below the fold: the wheel over the window brings it up.
  FlatButton* button = window.content()->recordButton();
  auto buttonOnScreen = [&] {
    const QRect global(button->mapToGlobal(QPoint(0, 0)), button->size());
    const QRect viewport(window.scrollArea()->viewport()->mapToGlobal(QPoint(0, 0)),
                         window.scrollArea()->viewport()->size());
    return viewport.contains(global) && screen.contains(global);
  };
  EXPECT_FALSE(buttonOnScreen());
  const QPoint over = window.scrollArea()->viewport()->mapToGlobal(QPoint(640, 200));
  ASSERT_TRUE(xdotool({"mousemove", QString::number(over.x()), QString::number(over.y())}));
  QElapsedTimer clock;
  clock.start();
  while (!buttonOnScreen() && clock.elapsed() < 30000) {
    ASSERT_TRUE(xdotool({"click", "5"}));
    QTest::qWait(50);
    settle();
  }
  ASSERT_TRUE(buttonOnScreen());

  // What the user sees.
  const QString dir = QStringLiteral(TROVIX_SCREENSHOT_DIR);
  QDir().mkpath(dir);
  runTool(QStringLiteral("import"), {"-window", "root", dir + "/main-window-1366x768.png"}, 60000);

  // A real click on it starts the take.
  const QPoint centre = button->mapToGlobal(button->rect().center());
  ASSERT_TRUE(xdotool({"mousemove", QString::number(centre.x()), QString::number(centre.y()), "click", "1"}));
  ASSERT_TRUE(waitFor([&] { return recorder_->isRecording() && !recorder_->isBusy(); }))
      << recorder_->statusMessage().toStdString();
  stop();
}

}  // namespace
}  // namespace trovix::testing

// The program's own X server: 1366 × 768 with openbox, up before the
// application connects to it (not while the tests are only listed).
int main(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing = listing || QByteArray(argv[i]).startsWith("--gtest_list_tests");
  trovix::testing::OwnDisplay display;
  if (!listing && display.start(QSize(1366, 768), true)) {
    qputenv("DISPLAY", display.name().toUtf8());
    qputenv("QT_QPA_PLATFORM", "xcb");
  } else {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  qputenv("TROVIX_PLATFORM", "sim");
  int result = 0;
  {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    result = RUN_ALL_TESTS();
  }
  return result;
}
