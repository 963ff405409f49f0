#pragma once
#include <cstdint>

#include "Platform/media/SampleBuffer.h"

namespace trovix {

// The YCbCr encoding of a picture's samples: the matrix that made them from
// R'G'B' and their range (full 0-255, or video 16-235 / 16-240).
struct YCbCrEncoding {
  enum class Matrix { BT601, BT709 };
  Matrix matrix = Matrix::BT601;
  bool fullRange = false;
  friend bool operator==(const YCbCrEncoding&, const YCbCrEncoding&) = default;
};

// Rewrites NV12 samples from one YCbCr encoding into another, in place. Both
// sides share primaries and transfer function (a UVC camera's pictures have
// BT.709 primaries and transfer under the BT.601 matrix), so the change is one
// 3x3 matrix on (Y, Cb, Cr), applied in 14-bit fixed point; the four luma
// samples of a 2x2 block use the block's one chroma pair.
class YCbCrRematrix {
 public:
  YCbCrRematrix(YCbCrEncoding from, YCbCrEncoding to);

  bool isIdentity() const { return identity_; }
  // `pixels` must be NV12 (either range: the encodings given say which).
  void apply(PixelBuffer& pixels) const;
  // One pixel: luma `y` with its chroma pair.
  void apply(uint8_t& y, uint8_t& cb, uint8_t& cr) const;

 private:
  void applyRows(uint8_t* luma0, uint8_t* luma1, uint8_t* chroma, int32_t pairs) const;

  bool identity_ = false;
  // Y' = (Y * kY + Cb * kYb + Cr * kYr + yOffset) >> 14, Cb and Cr centred on 0;
  // Cb' = 128 + (Cb * kBb + Cr * kBr) >> 14; Cr' = 128 + (Cb * kRb + Cr * kRr) >> 14.
  int32_t kY_ = 0, kYb_ = 0, kYr_ = 0, yOffset_ = 0;
  int32_t kBb_ = 0, kBr_ = 0, kRb_ = 0, kRr_ = 0;
};

}  // namespace trovix
