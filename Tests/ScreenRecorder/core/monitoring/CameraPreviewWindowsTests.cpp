#include <gtest/gtest.h>

#include <QDir>
#include <QEnterEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include "../cameras/CameraTestSupport.h"
#include "ScreenRecorder/core/monitoring/CameraPreviewWindows.h"

namespace trovix::testing {
namespace {

// A recorder with the real camera monitor sessions and the real preview
// windows (offscreen), on three simulated cameras in virtual time.
class CameraPreviewWindowsTest : public CameraRecorderTest {
 protected:
  ScreenRecorderManager& makePreviewRecorder() {
    if (!sim_) {
      auto& sim = useCatalogue(threeCameraCatalogue());
      sim.setAuthorization(MediaType::Audio, AuthorizationStatus::Authorized);
      sim.setAuthorization(MediaType::Video, AuthorizationStatus::Authorized);
    }
    windows_ = std::make_shared<CameraPreviewWindows>();
    RecorderServices services;
    services.overlays = overlays_;
    services.routing = routing_;
    services.shell = shell_;
    services.cameraWindows = windows_;  // the real camera monitoring is the default
    recorder_ = std::make_unique<ScreenRecorderManager>(services);
    settle();
    return *recorder_;
  }
  void restartRecorder() {
    windows_.reset();
    recorder_.reset();
    settle();
    Defaults::standard().reload();
    makePreviewRecorder();
  }
  CameraPreviewWindow& floating() { return *windows_->floatingPreviewWindow(); }
  static void hoverAndClick(CameraPreviewView& view, QPointF at) {
    QEnterEvent enter(at, at, view.mapToGlobal(at));
    QCoreApplication::sendEvent(&view, &enter);
    QTest::mouseClick(&view, Qt::LeftButton, {}, at.toPoint());
  }
  // Draws what the camera delivered meanwhile; the number of frames shown.
  uint64_t drawAfter(CameraPreviewView& view, double seconds) {
    advance(seconds);
    view.pullFrame();
    return view.framesShown();
  }

