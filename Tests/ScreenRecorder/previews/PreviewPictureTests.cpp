#include <gtest/gtest.h>

#include <cstring>

#include "ScreenRecorder/previews/PreviewPicture.h"

namespace trovix {
namespace {

// A frame of one colour: NV12 from Y, Cb, Cr, or BGRA from B, G, R.
Ref<SampleBuffer> nv12Frame(int w, int h, uint8_t y, uint8_t cb, uint8_t cr, uint32_t format = PixelFormat::NV12) {
  auto px = PixelBuffer::make(w, h, format);
  for (int row = 0; row < h; ++row) std::memset(px->baseAddress(0) + row * px->bytesPerRow(0), y, size_t(w));
  for (int row = 0; row < (h + 1) / 2; ++row) {
    uint8_t* uv = px->baseAddress(1) + row * px->bytesPerRow(1);
    for (int i = 0; i < (w + 1) / 2; ++i) {
      uv[2 * i] = cb;
      uv[2 * i + 1] = cr;
    }
  }
  return SampleBuffer::makeVideo(px, MediaTime(0, 30), MediaTime(1, 30));
}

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

void expectColour(const QImage& image, QRgb expected, int tolerance) {
  ASSERT_FALSE(image.isNull());
  for (QPoint p : {QPoint(0, 0), QPoint(image.width() / 2, image.height() / 2),
                   QPoint(image.width() - 1, image.height() - 1)}) {
    const QRgb c = image.pixel(p);
    EXPECT_NEAR(qRed(c), qRed(expected), tolerance) << "at " << p.x() << "," << p.y();
    EXPECT_NEAR(qGreen(c), qGreen(expected), tolerance) << "at " << p.x() << "," << p.y();
    EXPECT_NEAR(qBlue(c), qBlue(expected), tolerance) << "at " << p.x() << "," << p.y();
  }
}

TEST(PreviewPicture, FittedSizeNeverGrowsTheFrameAndKeepsItsAspect) {
  EXPECT_EQ(PreviewPicture::fittedSize({1920, 1080}, {360, 203}), QSize(360, 202));
  EXPECT_EQ(PreviewPicture::fittedSize({1920, 1080}, {720, 406}), QSize(720, 404));
  EXPECT_EQ(PreviewPicture::fittedSize({640, 480}, {1040, 586}), QSize(640, 480));  // never scaled up
  EXPECT_EQ(PreviewPicture::fittedSize({640, 480}, {320, 180}), QSize(240, 180));   // 4:3 stays 4:3
  EXPECT_EQ(PreviewPicture::fittedSize({3840, 2160}, {}), QSize(3840, 2160));
  EXPECT_TRUE(PreviewPicture::fittedSize({}, {100, 100}).isEmpty());
}

TEST(PreviewPicture, ConvertsCameraFormatsToTheirColours) {
  struct Case {
    const char* name;
    Ref<SampleBuffer> frame;
    QSize target;
    QSize expectedSize;
    QRgb expected;
  };
  // BT.709 video range: Y 63, Cb 102, Cr 240 is a strong red; Y 173, Cb 42,
  // Cr 26 is a yellow-green. Full range: Y 128, Cb 128, Cr 128 is mid grey.
  const Case cases[] = {
      {"NV12 red, scaled down", nv12Frame(1920, 1080, 63, 102, 240), {360, 203}, {360, 202}, qRgb(255, 0, 0)},
      {"NV12 at its own size", nv12Frame(320, 180, 173, 42, 26), {640, 360}, {320, 180}, qRgb(0, 255, 0)},
      {"NV12 full range grey", nv12Frame(640, 360, 128, 128, 128, PixelFormat::NV12Full), {320, 180}, {320, 180},
       qRgb(128, 128, 128)},
      {"BGRA blue, scaled down", bgraFrame(1280, 720, 255, 0, 0), {320, 180}, {320, 180}, qRgb(0, 0, 255)},
      {"BGRA at its own size", bgraFrame(64, 48, 10, 200, 30), {640, 480}, {64, 48}, qRgb(30, 200, 10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PreviewPicture picture;
    ASSERT_TRUE(picture.update(*c.frame, c.target));
    EXPECT_EQ(picture.image().size(), c.expectedSize);
    EXPECT_EQ(picture.frameSize(), QSize(c.frame->pixelBuffer->width(), c.frame->pixelBuffer->height()));
    expectColour(picture.image(), c.expected, 12);
  }
}

TEST(PreviewPicture, KeepsTheLastPictureWhenAFrameCannotBeShown) {
  PreviewPicture picture;
  ASSERT_TRUE(picture.update(*bgraFrame(32, 18, 0, 0, 255), {32, 18}));
  auto other = SampleBuffer::makeVideo(PixelBuffer::make(32, 18, fourCC("yuvs")), MediaTime(0, 30), MediaTime(1, 30));
  EXPECT_FALSE(picture.update(*other, {32, 18}));
  auto audio = SampleBuffer::makeAudio(AudioFormat::float32(48000, 1), 480, MediaTime(0, 48000));
  EXPECT_FALSE(picture.update(*audio, {32, 18}));
  expectColour(picture.image(), qRgb(255, 0, 0), 2);
}

}  // namespace
}  // namespace trovix
