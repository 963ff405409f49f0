// The tray panel offscreen: what it shows for each state of the recorder, its
// clock on virtual time, and where its buttons lead.
#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>

#include "Platform/media/Clocks.h"
#include "ScreenRecorder/core/manager/RecorderTestSupport.h"
#include "ScreenRecorder/menu_bar/MenuBarIcon.h"
#include "ScreenRecorder/menu_bar/MenuBarItem.h"
#include "ScreenRecorder/menu_bar/MenuBarPanel.h"
#include "ScreenRecorder/shell/UpdateNotice.h"

namespace trovix::testing {
namespace {

class FakeUpdater final : public Updater {
 public:
  bool canCheck() const override { return true; }
  void checkForUpdates() override { ++checks; }
  int checks = 0;
};

QDateTime virtualNow() {
  return QDateTime::fromMSecsSinceEpoch(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clocks::wallNow().time_since_epoch()).count());
}

class MenuBarPanelTest : public RecorderTest {
 protected:
  MenuBarPanel& makePanel() {
    auto& r = recorder_ ? *recorder_ : makeRecorder();
    settle();
    MenuBarPanel::Actions actions;
    actions.openMainWindow = [this] { ++opens; };
    actions.quit = [this] { ++quits; };
    update.activateApplication = [this] { ++activations; };
    panel_ = std::make_unique<MenuBarPanel>(r, &update, actions);
    return *panel_;
  }
  void TearDown() override {
    panel_.reset();
    RecorderTest::TearDown();
  }
  ScreenRecorderManager& r() { return *recorder_; }
  // Shows the panel and lets it lay out.
  void showPanel() {
    panel_->showAnchored(QRect(1800, 0, 24, 24));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel_.get()));
    QCoreApplication::processEvents();
  }

  UpdateNotice update;
  int opens = 0, quits = 0, activations = 0;
  std::unique_ptr<MenuBarPanel> panel_;
};

TEST_F(MenuBarPanelTest, StateMatrixOfStatusClockAndRecordButton) {
  auto& p = makePanel();
  enum class Folder { empty, present, missing };
  struct Case {
    bool recording, busy, armed;
    Folder folder;
    bool startDate;
    const char* status;
    bool clock;
    const char* title;
    bool disabled;
  } cases[] = {
      {false, false, true, Folder::present, false, "Not recording", false, "Start Recording", false},
      {false, false, true, Folder::empty, false, "Not recording", false, "Start Recording", false},
      {false, false, true, Folder::missing, false, "Not recording", false, "Start Recording", true},
      {false, false, false, Folder::present, false, "Not recording", false, "Start Recording", true},
      {false, true, true, Folder::present, false, "Not recording", false, "Starting…", true},
      // A take can always be stopped, whatever happened to the folder or the tracks.
      {true, false, false, Folder::missing, true, "Recording", true, "Stop Recording", false},
      {true, true, true, Folder::present, true, "Recording", true, "Stopping…", true},
      {true, false, true, Folder::present, false, "Recording", false, "Stop Recording", false},
  };
  const QString present = home_.filePath("takes");
  QDir().mkpath(present);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.status) + " / " + c.title);
    switch (c.folder) {
      case Folder::empty: defaults().remove("outputFolderPath"); break;
      case Folder::present: defaults().set("outputFolderPath", present); break;
      case Folder::missing: defaults().set("outputFolderPath", home_.filePath("deleted")); break;
    }
    r().setScreenEnabled(c.armed);
    r().setRecordingStartDate(c.startDate ? std::optional(virtualNow()) : std::nullopt);
    r().setIsBusy(c.busy);
    r().setIsRecording(c.recording);
    p.refresh();  // the folder setting has no change signal of its own
    EXPECT_EQ(p.statusText()->text(), QString::fromUtf8(c.status));
    EXPECT_EQ(p.statusDotColour(), c.recording ? DesignColor::accent() : DesignColor::neutral500());
    EXPECT_EQ(p.clockText()->isVisibleTo(&p), c.clock);
    EXPECT_EQ(p.recordButton()->title(), QString::fromUtf8(c.title));
    EXPECT_EQ(p.recordButton()->isDisabled(), c.disabled);
    EXPECT_EQ(p.recordButton()->style(),
              c.recording ? FlatButton::Style::destructive : FlatButton::Style::primary);
    EXPECT_EQ(p.recordButton()->fillColour(), c.recording ? DesignColor::meterRed() : DesignColor::accent());
  }
}

TEST_F(MenuBarPanelTest, DisabledRecordButtonIgnoresClicks) {
  auto& p = makePanel();
  r().setScreenEnabled(false);
  showPanel();
  QTest::mouseClick(p.recordButton(), Qt::LeftButton);
  settle();
  EXPECT_FALSE(r().isBusy());
  EXPECT_FALSE(r().isRecording());
  EXPECT_TRUE(p.isVisible()) << "a refused click leaves the panel open";
}

