#include "Platform/writer/support/TestMedia.h"

#include <cmath>
#include <cstring>
#include <future>
#include <thread>

namespace trovix::testing {

PatternSource::PatternSource(int width, int height, uint32_t pixelFormat)
    : pool_(PixelBufferPool::create(width, height, pixelFormat)), width_(width), height_(height), format_(pixelFormat) {}

namespace {
uint32_t noise(uint32_t& s) {
  s = s * 1664525u + 1013904223u;
  return s >> 24;
}
void bgraPixel(uint8_t* p, uint8_t r, uint8_t g, uint8_t b) {
  p[0] = b;
  p[1] = g;
  p[2] = r;
  p[3] = 255;
}
}  // namespace

Ref<PixelBuffer> PatternSource::frame(int64_t index) {
  auto px = pool_->make();
  uint32_t seed = uint32_t(index) * 2654435761u + 1;
  const int bar = int((index * 7) % std::max(1, width_));
  for (int y = 0; y < height_; ++y) {
    for (int x = 0; x < width_; ++x) {
      uint8_t r, g, b;
      if (y < height_ / 4) {
        // Frame counter: 16 cells, one per bit of the index.
        int bit = x * 16 / std::max(1, width_);
        uint8_t v = (index >> bit) & 1 ? 235 : 16;
        r = g = b = v;
      } else if (y < height_ / 2) {
        uint8_t n = uint8_t(noise(seed));
        r = n;
        g = uint8_t(n ^ 0x5A);
        b = uint8_t(255 - n);
      } else {
        r = uint8_t((x + index * 3) & 255);
        g = uint8_t((y * 2) & 255);
        b = std::abs(x - bar) < 8 ? 255 : 40;
      }
      if (format_ == PixelFormat::BGRA) {
        bgraPixel(px->baseAddress(0) + size_t(y) * size_t(px->bytesPerRow(0)) + size_t(x) * 4, r, g, b);
      } else {
        px->baseAddress(0)[size_t(y) * size_t(px->bytesPerRow(0)) + size_t(x)] = uint8_t(16 + (r * 2 + g * 5 + b) / 8 * 219 / 255);
        if ((x & 1) == 0 && (y & 1) == 0) {
          uint8_t* c = px->baseAddress(1) + size_t(y / 2) * size_t(px->bytesPerRow(1)) + size_t(x);
          c[0] = uint8_t(128 + (int(b) - int(g)) / 4);
          c[1] = uint8_t(128 + (int(r) - int(g)) / 4);
        }
      }
    }
  }
  return px;
}

Ref<PixelBuffer> PatternSource::solid(uint8_t a, uint8_t b, uint8_t c) {
  auto px = pool_->make();
  for (int y = 0; y < height_; ++y) {
    for (int x = 0; x < width_; ++x) {
      if (format_ == PixelFormat::BGRA) {
        uint8_t* p = px->baseAddress(0) + size_t(y) * size_t(px->bytesPerRow(0)) + size_t(x) * 4;
        p[0] = a;
        p[1] = b;
        p[2] = c;
        p[3] = 255;
      } else {
        px->baseAddress(0)[size_t(y) * size_t(px->bytesPerRow(0)) + size_t(x)] = a;
        if ((x & 1) == 0 && (y & 1) == 0) {
          uint8_t* p = px->baseAddress(1) + size_t(y / 2) * size_t(px->bytesPerRow(1)) + size_t(x);
          p[0] = b;
          p[1] = c;
        }
      }
    }
  }
  return px;
}

double sineValue(int64_t frame, int channel, double hz, double amplitude) {
  return amplitude * std::sin(2.0 * M_PI * hz * (1.0 + 0.5 * channel) * double(frame) / 48000.0);
}

Ref<SampleBuffer> sineBuffer(int channels, int64_t frames, int64_t firstFrame, double hz, double amplitude, MediaTime pts) {
  auto b = SampleBuffer::makeAudio(AudioFormat::float32(48000, uint32_t(channels)), frames, pts);
  float* s = b->samples<float>();
  for (int64_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) s[i * channels + c] = float(sineValue(firstFrame + i, c, hz, amplitude));
  return b;
}

Ref<SampleBuffer> sineBufferInt16(int channels, int64_t frames, int64_t firstFrame, double hz, double amplitude, MediaTime pts) {
  auto b = SampleBuffer::makeAudio(AudioFormat::int16(48000, uint32_t(channels)), frames, pts);
  int16_t* s = b->samples<int16_t>();
  for (int64_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      s[i * channels + c] = int16_t(std::lround(sineValue(firstFrame + i, c, hz, amplitude) * 32767.0));
  return b;
}

bool waitUntilReady(const AssetWriterInput& input) {
  for (int i = 0; i < 20000; ++i) {
    if (input.isReadyForMoreMediaData()) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return false;
}

bool waitUntilReady(const AssetWriterInput& input, const AssetWriter& writer) {
  for (int i = 0; i < 20000; ++i) {
    if (input.isReadyForMoreMediaData()) return true;
    if (writer.status() != AssetWriter::Status::Writing) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return false;
}

bool finishAndWait(AssetWriter& writer, std::chrono::seconds limit) {
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  writer.finishWriting([done] { done->set_value(); });
  return future.wait_for(limit) == std::future_status::ready;
}

}  // namespace trovix::testing
