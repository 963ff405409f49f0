#include <gtest/gtest.h>

#include <QEnterEvent>
#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <cstring>

#include "ScreenRecorder/previews/CameraPreviewView.h"
#include "ScreenRecorder/previews/PreviewPicture.h"

namespace trovix {
namespace {

Ref<SampleBuffer> bgraFrame(int w, int h, uint8_t b, uint8_t g, uint8_t r) {
  auto px = PixelBuffer::make(w, h, PixelFormat::BGRA);
  for (int row = 0; row < h; ++row) {
    uint8_t* p = px->baseAddress(0) + row * px->bytesPerRow(0);
    for (int i = 0; i < w; ++i) {
      p[4 * i] = b;
      p[4 * i + 1] = g;
      p[4 * i + 2] = r;
      p[4 * i + 3] = 255;
    }
  }
  return SampleBuffer::makeVideo(px, MediaTime(0, 30), MediaTime(1, 30));
}

// A frame whose every plane holds a fine pattern, so that any resampling of
// its picture shows.
Ref<SampleBuffer> patternFrame(int w, int h, uint32_t format) {
  auto px = PixelBuffer::make(w, h, format);
  for (int plane = 0; plane < px->planeCount(); ++plane) {
    for (int row = 0; row < px->plane(plane).height; ++row) {
      uint8_t* line = px->baseAddress(plane) + size_t(row) * px->bytesPerRow(plane);
      for (int i = 0; i < px->bytesPerRow(plane); ++i) line[i] = uint8_t((i * 37 + row * 101) & 0xff);
    }
  }
  return SampleBuffer::makeVideo(px, MediaTime(0, 30), MediaTime(1, 30));
}

class CameraPreviewViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    view.resize(320, 180);
    WebcamPreviewView content;
    content.session = feed;
    content.currentSize = WebcamPreviewSize::medium;
    content.onPick = [this](WebcamPreviewSize s) { picks.push_back(s); };
    content.onClose = [this] { ++closes; };
    view.setContent(content);
    view.show();
  }
  void hover(bool in) {
    if (in) {
      QEnterEvent e(QPointF(50, 50), QPointF(50, 50), QPointF(50, 50));
      QCoreApplication::sendEvent(&view, &e);
    } else {
      QEvent e(QEvent::Leave);
      QCoreApplication::sendEvent(&view, &e);
    }
  }
  void click(QPointF p) { QTest::mouseClick(&view, Qt::LeftButton, {}, p.toPoint()); }
  QImage grab() { return view.grab().toImage(); }

  std::shared_ptr<CameraPreviewFeed> feed = std::make_shared<CameraPreviewFeed>();
  CameraPreviewView view;
  std::vector<WebcamPreviewSize> picks;
  int closes = 0;
};

TEST_F(CameraPreviewViewTest, ShowsOnlyThePictureUntilThePointerComesOver) {
  EXPECT_FALSE(view.hovering());
  EXPECT_EQ(view.overlays(), PreviewOverlays::forState(false, WebcamPreviewSize::medium, false));
  // Controls are not there to press while the pointer is away.
  click(view.closeButtonRect().center());
  EXPECT_EQ(closes, 0);

  hover(true);
  EXPECT_TRUE(view.hovering());
  EXPECT_TRUE(view.overlays().closeButton);
  EXPECT_TRUE(view.overlays().hint);  // medium shows the hint
  hover(false);
  EXPECT_FALSE(view.hovering());
}

TEST_F(CameraPreviewViewTest, SizeButtonsAndCloseButtonCallTheOwner) {
  hover(true);
  for (auto s : WebcamPreviewSizes::allCases) click(view.sizeButtonRect(s).center());
  // Every button calls back, the highlighted one too: the owner decides.
  EXPECT_EQ(picks, (std::vector<WebcamPreviewSize>{WebcamPreviewSize::small, WebcamPreviewSize::medium,
                                                    WebcamPreviewSize::large}));
  click(view.closeButtonRect().center());
  EXPECT_EQ(closes, 1);
  // The picture itself is no button.
  click(QPointF(100, 90));
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(picks.size(), 3u);
}

TEST_F(CameraPreviewViewTest, ControlsSitWhereTheLayoutPutsThem) {
  // 320 × 180: close top right, size row bottom centre, grip bottom right.
  EXPECT_EQ(view.closeButtonRect(), QRectF(294, 6, 20, 20));
  EXPECT_EQ(view.sizeRowRect(), QRectF(124, 152, 72, 22));
  EXPECT_EQ(view.sizeButtonRect(WebcamPreviewSize::small), QRectF(127, 155, 20, 16));
  EXPECT_EQ(view.sizeButtonRect(WebcamPreviewSize::large), QRectF(173, 155, 20, 16));
  EXPECT_EQ(view.gripRect(), QRectF(304, 164, 14, 14));
  EXPECT_EQ(view.markerRect().x(), 6);
  EXPECT_EQ(view.markerRect().bottom(), 174);
}

