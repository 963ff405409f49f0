// Camera colours: the camera's samples are read with their own matrix and
// range and come out of the backend in the encoding the rest of the program
// reads them with (NV12: BT.709; BGRA: the camera's R'G'B').
#include <gtest/gtest.h>
#include <libyuv/convert_argb.h>
#include <linux/videodev2.h>

#include <array>
#include <cmath>
#include <cstdlib>

#include "Platform/linux/v4l2/YCbCrRematrix.h"
#include "V4l2TestSupport.h"

namespace trovix::v4l2test {
namespace {

struct Rgb {
  double r, g, b;
};

// Textbook encoding and decoding, in double.
void weightsOf(YCbCrEncoding::Matrix m, double& kr, double& kb) {
  kr = m == YCbCrEncoding::Matrix::BT709 ? 0.2126 : 0.299;
  kb = m == YCbCrEncoding::Matrix::BT709 ? 0.0722 : 0.114;
}

std::array<uint8_t, 3> encode(Rgb c, YCbCrEncoding e) {
  double kr, kb;
  weightsOf(e.matrix, kr, kb);
  const double y = (kr * c.r + (1 - kr - kb) * c.g + kb * c.b) / 255.0;
  const double pb = (c.b / 255.0 - y) / (2 * (1 - kb)), pr = (c.r / 255.0 - y) / (2 * (1 - kr));
  const double ys = e.fullRange ? 255 : 219, yo = e.fullRange ? 0 : 16, cs = e.fullRange ? 255 : 224;
  auto q = [](double v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); };
  return {q(yo + ys * y), q(128 + cs * pb), q(128 + cs * pr)};
}

Rgb decode(std::array<uint8_t, 3> s, YCbCrEncoding e) {
  double kr, kb;
  weightsOf(e.matrix, kr, kb);
  const double ys = e.fullRange ? 255 : 219, yo = e.fullRange ? 0 : 16, cs = e.fullRange ? 255 : 224;
  const double y = (s[0] - yo) / ys, pb = (s[1] - 128) / cs, pr = (s[2] - 128) / cs;
  const double r = y + 2 * (1 - kr) * pr, b = y + 2 * (1 - kb) * pb;
  const double g = (y - kr * r - kb * b) / (1 - kr - kb);
  return {r * 255, g * 255, b * 255};
}

TEST(YCbCrRematrix, ColoursSurviveAChangeOfMatrixAndRange) {
  using M = YCbCrEncoding::Matrix;
  struct Case {
    const char* name;
    YCbCrEncoding from, to;
  };
  const Case cases[] = {{"JPEG to video-range BT.709", {M::BT601, true}, {M::BT709, false}},
                        {"JPEG to full-range BT.709", {M::BT601, true}, {M::BT709, true}},
                        {"YUYV to video-range BT.709", {M::BT601, false}, {M::BT709, false}},
                        {"YUYV to full-range BT.709", {M::BT601, false}, {M::BT709, true}},
                        {"range only, full to video", {M::BT709, true}, {M::BT709, false}},
                        {"range only, video to full", {M::BT709, false}, {M::BT709, true}}};
  const Rgb colours[] = {{192, 0, 0},   {0, 192, 0},     {0, 0, 192},   {192, 192, 0}, {0, 192, 192},
                         {192, 0, 192}, {64, 64, 64},    {255, 255, 255}, {0, 0, 0},   {30, 200, 120},
                         {240, 120, 20}, {128, 128, 128}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const YCbCrRematrix rematrix(c.from, c.to);
    for (const auto& rgb : colours) {
      auto s = encode(rgb, c.from);
      rematrix.apply(s[0], s[1], s[2]);
      const Rgb back = decode(s, c.to);
      SCOPED_TRACE(::testing::Message() << rgb.r << "," << rgb.g << "," << rgb.b);
      // Two roundings of 8-bit samples, one of them on the coarser video range.
      EXPECT_NEAR(back.r, rgb.r, 3.0);
      EXPECT_NEAR(back.g, rgb.g, 3.0);
      EXPECT_NEAR(back.b, rgb.b, 3.0);
    }
  }
}

TEST(YCbCrRematrix, RangeEndsMapOntoEachOther) {
  using M = YCbCrEncoding::Matrix;
  const YCbCrRematrix compress({M::BT709, true}, {M::BT709, false}), expand({M::BT709, false}, {M::BT709, true});
  uint8_t y = 0, cb = 0, cr = 255;
  compress.apply(y, cb, cr);
  EXPECT_EQ(y, 16);
  EXPECT_EQ(cb, 16);
  EXPECT_EQ(cr, 240);
  expand.apply(y, cb, cr);
  EXPECT_EQ(y, 0);
  EXPECT_LE(cb, 1) << "video-range 16 lies halfway between full-range 0 and 1";
  EXPECT_EQ(cr, 255);
  y = 255;
  compress.apply(y, cb, cr);
  EXPECT_EQ(y, 235);
  EXPECT_TRUE(YCbCrRematrix({M::BT601, false}, {M::BT601, false}).isIdentity());
}

// The picture a camera delivered, and the one it was made from.
struct ColourCase {
  const char* name;
  FakeCameraModel model;
  int32_t width, height;
  uint32_t code;
  uint32_t delivered;
};

FakeCameraModel uvc4K422() {
  auto m = FakeCameraModel::uvc4K();
  m.jpeg422 = true;
  return m;
}

class V4l2ColourTest : public V4l2Test, public ::testing::WithParamInterface<ColourCase> {};

// The delivered picture as R'G'B' (BGRA), read as the writers and previews
// read it: NV12 as BT.709 (textbook arithmetic, each pixel with its block's
// chroma).
Ref<PixelBuffer> asBgra(const PixelBuffer& px) {
  auto out = PixelBuffer::make(px.width(), px.height(), PixelFormat::BGRA);
  if (px.pixelFormat() == PixelFormat::BGRA) {
    libyuv::ARGBCopy(px.baseAddress(0), px.bytesPerRow(0), out->baseAddress(0), out->bytesPerRow(0), px.width(),
                     px.height());
    return out;
  }
  const YCbCrEncoding e{YCbCrEncoding::Matrix::BT709, px.pixelFormat() == PixelFormat::NV12Full};
  auto q = [](double v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); };
  for (int32_t y = 0; y < px.height(); ++y) {
    const uint8_t* luma = px.baseAddress(0) + size_t(y) * size_t(px.bytesPerRow(0));
    const uint8_t* chroma = px.baseAddress(1) + size_t(y / 2) * size_t(px.bytesPerRow(1));
    uint8_t* to = out->baseAddress(0) + size_t(y) * size_t(out->bytesPerRow(0));
    for (int32_t x = 0; x < px.width(); ++x) {
      const Rgb c = decode({luma[x], chroma[x & ~1], chroma[(x & ~1) + 1]}, e);
      to[4 * x] = q(c.b);
      to[4 * x + 1] = q(c.g);
      to[4 * x + 2] = q(c.r);
      to[4 * x + 3] = 255;
    }
  }
  return out;
}

