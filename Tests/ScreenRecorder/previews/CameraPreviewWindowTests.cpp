#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include "Platform/system/Defaults.h"
#include "ScreenRecorder/previews/CameraPreviewWindow.h"
#include "support/TestSettings.h"

namespace trovix {
namespace {

class CameraPreviewWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home.isValid());
  }
  QTemporaryDir home;
  testing::TestSettings settings_{home};
};

TEST_F(CameraPreviewWindowTest, FloatsWithoutFrameFocusOrTaskBarEntry) {
  CameraPreviewWindow w;
  const auto flags = w.windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
  EXPECT_EQ(w.windowType(), Qt::Tool);  // tool windows stay out of the task bar
  EXPECT_TRUE(w.testAttribute(Qt::WA_ShowWithoutActivating));
  EXPECT_EQ(w.minimumSize(), QSize(160, 90));
  // A new window is 240 × 135 with its lower-left corner at the origin.
  EXPECT_EQ(w.frame(), (Rect{0, 0, 240, 135}));
  w.orderFront();
  EXPECT_TRUE(w.isVisible());
  EXPECT_FALSE(w.isActiveWindow());
  w.orderOut();
  EXPECT_FALSE(w.isVisible());
}

TEST_F(CameraPreviewWindowTest, HidingLeavesItInPlaceTransparentAndClickThrough) {
  CameraPreviewWindow w;
  w.setFrame({200, 300, 360, 203}, false);
  w.orderFront();
  w.setClickThroughHidden(true);
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(w.windowOpacity(), 0.0);
  EXPECT_TRUE(w.view().testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_FALSE(w.mask().intersects(w.rect()));
  EXPECT_FALSE(w.view().isDrawing());
  EXPECT_EQ(w.frame(), (Rect{200, 300, 360, 203}));

  w.setClickThroughHidden(false);
  EXPECT_EQ(w.windowOpacity(), 1.0);
  EXPECT_FALSE(w.view().testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_TRUE(w.mask().isEmpty());
  EXPECT_TRUE(w.view().isDrawing());
}

TEST_F(CameraPreviewWindowTest, RemembersItsFrameUnderItsAutosaveName) {
  const QString name = "CameraPreviewWindow-CamB";
  {
    CameraPreviewWindow w;
    EXPECT_FALSE(w.setFrameUsingAutosaveName(name));
    w.setFrameAutosaveName(name);
    w.setFrame({120, 240, 360, 203}, false);
  }  // saved when it goes
  ASSERT_TRUE(CameraPreviewWindow::savedFrame(name));
  EXPECT_EQ(*CameraPreviewWindow::savedFrame(name), (Rect{120, 240, 360, 203}));
  Defaults::standard().reload();
  CameraPreviewWindow again;
  EXPECT_TRUE(again.setFrameUsingAutosaveName(name));
  EXPECT_EQ(again.frame(), (Rect{120, 240, 360, 203}));
  // Another name has nothing saved.
  CameraPreviewWindow other;
  EXPECT_FALSE(other.setFrameUsingAutosaveName("CameraPreviewWindow-CamC"));
  EXPECT_EQ(other.frame(), (Rect{0, 0, 240, 135}));
}

TEST_F(CameraPreviewWindowTest, IgnoresAFrameSavedInAnotherShape) {
  Defaults::standard().set("WebcamFloatingPreviewWindow", QString("10 20 300 200"));
  EXPECT_FALSE(CameraPreviewWindow::savedFrame("WebcamFloatingPreviewWindow"));
  Defaults::standard().set("WebcamFloatingPreviewWindow", QJsonArray{10, 20, 0, 200});
  EXPECT_FALSE(CameraPreviewWindow::savedFrame("WebcamFloatingPreviewWindow"));
}

TEST_F(CameraPreviewWindowTest, DraggingTheCornerResizesAtSixteenByNine) {
  CameraPreviewWindow w;
  w.setFrame({100, 100, 240, 135}, false);
  w.orderFront();
  const QRect start = w.geometry();
  auto& view = w.view();
  const QPoint grip = view.gripRect().center().toPoint();
  QTest::mousePress(&view, Qt::LeftButton, {}, grip);
  QMouseEvent move(QEvent::MouseMove, QPointF(grip + QPoint(120, 5)), view.mapToGlobal(QPointF(grip + QPoint(120, 5))),
                   Qt::NoButton, Qt::LeftButton, {});
  QCoreApplication::sendEvent(&view, &move);
  EXPECT_EQ(w.geometry(), QRect(start.topLeft(), QSize(360, 203)));
  QTest::mouseRelease(&view, Qt::LeftButton, {}, grip + QPoint(120, 5));
  // Too small a drag stops at 160 × 90.
  QTest::mousePress(&view, Qt::LeftButton, {}, view.gripRect().center().toPoint());
  QMouseEvent shrink(QEvent::MouseMove, QPointF(10, 10), view.mapToGlobal(QPointF(10, 10)), Qt::NoButton,
                     Qt::LeftButton, {});
  QCoreApplication::sendEvent(&view, &shrink);
  EXPECT_EQ(w.geometry().size(), QSize(160, 90));
  QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(10, 10));
}

}  // namespace
}  // namespace trovix