  std::shared_ptr<CameraPreviewWindows> windows_;
};

TEST_F(CameraPreviewWindowsTest, TheWebcamFloatsInItsPreviewShowingTheCamera) {
  auto& r = makePreviewRecorder();
  EXPECT_EQ(windows_->floatingPreviewWindow(), nullptr);  // made on first show
  r.setSelectedCameraDeviceID(QString("CamA"));
  settle();
  ASSERT_NE(windows_->floatingPreviewWindow(), nullptr);
  EXPECT_TRUE(r.webcamPreviewVisible());
  EXPECT_TRUE(floating().isVisible());
  EXPECT_EQ(floating().frame(), (Rect{0, 0, 240, 135}));  // no saved frame
  auto& view = floating().view();
  EXPECT_GT(drawAfter(view, 0.2), 0u);
  EXPECT_FALSE(view.pictureRect().isEmpty());

  // Choosing no camera orders the window out; it stays for the next camera.
  r.setSelectedCameraDeviceID(std::nullopt);
  settle();
  EXPECT_FALSE(floating().isVisible());
  EXPECT_FALSE(r.webcamPreviewVisible());
  r.setSelectedCameraDeviceID(QString("CamB"));
  settle();
  EXPECT_TRUE(floating().isVisible());
}

TEST_F(CameraPreviewWindowsTest, CloseHidesThePictureWhileTheCameraRunsAndShowPreviewBringsItBack) {
  auto& r = makePreviewRecorder();
  r.setSelectedCameraDeviceID(QString("CamA"));
  settle();
  auto& view = floating().view();
  drawAfter(view, 0.1);
  hoverAndClick(view, view.closeButtonRect().center());
  EXPECT_FALSE(r.webcamPreviewVisible());
  EXPECT_TRUE(floating().isVisible());  // still in place
  EXPECT_EQ(floating().windowOpacity(), 0.0);
  EXPECT_TRUE(floating().isClickThroughHidden());
  // The camera goes on delivering; the preview draws nothing meanwhile.
  const uint64_t shown = view.framesShown();
  r.webcamFrameSize().reset();
  EXPECT_EQ(drawAfter(view, 0.5), shown);
  EXPECT_TRUE(cameras().webcamSession->isRunning());
  EXPECT_TRUE(r.webcamFrameSize().size());

  r.showWebcamPreview();
  EXPECT_TRUE(r.webcamPreviewVisible());
  EXPECT_EQ(floating().windowOpacity(), 1.0);
  EXPECT_FALSE(floating().isClickThroughHidden());
  EXPECT_GT(drawAfter(view, 0.2), shown);
}

TEST_F(CameraPreviewWindowsTest, SizeButtonsResizeKeepingTheTopEdgeAndHighlightTheNewSize) {
  auto& r = makePreviewRecorder();
  r.setSelectedCameraDeviceID(QString("CamA"));
  settle();
  floating().setFrame({100, 500, 240, 135}, false);
  auto& view = floating().view();
  hoverAndClick(view, view.sizeButtonRect(WebcamPreviewSize::large).center());
  EXPECT_EQ(r.webcamPreviewSize(), WebcamPreviewSize::large);
  EXPECT_EQ(floating().frame(), (Rect{100, 342, 520, 293}));  // top edge still at 635
  EXPECT_EQ(view.content().currentSize, WebcamPreviewSize::large);
  EXPECT_EQ(defaults().string("webcamPreviewSize"), QString("large"));
  // Picking the size in force changes nothing, even after a drag.
  floating().setFrame({100, 342, 300, 169}, false);
  hoverAndClick(view, view.sizeButtonRect(WebcamPreviewSize::large).center());
  EXPECT_EQ(floating().frame(), (Rect{100, 342, 300, 169}));
}

TEST_F(CameraPreviewWindowsTest, TheTakeMarkerShowsOnlyDuringATakeAndOnlyWhileThePreviewShows) {
  auto& r = makePreviewRecorder();
  r.setSelectedCameraDeviceID(QString("CamA"));
  r.setExtraCameras({ExtraCameraConfig{QUuid::createUuid(), QString("CamB")}});
  settle();
  auto& view = floating().view();
  auto* extra = CameraPreviewWindows::extraCameraWindow(r, r.extraCameras()[0].id);
  ASSERT_NE(extra, nullptr);
  r.setIsRecording(true);
  EXPECT_TRUE(view.content().isRecording);
  EXPECT_TRUE(view.overlays().recordingMarker);
  EXPECT_TRUE(extra->view().content().isRecording);
  r.setIsRecording(false);
  EXPECT_FALSE(view.overlays().recordingMarker);
  EXPECT_FALSE(extra->view().content().isRecording);

  // A hidden main preview is not rebuilt; the extra windows always are.
  hoverAndClick(view, view.closeButtonRect().center());
  r.setIsRecording(true);
  EXPECT_FALSE(view.content().isRecording);
  EXPECT_TRUE(extra->view().content().isRecording);
  r.setIsRecording(false);
}

TEST_F(CameraPreviewWindowsTest, ExtraWindowsStackDownTheRightSideAndShowTheirCameras) {
  auto& r = makePreviewRecorder();
  const ExtraCameraConfig b{QUuid::createUuid(), QString("CamB")};
  const ExtraCameraConfig c{QUuid::createUuid(), QString("CamC")};
  r.setExtraCameras({b, c});
  settle();
  const Rect visible = CameraPreviewWindow::mainScreenVisibleFrame();
  const QRectF primary = CameraPreviewWindow::primaryScreenGeometry();
  int n = 0;
  for (const auto& row : {b, c}) {
    auto* w = CameraPreviewWindows::extraCameraWindow(r, row.id);
    ASSERT_NE(w, nullptr);
    const Point o = PreviewGeometry::extraCameraStackOrigin(visible, n++);
    EXPECT_EQ(w->frame(), (Rect{o.x, o.y, 240, 135}));
    EXPECT_EQ(QRectF(w->geometry()), PreviewGeometry::toTopDown(Rect{o.x, o.y, 240, 135}, primary));
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->frameAutosaveName(), "CameraPreviewWindow-" + *row.deviceID);
    EXPECT_GT(drawAfter(w->view(), 0.2), 0u);
  }
}

TEST_F(CameraPreviewWindowsTest, ClosingAnExtraPreviewHidesItUntilShowPreview) {
  auto& r = makePreviewRecorder();
  const ExtraCameraConfig b{QUuid::createUuid(), QString("CamB")};
  r.setExtraCameras({b});
  settle();
  auto* w = CameraPreviewWindows::extraCameraWindow(r, b.id);
  ASSERT_NE(w, nullptr);
  hoverAndClick(w->view(), w->view().closeButtonRect().center());
  EXPECT_TRUE(r.hiddenExtraCameraPreviews().contains(b.id));
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->windowOpacity(), 0.0);
  EXPECT_TRUE(w->isClickThroughHidden());
  auto tap = cameras().extraCameraRigs[0]->tap;
  tap->frameSize.reset();
  advance(0.3);
  EXPECT_TRUE(cameras().extraCameraRigs[0]->session->isRunning());
  EXPECT_TRUE(tap->frameSize.size());  // the camera keeps delivering

  // Hide and resize for a row without a rig change nothing.
  const QUuid stranger = QUuid::createUuid();
  CameraPreviewWindows::hideExtraCameraPreview(r, stranger);
  CameraPreviewWindows::resizeExtraCameraWindow(r, stranger, WebcamPreviewSize::large);
  EXPECT_EQ(r.hiddenExtraCameraPreviews().size(), 1);

  r.showExtraCameraPreview(b.id);
  EXPECT_FALSE(r.hiddenExtraCameraPreviews().contains(b.id));
  EXPECT_EQ(w->windowOpacity(), 1.0);
  EXPECT_FALSE(w->isClickThroughHidden());
}