TEST_P(V4l2ColourTest, DeliveredPicturesShowTheCamerasColours) {
  const auto& c = GetParam();
  constexpr uint32_t kSeed = 5;
  fake_->plug(c.model, kSeed);
  auto cam = makeBackend().devices(MediaType::Video).at(0);
  ASSERT_TRUE(configure(*cam, c.width, c.height, c.code, 30.0));

  auto session = backend_->makeSession();
  PlatformError error;
  auto input = backend_->makeDeviceInput(cam, &error);
  ASSERT_TRUE(input) << error.description;
  session->addInput(input);
  auto output = backend_->makeVideoDataOutput();
  output->setPixelFormat(c.delivered);
  std::mutex mutex;
  Ref<SampleBuffer> last;
  size_t count = 0;
  output->setSampleBufferDelegate(
      [&](CaptureOutput&, const Ref<SampleBuffer>& b) {
        std::lock_guard l(mutex);
        last = b;
        ++count;
      },
      SerialQueue::create("test.v4l2.colours"));
  session->addOutput(output);
  session->startRunning();
  sessions_.push_back(session);
  advance(0.2);
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard l(mutex);
    return count >= 6;
  }));
  session->stopRunning();

  std::lock_guard l(mutex);
  ASSERT_EQ(last->pixelBuffer->pixelFormat(), c.delivered);
  const auto counter = SimPattern::readCounter(*last->pixelBuffer);
  ASSERT_TRUE(counter) << "the picture is the camera's";
  auto seen = asBgra(*last->pixelBuffer);
  auto made = PixelBuffer::make(c.width, c.height, PixelFormat::BGRA);
  SimPattern::draw(*made, *counter, kSeed, false);

  // Along a row through the colour bars, away from their edges (chroma is
  // shared by neighbouring pixels).
  const int32_t y = c.height * 3 / 8;
  const uint8_t* a = seen->baseAddress(0) + size_t(y) * size_t(seen->bytesPerRow(0));
  const uint8_t* b = made->baseAddress(0) + size_t(y) * size_t(made->bytesPerRow(0));
  double worst = 0, sum = 0;
  int samples = 0;
  for (int32_t x = 16; x < c.width - 16; ++x) {
    if (std::memcmp(b + 4 * (x - 16), b + 4 * x, 4) != 0 || std::memcmp(b + 4 * (x + 16), b + 4 * x, 4) != 0) continue;
    for (int ch = 0; ch < 3; ++ch) {
      const double d = std::abs(int(a[4 * x + ch]) - int(b[4 * x + ch]));
      worst = std::max(worst, d);
      sum += d;
    }
    ++samples;
  }
  ASSERT_GT(samples, c.width / 3);
  // Read with the wrong matrix, the bars are off by 15 to 20 levels.
  EXPECT_LE(worst, 6.0) << "worst channel difference";
  EXPECT_LE(sum / (3.0 * samples), 2.5) << "mean channel difference";
}

INSTANTIATE_TEST_SUITE_P(
    Cameras, V4l2ColourTest,
    ::testing::Values(
        ColourCase{"MotionJpeg420ToNV12", FakeCameraModel::uvc4K(), 1280, 720, kMJPG, PixelFormat::NV12},
        ColourCase{"MotionJpeg420ToFullRange", FakeCameraModel::uvc4K(), 1280, 720, kMJPG, PixelFormat::NV12Full},
        ColourCase{"MotionJpeg420ToBGRA", FakeCameraModel::uvc4K(), 1280, 720, kMJPG, PixelFormat::BGRA},
        ColourCase{"MotionJpeg422ToNV12", uvc4K422(), 1280, 720, kMJPG, PixelFormat::NV12},
        ColourCase{"MotionJpeg422ToFullRange", uvc4K422(), 1280, 720, kMJPG, PixelFormat::NV12Full},
        ColourCase{"MotionJpeg422ToBGRA", uvc4K422(), 1280, 720, kMJPG, PixelFormat::BGRA},
        ColourCase{"YuyvToNV12", FakeCameraModel::uvc4K(), 640, 480, kYUYV, PixelFormat::NV12},
        ColourCase{"YuyvToFullRange", FakeCameraModel::uvc4K(), 640, 480, kYUYV, PixelFormat::NV12Full},
        ColourCase{"YuyvToBGRA", FakeCameraModel::uvc4K(), 640, 480, kYUYV, PixelFormat::BGRA}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace trovix::v4l2test
