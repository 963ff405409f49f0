// Takes started and stopped from the tray panel, and the panel in the
// application: the main window it opens and the quit it asks for. The files a
// take writes are read back.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QTest>

#include "Platform/media/Clocks.h"
#include "ScreenRecorder/app/AppScenes.h"
#include "ScreenRecorder/app/MainWindow.h"
#include "ScreenRecorder/app/QuitGuard.h"
#include "ScreenRecorder/core/capture/MovieReadBack.h"
#include "ScreenRecorder/core/naming/SessionNames.h"
#include "ScreenRecorder/core/stop/StopTestSupport.h"
#include "ScreenRecorder/main_window/ContentView.h"
#include "ScreenRecorder/menu_bar/MenuBarItem.h"
#include "ScreenRecorder/menu_bar/MenuBarPanel.h"

namespace trovix::testing {
namespace {

QStringList movies(const QString& folder) {
  return QDir(folder).entryList({QStringLiteral("*_video.mov")}, QDir::Files, QDir::Name);
}

class TrayTakeTest : public StopTest {
 protected:
  void SetUp() override {
    StopTest::SetUp();
    guard_.setQuit([this] { ++quits_; });
  }
  void TearDown() override {
    scenes_.reset();
    StopTest::TearDown();
  }
  // The application's windows on the take recorder, with the main window shown.
  AppScenes& makeScenes(bool tray) {
    makeTakeRecorder();
    defaults().set("outputFolderPath", folder_);
    WindowEnvironment env;
    env.openURL = [](const QUrl&) {};
    env.chooseFolder = [](const QString&) { return std::optional<QString>(); };
    env.updateNotice = &update_;
    scenes_ = std::make_unique<AppScenes>(*recorder_, guard_, env, nullptr, [tray] { return tray; });
    scenes_->showMainWindow();
    return *scenes_;
  }
  MenuBarPanel& openPanel() {
    MenuBarPanel* p = scenes_->menuBarItem().openPanel(QRect(1800, 0, 24, 24));
    EXPECT_TRUE(QTest::qWaitForWindowExposed(p));
    return *p;
  }
  bool waitIdle() {
    return waitFor([&] { return !recorder_->isBusy(); });
  }

