// The audio capture callback end to end, per 10 ms buffer: routing snapshot,
// channel extraction, gain, metering, and the WAV + AAC appends. One buffer of
// a 2-channel microphone (its track writes into three reference movies) and one
// buffer of an 8-channel interface feeding 8 extra inputs (each with a
// reference track in the screen movie) make one iteration.
//
// Run twice: flat out (the next buffer as soon as the writers take it) and
// paced at real time (one buffer pair every 10 ms, as capture delivers them, so
// the main thread's level timer and the writers' wake-ups run as in a take).
// The paced run prints its CPU per second of audio over the flat-out run's.
//
// Counters: CPU of the whole process (callback and encoder threads) per second
// of audio, and heap allocations per buffer in steady state (goal: none on the
// callback's side; the writers' own threads are counted too).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

#include "ScreenRecorder/core/take/AudioTrackMakers.h"
#include "ScreenRecorder/core/take/CaptureCallback.h"
#include "support/AllocationCounter.h"

using trovix::bench::heapAllocations;
using trovix::bench::heapAllocationsOnThisThread;

using namespace trovix;

namespace {

constexpr int kFrames = 480;
constexpr int64_t kStart = 1'000'000'000'000;

class BenchAudioOutput : public AudioDataOutput {
 public:
  void setSampleBufferDelegate(SampleBufferHandler, std::shared_ptr<SerialQueue>) override {}
  void setAudioSettings(std::optional<AudioFormat>) override {}
  std::optional<AudioFormat> audioSettings() const override { return std::nullopt; }
};

double processCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

Ref<SampleBuffer> tone(int channels, int64_t pts) {
  auto b = SampleBuffer::makeAudio(AudioFormat::float32(48000, uint32_t(channels)), kFrames, MediaTime::fromNanos(pts));
  float* p = b->samples<float>();
  for (int i = 0; i < kFrames * channels; ++i) p[i] = 0.25f * float((i * 7919) % 2000 - 1000) / 1000.0f;
  return b;
}

std::shared_ptr<AssetWriter> started(std::shared_ptr<AssetWriter> w) {
  w->startWriting();
  w->startSession(MediaTime::fromNanos(kStart));
  return w;
}

void BM_AudioCallback(benchmark::State& state) {
  const bool paced = state.range(0) == 1;
  QTemporaryDir dir;
  AudioRoutingCache routing;
  Sink<std::shared_ptr<AudioTrack>> micSink, dawSink;
  Sink<ExtraInputGroupList> extraSink;
  ActivityStamp micActivity, dawActivity;
  LevelsModel levels;
  Sink<std::shared_ptr<VideoDataOutput>> webcamOutput;
  Sink<std::shared_ptr<FrameSink>> webcamSink;
  Sink<std::shared_ptr<const std::vector<std::shared_ptr<ExtraCameraTap>>>> taps;
  DeliveredFrameSize frameSize;
  CameraWriteQueue queue;
  DropCounter frames, drops;
  PictureWatch picture;
  CaptureCallback callback(CaptureCallbackCells{routing, micSink, dawSink, extraSink, micActivity, dawActivity, levels,
                                                webcamOutput, webcamSink, taps, frameSize, queue, frames, drops,
                                                picture});

  auto micOut = std::make_shared<BenchAudioOutput>();
  auto interfaceOut = std::make_shared<BenchAudioOutput>();
  auto screen = AssetWriter::create(dir.filePath("b_video.mov"), FileType::QuickTimeMovie);
  auto cam1 = AssetWriter::create(dir.filePath("b_webcam.mov"), FileType::QuickTimeMovie);
  auto cam2 = AssetWriter::create(dir.filePath("b_webcam2.mov"), FileType::QuickTimeMovie);

  auto mic = std::make_shared<AudioTrack>();
  mic->writer = AssetWriter::create(dir.filePath("b_mic.wav"), FileType::Wave);
  mic->input = AssetWriterInput::makeAudio(AudioTrackMakers::wavPCMSettings(1));
  mic->writer->add(mic->input);
  mic->referenceInput = AudioTrackMakers::addReferenceAudioInput(*screen, 1);
  mic->webcamReferenceInputs = {AudioTrackMakers::addReferenceAudioInput(*cam1, 1),
                                AudioTrackMakers::addReferenceAudioInput(*cam2, 1)};
  auto group = std::make_shared<ExtraInputDeviceGroup>();
  group->dataOutput = interfaceOut;
  group->totalChannels = 8;
  AudioRoutingCache::Snapshot snapshot;
  snapshot.mic = AudioRoutingCache::MicRouting{micOut, 2, 1, -3};
  snapshot.extra.push_back({interfaceOut, 8, {}});
  for (int c = 0; c < 8; ++c) {
    auto t = std::make_shared<ExtraInputTrack>();
    t->configID = QUuid::createUuid();
    t->channelIndex = c;
    t->writer = AssetWriter::create(dir.filePath(QString("b_in%1.wav").arg(c)), FileType::Wave);
    t->input = AssetWriterInput::makeAudio(AudioTrackMakers::wavPCMSettings(1));
    t->writer->add(t->input);
    t->referenceInput = AudioTrackMakers::addReferenceAudioInput(*screen, 1);
    group->tracks.push_back(t);
    snapshot.extra[0].configs.push_back({t->configID, c, -1.5});
  }
  routing.store(snapshot);
  std::vector<std::shared_ptr<AssetWriter>> writers = {started(screen), started(cam1), started(cam2),
                                                       started(mic->writer)};
  for (const auto& t : group->tracks) writers.push_back(started(t->writer));
  micSink.put(mic);
  extraSink.put(std::make_shared<const std::vector<std::shared_ptr<ExtraInputDeviceGroup>>>(
      std::vector<std::shared_ptr<ExtraInputDeviceGroup>>{group}));

  // Capture hands the callback fresh buffers; here a ring of them is reused
  // so the benchmark itself does not allocate.
  std::vector<Ref<SampleBuffer>> micBuffers, interfaceBuffers;
  for (int i = 0; i < 64; ++i) {
    micBuffers.push_back(tone(2, 0));
    interfaceBuffers.push_back(tone(8, 0));
  }
  int64_t pts = kStart;
  size_t k = 0;
  auto feed = [&] {
    auto& m = micBuffers[k % micBuffers.size()];
    auto& x = interfaceBuffers[k % interfaceBuffers.size()];
    ++k;
    m->presentationTime = x->presentationTime = MediaTime::fromNanos(pts);
    pts += 10'000'000;
    callback.captureOutput(*micOut, m);
    callback.captureOutput(*interfaceOut, x);
  };
  // Keep pace with the encoders so every buffer is really written.
  auto waitForWriters = [&] {
    while (!mic->input->isReadyForMoreMediaData() || !mic->referenceInput->isReadyForMoreMediaData())
      std::this_thread::sleep_for(std::chrono::microseconds(50));
  };
  // Warm up until every pool (sample buffers, queues) has grown to the depth
  // the writers' batches need.
  for (int i = 0; i < 2000; ++i) {
    waitForWriters();
    feed();
  }
  const long allocationsBefore = heapAllocations();
  long callbackAllocations = 0;  // inside the callback only, not the main-thread work between buffers
  const double cpuBefore = processCpuSeconds();
  auto due = std::chrono::steady_clock::now();
  for (auto _ : state) {
    state.PauseTiming();
    waitForWriters();
    if (paced) {
      // One wake-up per buffer, as capture delivers them; the level timer
      // runs on this (main) thread between buffers.
      due += std::chrono::milliseconds(10);
      std::this_thread::sleep_until(due);
      QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    state.ResumeTiming();
    const long before = heapAllocationsOnThisThread();
    feed();
    callbackAllocations += heapAllocationsOnThisThread() - before;
  }
  const double cpu = processCpuSeconds() - cpuBefore;
  const double audioSeconds = double(state.iterations()) * kFrames / 48000.0;
  state.counters["cpu_per_audio_s"] = benchmark::Counter(cpu / audioSeconds);
  // Flat out runs first; the paced run compares itself with it (goal: at most
  // 1.3, i.e. batching leaves little for wake-ups to cost).
  static double flatCpuPerAudioSecond = 0;
  if (!paced) flatCpuPerAudioSecond = cpu / audioSeconds;
  if (paced && flatCpuPerAudioSecond > 0) {
    state.counters["paced_over_flat"] = benchmark::Counter(cpu / audioSeconds / flatCpuPerAudioSecond);
    std::printf("CPU per second of audio: paced %.3f, flat out %.3f, ratio %.2f (goal <= 1.30)\n", cpu / audioSeconds,
                flatCpuPerAudioSecond, cpu / audioSeconds / flatCpuPerAudioSecond);
  }
  // The callback's own thread (the goal: none), and the whole process with the
  // encoder threads and main-thread level updates.
  state.counters["callback_allocs_per_buffer"] =
      benchmark::Counter(double(callbackAllocations) / double(2 * state.iterations()));
  state.counters["process_allocs_per_buffer"] =
      benchmark::Counter(double(heapAllocations() - allocationsBefore) / double(2 * state.iterations()));
  state.counters["mic_drops"] = benchmark::Counter(double(mic->droppedBufferCount));
  micSink.clear();
  extraSink.clear();
  for (const auto& w : writers) {
    std::atomic<bool> done{false};
    w->finishWriting([&] { done = true; });
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}
BENCHMARK(BM_AudioCallback)->ArgName("paced")->Arg(0)->Iterations(3000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AudioCallback)->ArgName("paced")->Arg(1)->Iterations(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
