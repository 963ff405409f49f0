#include "Platform/linux/v4l2/YCbCrRematrix.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace trovix {
namespace {

using Matrix3 = std::array<std::array<double, 3>, 3>;

Matrix3 multiply(const Matrix3& a, const Matrix3& b) {
  Matrix3 m{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) m[i][j] += a[i][k] * b[k][j];
  return m;
}

void weights(YCbCrEncoding::Matrix m, double& kr, double& kb) {
  if (m == YCbCrEncoding::Matrix::BT709) {
    kr = 0.2126;
    kb = 0.0722;
  } else {
    kr = 0.299;
    kb = 0.114;
  }
}

// R'G'B' from (Y, Pb, Pr), Y in 0..1 and Pb, Pr in -0.5..0.5.
Matrix3 toRgb(YCbCrEncoding::Matrix m) {
  double kr, kb;
  weights(m, kr, kb);
  const double kg = 1.0 - kr - kb;
  const double rPr = 2.0 * (1.0 - kr), bPb = 2.0 * (1.0 - kb);
  return {{{1.0, 0.0, rPr}, {1.0, -kb * bPb / kg, -kr * rPr / kg}, {1.0, bPb, 0.0}}};
}

// (Y, Pb, Pr) from R'G'B'.
Matrix3 fromRgb(YCbCrEncoding::Matrix m) {
  double kr, kb;
  weights(m, kr, kb);
  const double kg = 1.0 - kr - kb;
  return {{{kr, kg, kb},
           {-kr / (2.0 * (1.0 - kb)), -kg / (2.0 * (1.0 - kb)), 0.5},
           {0.5, -kg / (2.0 * (1.0 - kr)), -kb / (2.0 * (1.0 - kr))}}};
}

int32_t fixed(double v) { return int32_t(std::lround(v * 16384.0)); }

}  // namespace

YCbCrRematrix::YCbCrRematrix(YCbCrEncoding from, YCbCrEncoding to) {
  identity_ = from == to;
  const Matrix3 m = multiply(fromRgb(to.matrix), toRgb(from.matrix));
  const double ys = from.fullRange ? 255.0 : 219.0, cs = from.fullRange ? 255.0 : 224.0;
  const double yd = to.fullRange ? 255.0 : 219.0, cd = to.fullRange ? 255.0 : 224.0;
  const double yOffFrom = from.fullRange ? 0.0 : 16.0, yOffTo = to.fullRange ? 0.0 : 16.0;
  // The luma row of `m` is (1, 0, 0) only for equal matrices; the chroma rows
  // never depend on luma (grey stays grey).
  kY_ = fixed(m[0][0] * yd / ys);
  kYb_ = fixed(m[0][1] * yd / cs);
  kYr_ = fixed(m[0][2] * yd / cs);
  yOffset_ = int32_t(std::lround(yOffTo * 16384.0)) - kY_ * int32_t(yOffFrom) + 8192;
  kBb_ = fixed(m[1][1] * cd / cs);
  kBr_ = fixed(m[1][2] * cd / cs);
  kRb_ = fixed(m[2][1] * cd / cs);
  kRr_ = fixed(m[2][2] * cd / cs);
}

__attribute__((optimize("O3"))) void YCbCrRematrix::applyRows(uint8_t* luma0, uint8_t* luma1, uint8_t* chroma,
                                                               int32_t pairs) const {
  auto clamp8 = [](int32_t v) { return uint8_t(std::clamp(v, 0, 255)); };
  for (int32_t i = 0; i < pairs; ++i) {
    const int32_t cb = int32_t(chroma[2 * i]) - 128, cr = int32_t(chroma[2 * i + 1]) - 128;
    const int32_t d = cb * kYb_ + cr * kYr_ + yOffset_;
    luma0[2 * i] = clamp8((int32_t(luma0[2 * i]) * kY_ + d) >> 14);
    luma0[2 * i + 1] = clamp8((int32_t(luma0[2 * i + 1]) * kY_ + d) >> 14);
    if (luma1) {
      luma1[2 * i] = clamp8((int32_t(luma1[2 * i]) * kY_ + d) >> 14);
      luma1[2 * i + 1] = clamp8((int32_t(luma1[2 * i + 1]) * kY_ + d) >> 14);
    }
    chroma[2 * i] = clamp8(128 + ((cb * kBb_ + cr * kBr_ + 8192) >> 14));
    chroma[2 * i + 1] = clamp8(128 + ((cb * kRb_ + cr * kRr_ + 8192) >> 14));
  }
}

void YCbCrRematrix::apply(PixelBuffer& px) const {
  if (identity_ || px.planeCount() < 2) return;
  const auto& luma = px.plane(0);
  const auto& chroma = px.plane(1);
  const int32_t pairs = luma.width / 2;
  for (int32_t row = 0; row < chroma.height; ++row) {
    uint8_t* y0 = luma.base + size_t(2 * row) * size_t(luma.bytesPerRow);
    uint8_t* y1 = 2 * row + 1 < luma.height ? y0 + luma.bytesPerRow : nullptr;
    applyRows(y0, y1, chroma.base + size_t(row) * size_t(chroma.bytesPerRow), pairs);
  }
}

void YCbCrRematrix::apply(uint8_t& y, uint8_t& cb, uint8_t& cr) const {
  uint8_t luma[2] = {y, y}, chroma[2] = {cb, cr};
  applyRows(luma, nullptr, chroma, 1);
  y = luma[0];
  cb = chroma[0];
  cr = chroma[1];
}

}  // namespace trovix