TEST_F(CameraPreviewViewTest, TheTakeMarkerShowsDuringATakeAndGivesWayToTheControls) {
  auto content = view.content();
  content.isRecording = true;
  view.setContent(content);
  EXPECT_TRUE(view.overlays().recordingMarker);
  EXPECT_EQ(view.overlays().markerOpacity, 1);
  // Drawn in the lower left: its red dot is there.
  const QImage shot = grab();
  const QRectF marker = view.markerRect();
  const QRgb dot = shot.pixel(int(marker.x() + 9), int(marker.center().y()));
  EXPECT_GT(qRed(dot), 200);
  EXPECT_LT(qGreen(dot), 140);
  hover(true);
  EXPECT_EQ(view.overlays().markerOpacity, 0);
  content.isRecording = false;
  view.setContent(content);
  EXPECT_FALSE(view.overlays().recordingMarker);
}

TEST_F(CameraPreviewViewTest, DrawsTheNewestFrameLetterboxedOnlyWhileShown) {
  EXPECT_TRUE(feed->isWatched());
  EXPECT_FALSE(view.pullFrame());  // nothing yet
  feed->offer(bgraFrame(640, 480, 0, 0, 255));  // 4:3 red
  ASSERT_TRUE(view.pullFrame());
  EXPECT_FALSE(view.pullFrame());  // the same frame is not drawn twice
  EXPECT_EQ(view.framesShown(), 1u);
  EXPECT_EQ(view.pictureRect(), QRectF(40, 0, 240, 180));
  const QImage shot = grab();
  EXPECT_EQ(shot.pixel(10, 90), qRgb(0, 0, 0));      // bar at the left
  EXPECT_EQ(shot.pixel(310, 90), qRgb(0, 0, 0));     // bar at the right
  EXPECT_GT(qRed(shot.pixel(160, 90)), 240);  // the picture
  EXPECT_LT(qGreen(shot.pixel(160, 90)), 10);

  view.hide();
  EXPECT_FALSE(view.isDrawing());
  EXPECT_FALSE(feed->isWatched());
  feed->offer(bgraFrame(640, 480, 0, 255, 0));
  EXPECT_FALSE(view.pullFrame());
  EXPECT_EQ(view.framesShown(), 1u);
}

// A picture made for the view's place, even when the place is up to a pixel
// larger than the picture's even size, is copied pixel for pixel, centred:
// neither blurred nor resampled at every paint.
TEST_F(CameraPreviewViewTest, APictureMadeForItsPlaceIsDrawnPixelForPixel) {
  struct Case {
    const char* name;
    QSize view;
    QSize frame;
    uint32_t format;
  };
  const Case cases[] = {
      {"1080p camera in a 360-point preview", {360, 203}, {1920, 1080}, PixelFormat::NV12},
      {"1080p camera in a 240-point preview", {240, 135}, {1920, 1080}, PixelFormat::NV12},
      {"a frame of the picture's own size", {360, 203}, {360, 202}, PixelFormat::BGRA},
      {"4:3 camera, bars at the sides", {320, 180}, {640, 480}, PixelFormat::BGRA},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    view.resize(c.view);
    const auto frame = patternFrame(c.frame.width(), c.frame.height(), c.format);
    feed->offer(frame);
    ASSERT_TRUE(view.pullFrame());
    PreviewPicture expected;
    ASSERT_TRUE(expected.update(*frame, c.view));
    const QImage& picture = expected.image();
    const QRectF place = view.pictureRect();
    ASSERT_LE(std::abs(place.width() - picture.width()), 1.0);
    ASSERT_LE(std::abs(place.height() - picture.height()), 1.0);
    const QImage shot = grab().convertToFormat(QImage::Format_RGB32);
    const int left = int(std::round(place.center().x() - picture.width() / 2.0));
    const int top = int(std::round(place.center().y() - picture.height() / 2.0));
    int differing = 0;
    for (int y = 0; y < picture.height(); ++y) {
      for (int x = 0; x < picture.width(); ++x) differing += shot.pixel(left + x, top + y) != picture.pixel(x, y);
    }
    EXPECT_EQ(differing, 0) << "of " << picture.width() * picture.height() << " pixels";
  }
}

TEST_F(CameraPreviewViewTest, NoSessionShowsNoPicture) {
  feed->offer(bgraFrame(64, 36, 255, 255, 255));
  ASSERT_TRUE(view.pullFrame());
  auto content = view.content();
  content.session = nullptr;
  view.setContent(content);
  EXPECT_FALSE(feed->isWatched());
  EXPECT_TRUE(view.pictureRect().isEmpty());
  EXPECT_EQ(grab().pixel(160, 90), qRgb(0, 0, 0));
}

}  // namespace
}  // namespace trovix
