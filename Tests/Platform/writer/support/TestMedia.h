#pragma once
#include <QString>
#include <QTemporaryDir>
#include <chrono>
#include <cstdint>
#include <memory>

#include "Platform/media/SampleBuffer.h"
#include "Platform/writer/AssetWriter.h"

namespace trovix::testing {

// A moving test pattern with a frame counter and a band of noise (so that an
// encoder has something to spend its bits on), in BGRA or NV12.
class PatternSource {
 public:
  PatternSource(int width, int height, uint32_t pixelFormat);
  Ref<PixelBuffer> frame(int64_t index);
  // A frame of one colour (BGRA: b, g, r; NV12: y, cb, cr).
  Ref<PixelBuffer> solid(uint8_t a, uint8_t b, uint8_t c);

 private:
  std::shared_ptr<PixelBufferPool> pool_;
  int width_, height_;
  uint32_t format_;
};

// Interleaved float32 audio: a sine of `hz` at `amplitude` per channel (the
// channel number shifts the frequency), continuing from `firstFrame`.
Ref<SampleBuffer> sineBuffer(int channels, int64_t frames, int64_t firstFrame, double hz, double amplitude, MediaTime pts);
// The same as int16.
Ref<SampleBuffer> sineBufferInt16(int channels, int64_t frames, int64_t firstFrame, double hz, double amplitude, MediaTime pts);
double sineValue(int64_t frame, int channel, double hz, double amplitude);

// Waits until the input takes more (the writer's threads are draining), at
// most a few seconds; false when it never did.
bool waitUntilReady(const AssetWriterInput& input);
// The same, giving up at once when the writer stops writing.
bool waitUntilReady(const AssetWriterInput& input, const AssetWriter& writer);
// finishWriting and wait for its completion handler.
bool finishAndWait(AssetWriter& writer, std::chrono::seconds limit = std::chrono::seconds(120));

// A session start time as the host clock would give it.
inline MediaTime sessionStart() { return MediaTime(123'456'789'012, MediaTime::kHostTimescale); }

}  // namespace trovix::testing