TEST_F(MenuBarPanelTest, ClockTicksEverySecondFromTheTakesStartOnVirtualTime) {
  auto& p = makePanel();
  // The take began 400 ms ago: the clock turns at the start's second, not the panel's.
  r().setRecordingStartDate(virtualNow().addMSecs(-400));
  r().setIsRecording(true);
  EXPECT_EQ(p.clockText()->text(), "0:00");
  vt_->advanceBy(std::chrono::milliseconds(599));
  EXPECT_EQ(p.clockText()->text(), "0:00");
  vt_->advanceBy(std::chrono::milliseconds(1));
  EXPECT_EQ(p.clockText()->text(), "0:01");
  vt_->advanceBy(std::chrono::seconds(58));
  EXPECT_EQ(p.clockText()->text(), "0:59");
  vt_->advanceBy(std::chrono::seconds(3600 - 59));
  EXPECT_EQ(p.clockText()->text(), "1:00:00");
  EXPECT_EQ(p.clockText()->colour(), withOpacity(DesignColor::text(), 0.6));
  // After the take the clock goes and stops ticking.
  r().setIsRecording(false);
  r().setRecordingStartDate(std::nullopt);
  EXPECT_FALSE(p.clockText()->isVisibleTo(&p));
  const QString last = p.clockText()->text();
  vt_->advanceBy(std::chrono::seconds(5));
  EXPECT_EQ(p.clockText()->text(), last);
}

TEST_F(MenuBarPanelTest, LastErrorWrapsInRedBelowTheStatusRow) {
  auto& p = makePanel();
  showPanel();
  EXPECT_FALSE(p.errorText()->isVisible());
  const QString sentence = QStringLiteral(
      "Screen recording failed to start because the display was disconnected while the take was starting.");
  r().setLastError(sentence);
  QCoreApplication::processEvents();
  ASSERT_TRUE(p.errorText()->isVisible());
  EXPECT_EQ(p.errorText()->text(), sentence);
  EXPECT_EQ(p.errorText()->colour(), DesignColor::meterRed());
  EXPECT_EQ(p.width(), MenuBarPanel::kWidth);
  // Inside the panel's padding, every line shown: several lines high.
  const QRect g = p.errorText()->geometry();
  EXPECT_GE(g.left(), 12);
  EXPECT_LE(g.right(), MenuBarPanel::kWidth - 12);
  EXPECT_GE(g.height(), 3 * p.errorText()->fontMetrics().lineSpacing() - 1);
  EXPECT_GE(p.errorText()->heightForWidth(g.width()), g.height() - 1) << "not cut";
  EXPECT_LE(p.errorText()->heightForWidth(g.width()), g.height());
  EXPECT_GT(g.top(), p.statusText()->mapTo(&p, QPoint(0, p.statusText()->height())).y() - 1);
  EXPECT_LT(g.bottom(), p.recordButton()->geometry().top());
  r().setLastError(std::nullopt);
  EXPECT_FALSE(p.errorText()->isVisible());
}

TEST_F(MenuBarPanelTest, AboveABottomTrayThePanelGrowsUpwards) {
  auto& p = makePanel();
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  const QRect icon(screen.right() - 40, screen.bottom() - 23, 24, 24);
  p.showAnchored(icon);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&p));
  EXPECT_EQ(p.geometry().bottom(), icon.top() - 5);
  const int before = p.height();
  r().setLastError(QStringLiteral("A long sentence about what went wrong, long enough to need a few lines here."));
  update.setWaiting(QStringLiteral("1.3 (build 47)"));
  QCoreApplication::processEvents();
  EXPECT_GT(p.height(), before);
  EXPECT_EQ(p.geometry().bottom(), icon.top() - 5) << "still just above the icon";
  EXPECT_EQ(p.geometry().right(), icon.right());
}

TEST_F(MenuBarPanelTest, WaitingUpdateRowClosesThePanelAndHandsOverToTheUpdater) {
  auto& p = makePanel();
  showPanel();
  EXPECT_FALSE(p.updateRow()->isVisible());
  update.setWaiting(QStringLiteral("1.3 (build 47)"));
  ASSERT_TRUE(p.updateRow()->isVisible());
  EXPECT_EQ(p.updateTitle()->text(), "Update ready to install");
  EXPECT_EQ(p.updateTitle()->colour(), DesignColor::accent());
  EXPECT_EQ(p.updateDetail()->text(), QString::fromUtf8("Trovix 1.3 (build 47) · See what's new"));
  // The row spans the panel between its paddings and sits below the status row.
  EXPECT_EQ(p.updateRow()->width(), MenuBarPanel::kWidth - 24);
  EXPECT_LT(p.statusText()->mapTo(&p, QPoint(0, 0)).y(), p.updateRow()->y());

  FakeUpdater updater;
  update.controller = &updater;
  QSignalSpy dismissed(&p, &MenuBarPanel::dismissed);
  // A click at the row's far right, away from its texts, still counts.
  QTest::mouseClick(p.updateRow(), Qt::LeftButton, {}, QPoint(p.updateRow()->width() - 2, 2));
  EXPECT_FALSE(p.isVisible());
  EXPECT_EQ(dismissed.count(), 1);
  EXPECT_EQ(activations, 1);
  EXPECT_EQ(updater.checks, 1);

  // Without the updater: the panel still closes and the application comes forward.
  update.controller = nullptr;
  showPanel();
  p.updateRow()->click();
  EXPECT_FALSE(p.isVisible());
  EXPECT_EQ(activations, 2);
  EXPECT_EQ(updater.checks, 1);
}

