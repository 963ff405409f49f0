// Motion-JPEG from a 2160p camera: frames per second the V4L2 camera stream
// turns into the writer's NV12, with real 4K JPEG frames of noisy content (a
// camera's picture: the moving pattern under sensor-like grain on every pixel,
// full-range 4:2:2 as UVC cameras send it), made with libavcodec's encoder when
// the program starts and sent by the fake driver in turn.
// - MjpegDecodeOneDecoder: one decoder on one thread, as frames were decoded
//   before the stream used several (the time per frame against 33 ms).
// - MjpegCameraStream/120: the stream with the driver sending as fast as the
//   stream takes them: the most frames per second it can turn out.
// - MjpegCameraStream/30: a 2160p30 camera: goal 30 frames per second, none
//   dropped.
// Each prints one line with its frames per second at 2160p.
// TROVIX_BENCH_SECONDS=<n> sets how long each stream runs (default 4 s).
#include <benchmark/benchmark.h>
#include <linux/videodev2.h>

#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include <algorithm>
#include "Platform/dispatch/SerialQueue.h"
#include "Platform/linux/v4l2/FakeV4l2Devices.h"
#include "Platform/linux/v4l2/V4l2FrameConverter.h"
#include "Platform/linux/v4l2/V4l2Outputs.h"
#include "Platform/linux/v4l2/V4l2Stream.h"
#include "Platform/sim/SimPattern.h"
#include "support/MjpegEncoder.h"

namespace {

using namespace trovix;
constexpr int kW = 3840, kH = 2160;
constexpr int kFrames = 8;

int benchSeconds() {
  const char* s = std::getenv("TROVIX_BENCH_SECONDS");
  const int v = s ? std::atoi(s) : 0;
  return v > 0 ? v : 4;
}

using Jpegs = std::vector<std::vector<uint8_t>>;

// Camera-like frames: the pattern, grain of +-20 levels on every sample.
const std::shared_ptr<const Jpegs>& jpegFrames() {
  static const std::shared_ptr<const Jpegs> frames = [] {
    auto out = std::make_shared<Jpegs>();
    bench::MjpegEncoder encoder(kW, kH, 3);
    auto px = PixelBuffer::make(kW, kH, PixelFormat::BGRA);
    uint32_t state = 0x1234567u;
    for (int k = 0; k < kFrames; ++k) {
      SimPattern::draw(*px, uint32_t(k), 7, false);
      for (int y = 0; y < kH; ++y) {
        uint8_t* row = px->baseAddress(0) + size_t(y) * size_t(px->bytesPerRow(0));
        for (int x = 0; x < kW * 4; ++x) {
          if ((x & 3) == 3) continue;
          state ^= state << 13;
          state ^= state >> 17;
          state ^= state << 5;
          row[x] = uint8_t(std::clamp(int(row[x]) + int(state % 41) - 20, 0, 255));
        }
      }
      auto jpeg = encoder.encode(*px);
      if (jpeg.empty()) break;
      out->push_back(std::move(jpeg));
    }
    return std::shared_ptr<const Jpegs>(out);
  }();
  return frames;
}

void MjpegDecodeOneDecoder(benchmark::State& state) {
  const auto& frames = jpegFrames();
  if (frames->size() != kFrames) {
    state.SkipWithError("the JPEG frames could not be made");
    return;
  }
  V4l2FrameConverter converter;
  size_t k = 0;
  int64_t n = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const auto& jpeg = (*frames)[k++ % frames->size()];
    auto px = converter.convert(V4L2_PIX_FMT_MJPEG, kW, kH, 0, jpeg.data(), jpeg.size(), PixelFormat::NV12);
    if (!px) {
      state.SkipWithError("a frame did not decode");
      return;
    }
    ++n;
  }
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  double bytes = 0;
  for (const auto& f : *frames) bytes += double(f.size());
  const double jpegMB = bytes / double(frames->size()) * 1e-6;
  state.counters["fps"] = benchmark::Counter(double(n), benchmark::Counter::kIsRate);
  state.counters["jpeg_MB"] = jpegMB;
  std::printf("%dx%d Motion-JPEG (%.2f MB a frame) into NV12, one decoder on one thread: %.1f fps, %.1f ms a frame "
              "(%lld frames)\n",
              kW, kH, jpegMB, double(n) / elapsed, elapsed * 1e3 / double(n), (long long)n);
}
// A fixed number of frames (about 3 s at 30 fps), so that one run gives the figure.
BENCHMARK(MjpegDecodeOneDecoder)->Iterations(90)->Unit(benchmark::kMillisecond)->UseRealTime();

void MjpegCameraStream(benchmark::State& state) {
  const auto& frames = jpegFrames();
  if (frames->size() != kFrames) {
    state.SkipWithError("the JPEG frames could not be made");
    return;
  }
  const int rate = int(state.range(0));
  QTemporaryDir dir;
  auto fake = FakeV4l2Devices::make(dir.filePath("dev").toStdString());
  FakeCameraModel model = FakeCameraModel::uvc4K();
  model.formats = {{V4L2_PIX_FMT_MJPEG, "Motion-JPEG", {{kW, kH, {double(rate)}, 0, 0}}}};
  model.jpeg422 = true;
  model.jpegFrames = frames;
  const std::string path = fake->plug(model);

  std::atomic<uint64_t> seen{0}, outOfOrder{0};
  std::atomic<int64_t> lastPts{0};
  auto output = std::make_shared<V4l2VideoDataOutput>();
  output->setPixelFormat(PixelFormat::NV12);
  output->setSampleBufferDelegate(
      [&](CaptureOutput&, const Ref<SampleBuffer>& b) {
        const int64_t pts = b->presentationTime.convertScale(1'000'000'000).value;
        if (pts <= lastPts.load()) outOfOrder.fetch_add(1);
        lastPts.store(pts);
        seen.fetch_add(1);
      },
      SerialQueue::create("bench.mjpeg.frames"));

  const int seconds = benchSeconds();
  double fps = 0, dropped = 0, noBuffer = 0;
  for (auto _ : state) {
    V4l2Stream stream(fake, path, "bench camera");
    stream.addSink({output, nullptr});
    PlatformError error;
    if (!stream.start({V4L2_PIX_FMT_MJPEG, kW, kH, {1, uint32_t(rate)}}, &error)) {
      state.SkipWithError(error.description.c_str());
      return;
    }
    // A second to settle (the first frames open the decoders), then measured.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const uint64_t seen0 = seen.load(), dropped0 = stream.framesDropped() + output->droppedFrames();
    const uint64_t noBuffer0 = fake->state(path).noBuffer;
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    fps = double(seen.load() - seen0) / elapsed;
    dropped = double(stream.framesDropped() + output->droppedFrames() - dropped0);
    noBuffer = double(fake->state(path).noBuffer - noBuffer0);
    stream.stop();
  }
  state.counters["fps"] = fps;
  state.counters["dropped"] = dropped;
  state.counters["no_buffer"] = noBuffer;
  state.counters["out_of_order"] = double(outOfOrder.load());
  std::printf("%dx%d Motion-JPEG camera stream, driver offering %d fps: %.1f fps into NV12 over %d s, %.0f dropped, "
              "%.0f times no buffer, %llu out of order\n",
              kW, kH, rate, fps, seconds, dropped, noBuffer, (unsigned long long)outOfOrder.load());
}
BENCHMARK(MjpegCameraStream)->Arg(120)->Arg(30)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
