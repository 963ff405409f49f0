// Finishing a long movie: the time finishWriting() takes (draining the
// encoders, the trailer with the movie's sample tables, closing the file) and
// the time a probe of the finished movie takes (header only, and with the
// whole sample index), for a 10 min and a 1 h
// movie with a 30 fps picture and eight AAC tracks (the screen movie of a take
// with eight WAV tracks: about 1.46 million samples after an hour).
//
// The movie is written flat out from synthetic samples (a small still picture
// and silence, which encode fast); the sample count, which is what the
// trailer's tables and a probe's index grow with, is that of a real take.
// TROVIX_BENCH_TAKE_SECONDS sets another length.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "Platform/media/SampleBuffer.h"
#include "Platform/probe/MediaProbe.h"
#include "Platform/system/HeapTuning.h"
#include "Platform/system/Log.h"
#include "Platform/writer/AssetWriter.h"
#include "Platform/writer/InputTrack.h"

using namespace trovix;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kAudioTracks = 8;
constexpr int kRate = 48000;
constexpr int kFramesPerBuffer = 480;  // 10 ms, as the capture delivers

void waitBelow(const AssetWriterInput& in, size_t most) {
  while (in.track_->queued() > most) QThread::usleep(50);
}

// Writes a movie of `seconds` into `path` and leaves it unfinished.
std::shared_ptr<AssetWriter> writeMovie(const QString& path, double seconds) {
  auto writer = AssetWriter::create(path, FileType::QuickTimeMovie);
  VideoOutputSettings v;
  v.width = 160;
  v.height = 90;
  auto video = AssetWriterInput::makeVideo(v);
  writer->add(video);
  std::vector<std::shared_ptr<AssetWriterInput>> audio;
  for (int k = 0; k < kAudioTracks; ++k) {
    audio.push_back(AssetWriterInput::makeAudio(AudioOutputSettings::aac(1, 128000)));
    writer->add(audio.back());
  }
  if (!writer->startWriting()) return nullptr;
  const MediaTime start(0, 1);
  writer->startSession(start);

  auto pool = PixelBufferPool::create(160, 90, PixelFormat::BGRA);
  auto picture = pool->make();
  for (int y = 0; y < 90; ++y) std::memset(picture->baseAddress(0) + size_t(y) * size_t(picture->bytesPerRow(0)), 80, 160 * 4);
  const AudioFormat format = AudioFormat::float32(kRate, 1);

  const int64_t videoFrames = int64_t(seconds * 30);
  const int64_t audioBuffers = int64_t(seconds * kRate / kFramesPerBuffer);
  int64_t nextVideo = 0;
  for (int64_t b = 0; b < audioBuffers; ++b) {
    const MediaTime pts(b * kFramesPerBuffer, kRate);
    for (auto& in : audio) {
      waitBelow(*in, 64);
      auto buffer = SampleBuffer::makeAudio(format, kFramesPerBuffer, pts);
      std::memset(buffer->data(), 0, buffer->dataSize());
      in->append(buffer);
    }
    while (nextVideo < videoFrames && MediaTime(nextVideo, 30) <= pts) {
      waitBelow(*video, 2);
      video->append(SampleBuffer::makeVideo(picture, MediaTime(nextVideo, 30), MediaTime(1, 30)));
      ++nextVideo;
    }
  }
  for (auto& in : audio) waitBelow(*in, 0);
  waitBelow(*video, 0);
  for (auto& in : audio) in->markAsFinished();
  video->markAsFinished();
  return writer;
}

void BM_FinishLongMovie(benchmark::State& state) {
  const double seconds = double(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    QTemporaryDir folder(QDir::tempPath() + "/trovix-finish-bench-XXXXXX");
    const QString path = folder.filePath("take_video.mov");
    auto writer = writeMovie(path, seconds);
    if (!writer) {
      state.SkipWithError("the movie could not be written");
      break;
    }
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    state.ResumeTiming();
    const auto began = Clock::now();
    writer->finishWriting([&] {
      std::lock_guard lock(mutex);
      done = true;
      finished.notify_all();
    });
    {
      std::unique_lock lock(mutex);
      finished.wait(lock, [&] { return done; });
    }
    const auto wrote = Clock::now();
    writer.reset();
    const auto released = Clock::now();
    auto probed = MediaProbe::probe(path);
    const auto probedAt = Clock::now();
    auto indexed = MediaProbe::probe(path, nullptr, ProbeDepth::Index);
    const auto indexedAt = Clock::now();
    state.PauseTiming();
    using ms = std::chrono::duration<double, std::milli>;
    state.counters["finish_ms"] = ms(wrote - began).count();
    state.counters["release_ms"] = ms(released - wrote).count();
    state.counters["header_probe_ms"] = ms(probedAt - released).count();
    state.counters["index_probe_ms"] = ms(indexedAt - probedAt).count();
    state.counters["duration_s"] = probed ? probed->duration.seconds() : -1;
    state.counters["same_duration"] = probed && indexed && probed->duration == indexed->duration ? 1 : 0;
    state.counters["file_mb"] = double(QFileInfo(path).size()) / 1e6;
    state.ResumeTiming();
  }
}

}  // namespace

int main(int argc, char** argv) {
  // As the application does; TROVIX_BENCH_DEFAULT_HEAP=1 leaves the allocator
  // as it is, for a reference run.
  if (qEnvironmentVariableIntValue("TROVIX_BENCH_DEFAULT_HEAP") != 1) keepLargeAllocationsInHeap();
  QCoreApplication app(argc, argv);
  Log::setStderrEnabled(false);
  auto* bench = benchmark::RegisterBenchmark("BM_FinishLongMovie", BM_FinishLongMovie);
  if (const int seconds = qEnvironmentVariableIntValue("TROVIX_BENCH_TAKE_SECONDS"); seconds > 0) {
    bench->Arg(seconds);
  } else {
    bench->Arg(600)->Arg(3600);
  }
  bench->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