TEST_F(MenuBarPanelTest, OpenBringsTheMainWindowAndClosesQuitAsksTheApplication) {
  auto& p = makePanel();
  showPanel();
  QTest::mouseClick(p.openRow(), Qt::LeftButton, {}, QPoint(p.openRow()->width() - 2, p.openRow()->height() / 2));
  EXPECT_EQ(opens, 1);
  EXPECT_FALSE(p.isVisible());
  EXPECT_EQ(quits, 0);
  showPanel();
  QTest::mouseClick(p.quitRow(), Qt::LeftButton);
  EXPECT_EQ(quits, 1);
  EXPECT_EQ(opens, 1);
}

TEST(MenuBarPanelPlacement, NextToTheIconAndInsideTheScreen) {
  const QRect screen(0, 0, 1920, 1080);
  struct Case {
    const char* what;
    QRect icon;
    QSize panel;
    QRect available;
    QPoint expected;
  } cases[] = {
      {"top bar: below, right edges lined up", {1800, 0, 24, 24}, {220, 200}, screen, {1604, 28}},
      {"bottom bar: above", {1800, 1056, 24, 24}, {220, 200}, screen, {1604, 852}},
      {"near the left edge: kept on screen", {4, 0, 24, 24}, {220, 200}, screen, {0, 28}},
      {"right edge, upper half: below, pulled inside", {1910, 500, 24, 24}, {220, 200}, screen, {1700, 528}},
      {"taller than the room above: from the top", {1800, 1000, 24, 24}, {220, 1200}, screen, {1604, 0}},
      {"second screen: global coordinates", {3800, 0, 24, 24}, {220, 200}, {1920, 0, 1920, 1080}, {3604, 28}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MenuBarPanel::placement(c.icon, c.panel, c.available), c.expected) << c.what;
  }
}

TEST(MenuBarIcon, IdleIsGreyAndRecordingIsRed) {
  for (int side : {16, 22, 32}) {
    const QImage idle = MenuBarIcon::image(false, side);
    const QImage rec = MenuBarIcon::image(true, side);
    int idleColoured = 0, idleGrey = 0, recRed = 0;
    for (int y = 0; y < side; ++y) {
      for (int x = 0; x < side; ++x) {
        const QColor a = idle.pixelColor(x, y);
        if (a.alpha() > 200) {
          if (std::abs(a.red() - a.blue()) > 24 || std::abs(a.red() - a.green()) > 24) ++idleColoured;
          else ++idleGrey;
        }
        const QColor b = rec.pixelColor(x, y);
        if (b.alpha() > 200 && b.red() > 180 && b.green() < 90 && b.blue() < 90) ++recRed;
      }
    }
    EXPECT_EQ(idleColoured, 0) << side;
    EXPECT_GT(idleGrey, side * side / 8) << side;
    EXPECT_GT(recRed, side * side / 3) << side;
  }
}

TEST_F(MenuBarPanelTest, TrayIconFollowsIsRecording) {
  auto& r = makeRecorder();
  settle();
  MenuBarItem item(r, &update, {}, [] { return true; });
  ASSERT_TRUE(item.hasTrayIcon());
  auto redShare = [&] {
    const QImage img = item.trayIcon()->icon().pixmap(32, 32).toImage();
    int red = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) {
        const QColor c = img.pixelColor(x, y);
        if (c.alpha() > 200 && c.red() > 180 && c.green() < 90) ++red;
      }
    return double(red) / (img.width() * img.height());
  };
  EXPECT_FALSE(item.showsRecording());
  EXPECT_EQ(redShare(), 0.0);
  r.setIsRecording(true);
  EXPECT_TRUE(item.showsRecording());
  EXPECT_GT(redShare(), 0.3);
  r.setIsRecording(false);
  EXPECT_EQ(redShare(), 0.0);
  // Without a tray there is no icon; the panel still opens on request.
  MenuBarItem bare(r, &update, {}, [] { return false; });
  EXPECT_FALSE(bare.hasTrayIcon());
  MenuBarPanel* panel = bare.openPanel(QRect(10, 10, 1, 1));
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(QTest::qWaitForWindowExposed(panel));
  EXPECT_EQ(panel->statusText()->text(), "Not recording");
  // Opening again while open keeps the one panel; closing lets it go.
  EXPECT_EQ(bare.openPanel(QRect(10, 10, 1, 1)), panel);
  QPointer<MenuBarPanel> watch(panel);
  panel->dismiss();
  EXPECT_EQ(bare.panel(), nullptr);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(watch.isNull());
}

}  // namespace
}  // namespace trovix::testing
