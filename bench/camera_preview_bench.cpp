// The cost of the camera previews: converting one 1080p camera frame into the
// picture of a 360-point preview, and that with the preview view taking the
// frame and painting it (what each shown frame costs, Qt's helper threads
// included), and what handing frames to three visible previews adds to a
// camera's capture callback while the previews convert at the same time.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include "support/QtBench.h"
#include "ScreenRecorder/previews/CameraPreviewFeed.h"
#include "ScreenRecorder/previews/CameraPreviewView.h"
#include "ScreenRecorder/previews/PreviewPicture.h"

using namespace trovix;

namespace {

Ref<SampleBuffer> cameraFrame(uint32_t format) {
  auto px = PixelBuffer::make(1920, 1080, format);
  for (int p = 0; p < px->planeCount(); ++p) {
    for (int row = 0; row < px->plane(p).height; ++row) {
      uint8_t* line = px->baseAddress(p) + size_t(row) * px->bytesPerRow(p);
      for (int i = 0; i < px->bytesPerRow(p); ++i) line[i] = uint8_t((i * 7 + row * 3) & 0xff);
    }
  }
  return SampleBuffer::makeVideo(px, MediaTime(0, 30), MediaTime(1, 30));
}

// range(0): the preview's width in device pixels (360 at scale 1, 720 at 2).
void BM_ShownFrame1080pNV12(benchmark::State& state) {
  const auto frame = cameraFrame(PixelFormat::NV12);
  const int w = int(state.range(0));
  PreviewPicture picture;
  for (auto _ : state) {
    picture.update(*frame, QSize(w, int(w * 9 / 16 + 1)));
    benchmark::DoNotOptimize(picture.image().constBits());
  }
}
BENCHMARK(BM_ShownFrame1080pNV12)->Arg(360)->Arg(720)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

void BM_ShownFrame1080pBGRA(benchmark::State& state) {
  const auto frame = cameraFrame(PixelFormat::BGRA);
  const int w = int(state.range(0));
  PreviewPicture picture;
  for (auto _ : state) {
    picture.update(*frame, QSize(w, int(w * 9 / 16 + 1)));
    benchmark::DoNotOptimize(picture.image().constBits());
  }
}
BENCHMARK(BM_ShownFrame1080pBGRA)->Arg(360)->Arg(720)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

// A whole shown frame in a preview of range(0) points at scale 1 (16 : 9): the
// view takes the newest frame, converts it and paints itself (the backing
// store's flush included), as at each screen refresh after a new frame.
void BM_ShownAndPaintedFrame1080pNV12(benchmark::State& state) {
  const auto frame = cameraFrame(PixelFormat::NV12);
  const int w = int(state.range(0));
  auto feed = std::make_shared<CameraPreviewFeed>();
  CameraPreviewView view;
  view.resize(w, int(std::lround(w * 9.0 / 16.0)));
  WebcamPreviewView content;
  content.session = feed;
  view.setContent(content);
  view.show();
  QCoreApplication::processEvents();
  for (auto _ : state) {
    feed->offer(frame);
    if (!view.pullFrame()) {
      state.SkipWithError("the view took no frame");
      break;
    }
    view.repaint();
  }
}
BENCHMARK(BM_ShownAndPaintedFrame1080pNV12)->Arg(360)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

// The capture callback's share: one offer per frame into each of three
// watched feeds while a drawing thread takes and converts their newest frames
// as fast as it can (far more often than a screen refreshes).
void BM_CaptureOfferWithThreeDrawingPreviews(benchmark::State& state) {
  CameraPreviewFeed feeds[3];
  for (auto& f : feeds) f.setWatched(true);
  const auto frame = cameraFrame(PixelFormat::NV12);
  std::atomic<bool> stop{false};
  std::thread drawer([&] {
    PreviewPicture pictures[3];
    while (!stop.load()) {
      for (int i = 0; i < 3; ++i) {
        if (auto f = feeds[i].latest()) pictures[i].update(*f, QSize(360, 203));
      }
    }
  });
  for (auto _ : state) {
    for (auto& f : feeds) f.offer(frame);
  }
  stop = true;
  drawer.join();
  state.SetItemsProcessed(state.iterations() * 3);
}
BENCHMARK(BM_CaptureOfferWithThreeDrawingPreviews)->Unit(benchmark::kNanosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return trovix::bench::runWidgetBenchmarks(argc, argv); }