  UpdateNotice update_;
  QuitGuard guard_;
  int quits_ = 0;
  std::unique_ptr<AppScenes> scenes_;
};

TEST_F(TrayTakeTest, PanelStartsUnderAFreshGeneratedNameAndIgnoresTheTypedOne) {
  auto& scenes = makeScenes(true);
  ContentView& window = *scenes.mainWindow()->content();
  window.setSessionName(QStringLiteral("typed name"));
  vt_->advanceBy(std::chrono::milliseconds(1500));  // the clock's second differs from the window's name

  MenuBarPanel& panel = openPanel();
  QPointer<MenuBarPanel> first(&panel);
  ASSERT_FALSE(panel.recordButton()->isDisabled());
  const QString expectedName = generateSessionName();
  QTest::mouseClick(panel.recordButton(), Qt::LeftButton);
  // The panel closes at once, before the start has done anything.
  EXPECT_TRUE(first.isNull() || !first->isVisible());
  EXPECT_TRUE(recorder_->isBusy());
  // Reopened during the start it shows a disabled "Starting…".
  MenuBarPanel& during = openPanel();
  EXPECT_EQ(during.recordButton()->title(), QString::fromUtf8("Starting…"));
  EXPECT_TRUE(during.recordButton()->isDisabled());
  during.dismiss();

  ASSERT_TRUE(waitIdle());
  ASSERT_TRUE(recorder_->isRecording()) << recorder_->statusMessage().toStdString();
  EXPECT_TRUE(scenes.menuBarItem().showsRecording());
  record(1.0);

  MenuBarPanel& stopping = openPanel();
  EXPECT_EQ(stopping.statusText()->text(), "Recording");
  EXPECT_EQ(stopping.recordButton()->title(), "Stop Recording");
  QTest::mouseClick(stopping.recordButton(), Qt::LeftButton);
  ASSERT_TRUE(waitIdle());
  EXPECT_FALSE(recorder_->isRecording());
  EXPECT_FALSE(scenes.menuBarItem().showsRecording());

  // One movie, named "session_" plus the date and time of the click; the
  // window's typed name is neither used nor changed.
  const QStringList files = movies(folder_);
  ASSERT_EQ(files.size(), 1) << files.join(", ").toStdString();
  EXPECT_EQ(files[0], expectedName + "_video.mov");
  EXPECT_TRUE(QRegularExpression(R"(^session_\d{4}-\d{2}-\d{2}_\d{6}_video\.mov$)").match(files[0]).hasMatch())
      << files[0].toStdString();
  EXPECT_EQ(window.sessionName(), "typed name");
  const auto movie = captest::readVideoStream(folder_ + "/" + files[0]);
  ASSERT_TRUE(movie.ok);
  EXPECT_GE(double(movie.pts.size()), 30 * 1.0 * 0.8);

  // A second take from the panel gets its own new name.
  vt_->advanceBy(std::chrono::seconds(2));
  openPanel().toggleRecording();
  ASSERT_TRUE(waitIdle());
  ASSERT_TRUE(recorder_->isRecording());
  record(0.3);
  openPanel().toggleRecording();
  ASSERT_TRUE(waitIdle());
  const QStringList after = movies(folder_);
  ASSERT_EQ(after.size(), 2) << after.join(", ").toStdString();
  EXPECT_NE(after[0], after[1]);
}

TEST_F(TrayTakeTest, AGeneratedNameThatIsTakenIsRefusedAndTheOldFileKept) {
  makeScenes(true);
  // A take of the same second already lies in the folder.
  const QString taken = folder_ + "/" + generateSessionName() + "_video.mov";
  {
    QFile f(taken);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("an earlier take");
  }
  openPanel().toggleRecording();
  ASSERT_TRUE(waitIdle());
  EXPECT_FALSE(recorder_->isRecording());
  EXPECT_TRUE(recorder_->lastError().has_value());
  // The panel shows the problem and offers the start again.
  MenuBarPanel& panel = openPanel();
  EXPECT_TRUE(panel.errorText()->isVisible());
  EXPECT_EQ(panel.errorText()->text(), *recorder_->lastError());
  EXPECT_EQ(panel.recordButton()->title(), "Start Recording");
  QFile f(taken);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray("an earlier take"));
}

TEST_F(TrayTakeTest, QuitFromThePanelFinishesTheTakeFirst) {
  makeScenes(true);
  openPanel().toggleRecording();
  ASSERT_TRUE(waitIdle());
  ASSERT_TRUE(recorder_->isRecording());
  record(1.0);
  MenuBarPanel& panel = openPanel();
  QTest::mouseClick(panel.quitRow(), Qt::LeftButton);
  EXPECT_TRUE(guard_.isFinishing());
  EXPECT_EQ(quits_, 0);
  EXPECT_TRUE(recorder_->isBusy());
  EXPECT_EQ(panel.recordButton()->title(), QString::fromUtf8("Stopping…"));
  ASSERT_TRUE(waitFor([&] { return guard_.hasQuit(); }));
  EXPECT_EQ(quits_, 1);
  EXPECT_FALSE(recorder_->isRecording());
  EXPECT_EQ(log_->count("stopSystemAudioRelay"), 1);
  EXPECT_FALSE(defaults().boolean("trovixWasRunning").value_or(true));
  const QStringList files = movies(folder_);
  ASSERT_EQ(files.size(), 1);
  const auto movie = captest::readVideoStream(folder_ + "/" + files[0]);
  ASSERT_TRUE(movie.ok);
  EXPECT_GE(double(movie.pts.size()), 30 * 1.0 * 0.8);
}

// Closing the main window during a take: with a tray only the window goes and
// the take runs on (the panel shows it and brings back a fresh window, which
// stops it); without one there is no way back, so closing quits, finishing the
// take first.
class TrayCloseTest : public TrayTakeTest {
 protected:
  // The main window of new scenes, recording a take named "take".
  QPointer<MainWindow> recordFromTheWindow(bool tray) {
    auto& scenes = makeScenes(tray);
    QPointer<MainWindow> window = scenes.mainWindow();
    window->content()->setSessionName(QStringLiteral("take"));
    QTest::mouseClick(window->content()->recordButton(), Qt::LeftButton);
    EXPECT_TRUE(waitIdle());
    EXPECT_TRUE(recorder_->isRecording()) << recorder_->statusMessage().toStdString();
    record(0.5);
    return window;
  }
  void expectMovieOf(double seconds) {
    const auto movie = captest::readVideoStream(video("take"));
    ASSERT_TRUE(movie.ok) << "the movie has its index";
    EXPECT_GE(double(movie.pts.size()), 30 * seconds * 0.8);
  }
};

TEST_F(TrayCloseTest, WithATrayOnlyTheWindowClosesAndTheTakeGoesOn) {
  QPointer<MainWindow> first = recordFromTheWindow(true);
  ASSERT_TRUE(recorder_->isRecording());
  EXPECT_TRUE(first->close());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(first.isNull()) << "the closed window is gone";
  EXPECT_EQ(scenes_->mainWindow(), nullptr);
  EXPECT_FALSE(guard_.isFinishing());
  EXPECT_EQ(quits_, 0);
  EXPECT_TRUE(recorder_->isRecording());
  EXPECT_FALSE(recorder_->isBusy());
  record(0.5);

  MenuBarPanel& panel = openPanel();
  EXPECT_EQ(panel.statusText()->text(), "Recording");
  EXPECT_EQ(panel.recordButton()->title(), "Stop Recording");
  panel.openRow()->click();
  MainWindow* fresh = scenes_->mainWindow();
  ASSERT_NE(fresh, nullptr);
  EXPECT_TRUE(fresh->isVisible());
  settle();
  EXPECT_EQ(fresh->content()->recordButton()->title(), "Stop Recording");
  QTest::mouseClick(fresh->content()->recordButton(), Qt::LeftButton);
  ASSERT_TRUE(waitIdle());
  EXPECT_FALSE(recorder_->isRecording());
  EXPECT_EQ(quits_, 0);
  EXPECT_TRUE(defaults().boolean("trovixWasRunning").value_or(false)) << "still running";
  // One take across the close.
  expectMovieOf(1.0);
}

TEST_F(TrayCloseTest, WithoutATrayClosingQuitsAfterFinishingTheTake) {
  QPointer<MainWindow> window = recordFromTheWindow(false);
  ASSERT_TRUE(recorder_->isRecording());
  EXPECT_FALSE(window->close()) << "the close waits for the take";
  EXPECT_TRUE(guard_.isFinishing());
  ASSERT_TRUE(waitFor([&] { return guard_.hasQuit(); }));
  EXPECT_EQ(quits_, 1);
  EXPECT_FALSE(recorder_->isRecording());
  EXPECT_EQ(log_->count("stopSystemAudioRelay"), 1);
  EXPECT_FALSE(defaults().boolean("trovixWasRunning").value_or(true));
  expectMovieOf(0.5);
}

TEST_F(TrayTakeTest, OpenShowsTheMainWindowOrMakesANewOne) {
  auto& scenes = makeScenes(true);
  QPointer<MainWindow> original = scenes.mainWindow();
  ASSERT_TRUE(original);
  // Hidden: the same window comes back.
  original->hide();
  openPanel().openRow()->click();
  EXPECT_EQ(scenes.mainWindow(), original.data());
  EXPECT_TRUE(original->isVisible());
  // Minimised: restored.
  original->showMinimized();
  openPanel().openRow()->click();
  EXPECT_FALSE(original->isMinimized());
  EXPECT_TRUE(original->isVisible());
  // Gone: a new main window, shown, which is the application's main window
  // from then on.
  delete original.data();
  ASSERT_TRUE(original.isNull());
  EXPECT_EQ(scenes.mainWindow(), nullptr);
  MenuBarPanel& panel = openPanel();
  QPointer<MenuBarPanel> watch(&panel);
  panel.openRow()->click();
  ASSERT_NE(scenes.mainWindow(), nullptr);
  EXPECT_TRUE(scenes.mainWindow()->isVisible());
  EXPECT_EQ(MainWindow::current(), scenes.mainWindow());
  EXPECT_TRUE(watch.isNull() || !watch->isVisible()) << "the panel closes after opening the window";
  // The new window drives the same recorder.
  EXPECT_EQ(&scenes.mainWindow()->content()->recorder(), recorder_.get());
}

TEST_F(TrayTakeTest, WithoutATrayTheMainWindowOffersTheRecorderPanel) {
  auto& scenes = makeScenes(false);
  EXPECT_FALSE(scenes.menuBarItem().hasTrayIcon());
  QAction* command = scenes.mainWindow()->recorderPanelAction();
  ASSERT_NE(command, nullptr);
  EXPECT_EQ(command->text(), "Show Recorder Panel");
  // In the application menu, before "Quit Trovix".
  QMenu* menu = scenes.mainWindow()->menuBar()->actions().at(0)->menu();
  ASSERT_NE(menu, nullptr);
  const auto actions = menu->actions();
  EXPECT_LT(actions.indexOf(command), actions.indexOf(scenes.mainWindow()->quitAction()));
  command->trigger();
  MenuBarPanel* panel = scenes.menuBarItem().panel();
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(QTest::qWaitForWindowExposed(panel));
  // Under the main window's menu bar, at its left edge.
  const QPoint barBottomLeft =
      scenes.mainWindow()->menuBar()->mapToGlobal(QPoint(0, scenes.mainWindow()->menuBar()->height()));
  EXPECT_EQ(panel->x(), barBottomLeft.x());
  EXPECT_GE(panel->y(), barBottomLeft.y());

  // A main window made again carries the command too.
  delete scenes.mainWindow();
  scenes.showMainWindow();
  EXPECT_NE(scenes.mainWindow()->recorderPanelAction(), nullptr);
}

TEST_F(TrayTakeTest, WithATrayTheMainWindowHasNoPanelCommand) {
  auto& scenes = makeScenes(true);
  EXPECT_TRUE(scenes.menuBarItem().hasTrayIcon());
  EXPECT_EQ(scenes.mainWindow()->recorderPanelAction(), nullptr);
  for (QAction* a : scenes.mainWindow()->menuBar()->actions().at(0)->menu()->actions()) {
    EXPECT_NE(a->text(), "Show Recorder Panel");
  }
}

}  // namespace
}  // namespace trovix::testing