TEST_F(CameraPreviewWindowsTest, ExtraSizeButtonsResizeKeepingTheTopEdge) {
  auto& r = makePreviewRecorder();
  const ExtraCameraConfig b{QUuid::createUuid(), QString("CamB")};
  r.setExtraCameras({b});
  settle();
  auto* w = CameraPreviewWindows::extraCameraWindow(r, b.id);
  ASSERT_NE(w, nullptr);
  w->setFrame({100, 500, 240, 135}, false);
  hoverAndClick(w->view(), w->view().sizeButtonRect(WebcamPreviewSize::large).center());
  EXPECT_EQ(w->frame(), (Rect{100, 342, 520, 293}));
  EXPECT_EQ(w->view().content().currentSize, WebcamPreviewSize::large);
  // The size shown follows the width, not a stored setting.
  w->setFrame({100, 342, 301, 169}, false);
  r.setIsRecording(false);  // any assignment rebuilds the content
  EXPECT_EQ(w->view().content().currentSize, WebcamPreviewSize::medium);
}

TEST_F(CameraPreviewWindowsTest, WindowFramesOutliveARestartOfTheRecorder) {
  auto& r = makePreviewRecorder();
  const ExtraCameraConfig b{QUuid::createUuid(), QString("CamB")};
  r.setSelectedCameraDeviceID(QString("CamA"));
  r.setExtraCameras({b});
  settle();
  floating().setFrame({300, 400, 360, 203}, false);
  CameraPreviewWindows::extraCameraWindow(r, b.id)->setFrame({50, 60, 520, 293}, false);

  restartRecorder();
  auto& again = *recorder_;
  again.setSelectedCameraDeviceID(QString("CamA"));
  again.setExtraCameras({b});
  settle();
  EXPECT_EQ(floating().frame(), (Rect{300, 400, 360, 203}));
  auto* w = CameraPreviewWindows::extraCameraWindow(again, b.id);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->frame(), (Rect{50, 60, 520, 293}));  // whatever the number of rigs
  // Kept with the other settings.
  EXPECT_TRUE(defaults().numberArray("WebcamFloatingPreviewWindow"));
  EXPECT_TRUE(defaults().numberArray("CameraPreviewWindow-CamB"));
}

}  // namespace
}  // namespace trovix::testing

// Under an X server (QT_QPA_PLATFORM=xcb): the floating preview and two extra
// previews on screen, each showing its simulated camera's moving pattern.
// TROVIX_PREVIEW_SHOT names a PNG file to keep the screenshot in.
namespace trovix::testing {
namespace {

QImage grabScreen() { return QGuiApplication::primaryScreen()->grabWindow(0).toImage(); }

TEST_F(CameraPreviewWindowsTest, OnScreenEachPreviewShowsItsCamerasMovingPicture) {
  if (QGuiApplication::platformName() != "xcb") {
    GTEST_SKIP() << "needs an X server: run with QT_QPA_PLATFORM=xcb and DISPLAY set";
  }
  auto& r = makePreviewRecorder();
  const ExtraCameraConfig b{QUuid::createUuid(), QString("CamB")};
  const ExtraCameraConfig c{QUuid::createUuid(), QString("CamC")};
  r.setSelectedCameraDeviceID(QString("CamA"));
  r.setExtraCameras({b, c});
  settle();
  floating().setFrame({40, 40, 360, 203}, false);
  std::vector<CameraPreviewWindow*> windows{&floating(), CameraPreviewWindows::extraCameraWindow(r, b.id),
                                            CameraPreviewWindows::extraCameraWindow(r, c.id)};
  auto drawAll = [&](double seconds) {
    advance(seconds);
    for (auto* w : windows) {
      w->view().pullFrame();
      w->view().repaint();
    }
    // Let the X server receive and show what was drawn.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QTest::qWait(200);
  };
  drawAll(0.2);
  const QImage first = grabScreen();
  drawAll(1.0);
  const QImage second = grabScreen();
  if (qEnvironmentVariableIsSet("TROVIX_PREVIEW_SHOT")) {
    const QString shot = qEnvironmentVariable("TROVIX_PREVIEW_SHOT");
    QDir().mkpath(QFileInfo(shot).absolutePath());
    EXPECT_TRUE(second.save(shot)) << shot.toStdString();
  }
  for (auto* w : windows) {
    ASSERT_NE(w, nullptr);
    const QRect g = w->view().pictureRect().translated(w->geometry().topLeft()).toRect().adjusted(4, 4, -4, -4);
    SCOPED_TRACE(w->frameAutosaveName().toStdString());
    ASSERT_TRUE(first.rect().contains(g));
    int lit = 0, changed = 0, samples = 0;
    for (int y = g.top(); y < g.bottom(); y += 7) {
      for (int x = g.left(); x < g.right(); x += 7) {
        ++samples;
        if (qGray(second.pixel(x, y)) > 24) ++lit;
        if (first.pixel(x, y) != second.pixel(x, y)) ++changed;
      }
    }
    EXPECT_GT(lit, samples / 4) << "the picture shows";
    EXPECT_GT(changed, 0) << "the picture moves";
  }
}

}  // namespace
}  // namespace trovix::testing
