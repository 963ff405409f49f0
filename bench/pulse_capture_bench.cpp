// 8-channel capture through the PulseAudio backend, as a whole run against the
// server PULSE_SERVER names (scripts/with-services starts one): the 8-channel
// pipe source "FakeMic8", fed through its FIFO ($TROVIX_PULSE_FIFO) by this
// program in real time, recorded in 10 ms buffers for TROVIX_BENCH_SECONDS
// (default 10) seconds. Every few seconds the feeder stalls for a quarter of a
// second and then writes what it owes at once, so the server hands over a
// burst of buffers.
//
// Prints:
// - latency from the write of a buffer's last frame into the FIFO to the
//   delegate receiving the buffer (the frame number travels in channel 1 of
//   the audio itself), median and p99, outside the bursts and overall: the
//   sound server's pass-through, the capture callback and the hand-over to
//   the delegate queue;
// - CPU of the capture (this process minus the feeder thread) per second of
//   audio;
// - heap allocations per buffer on the capture thread after a warm-up that
//   includes a burst (goal: 0), counted on the loop thread through an I/O
//   proc that runs on the same thread, in a second phase of the same length
//   (the proc's own streams would add to the CPU figure).
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/linux/LinuxParts.h"
#include "Platform/media/Clocks.h"
#include "support/AllocationCounter.h"
#include "support/FifoWrites.h"

using namespace trovix;

namespace {

constexpr int kRate = 48000;
constexpr int kChannels = 8;
constexpr int kChunk = 480;                  // frames per FIFO write
constexpr int64_t kBurstEveryChunks = 300;   // 3 s
constexpr int64_t kStallChunks = 25;         // 250 ms
constexpr float kFrameScale = 1.0f / 8388608.0f;  // frame numbers up to 2^23 are exact

double cpuSeconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Runs on the loop thread once per cycle: reads that thread's allocation count.
std::atomic<long> loopThreadAllocations{-1};
void sampler(AudioObjectID, const AudioTimeStamp&, const AudioBufferList&, AudioBufferList&, void*) {
  loopThreadAllocations.store(trovix::bench::heapAllocationsOnThisThread(), std::memory_order_relaxed);
}

// Writes frame-numbered audio into the FIFO, paced by the host clock, and
// remembers when each chunk went in.
class Feeder {
 public:
  Feeder(const char* path, double seconds) : writtenAt_(size_t(seconds * kRate / kChunk) + 1000) {
    fd_ = ::open(path, O_WRONLY | O_NONBLOCK);
  }
  ~Feeder() { stop(); }
  bool start() {
    if (fd_ < 0) return false;
    thread_ = std::thread([this] { run(); });
    return true;
  }
  void stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Host time the chunk holding `frame` was written; 0 when not (yet) known.
  int64_t writtenAt(int64_t frame) const {
    const size_t chunk = size_t(frame / kChunk);
    return chunk < writtenAt_.size() ? writtenAt_[chunk].load(std::memory_order_acquire) : 0;
  }
  bool inBurst(int64_t frame) const {
    const int64_t chunk = frame / kChunk;
    return chunk % kBurstEveryChunks >= kBurstEveryChunks - kStallChunks - 5;  // the stall and what follows it
  }
  double cpuSeconds() const { return cpu_.load(); }

 private:
  void run() {
    std::vector<float> data(size_t(kChunk) * kChannels, 0.0f);
    const int64_t start = Clocks::hostNanos();
    clockid_t clock;
    pthread_getcpuclockid(pthread_self(), &clock);
    for (int64_t chunk = 0; running_ && size_t(chunk) < writtenAt_.size(); ++chunk) {
      // Due when its last frame has been "heard"; a stalled chunk is due at
      // the end of the stall, so the stall's chunks go in at once.
      int64_t dueChunk = chunk + 1;
      const int64_t phase = chunk % kBurstEveryChunks;
      if (phase >= kBurstEveryChunks - kStallChunks) dueChunk = chunk - phase + kBurstEveryChunks;
      const int64_t wait = start + dueChunk * kChunk * 1'000'000'000LL / kRate - Clocks::hostNanos();
      if (wait > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
      for (int f = 0; f < kChunk; ++f) {
        const int64_t frame = chunk * kChunk + f;
        data[size_t(f) * kChannels] = float(frame % 8388608) * kFrameScale;
        for (int c = 1; c < kChannels; ++c) data[size_t(f) * kChannels + size_t(c)] = 0.25f * float(c) / kChannels;
      }
      writtenAt_[size_t(chunk)].store(Clocks::hostNanos(), std::memory_order_release);
      if (!writeWholeToFifo(fd_, data.data(), data.size() * sizeof(float), running_)) break;
      cpu_ = ::cpuSeconds(clock);
    }
  }
  int fd_ = -1;
  std::vector<std::atomic<int64_t>> writtenAt_;
  std::atomic<bool> running_{true};
  std::atomic<double> cpu_{0};
  std::thread thread_;
};

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[size_t(q * double(v.size() - 1))];
}

}  // namespace

int main() {
  const char* secondsEnv = std::getenv("TROVIX_BENCH_SECONDS");
  const double seconds = secondsEnv ? std::max(4.0, std::atof(secondsEnv)) : 10.0;
  const char* fifo = std::getenv("TROVIX_PULSE_FIFO");
  if (!fifo) {
    std::printf("TROVIX_PULSE_FIFO is unset: run under scripts/with-services\n");
    return 1;
  }

  std::string why;
  auto parts = makePulseBackend(std::make_shared<DeviceNotifications>(), &why);
  if (!parts.capture) {
    std::printf("no sound server (%s): start one (scripts/with-services does) and set PULSE_SERVER\n", why.c_str());
    return 1;
  }
  auto device = parts.capture->deviceWithUniqueID("FakeMic8");
  AudioObjectID hwDevice = 0;
  for (auto id : parts.hardware->devices())
    if (parts.hardware->deviceUID(id) == "Trovix8") hwDevice = id;
  if (!device || !hwDevice) {
    std::printf("no source \"FakeMic8\" or sink \"Trovix8\" (scripts/with-services makes both)\n");
    return 1;
  }
  Feeder feeder(fifo, 2 * seconds + 8);
  struct Sample {
    double latency;
    bool burst;
  };
  std::mutex mutex;
  std::vector<Sample> samples;
  samples.reserve(size_t((seconds + 1) * 110));
  std::atomic<long> buffers{0};
  std::atomic<bool> measuring{false};
  auto session = parts.capture->makeSession();
  PlatformError error;
  auto input = parts.capture->makeDeviceInput(device, &error);
  auto output = parts.capture->makeAudioDataOutput();
  output->setAudioSettings(AudioFormat::float32(kRate, kChannels));
  output->setSampleBufferDelegate(
      [&](CaptureOutput&, const Ref<SampleBuffer>& b) {
        const int64_t now = Clocks::hostNanos();
        const auto* s = b->samples<float>();
        const int64_t lastFrame = int64_t(s[size_t(b->numSamples - 1) * kChannels] / kFrameScale + 0.5f);
        const int64_t written = feeder.writtenAt(lastFrame);
        ++buffers;
        if (!measuring || !written) return;
        std::lock_guard lock(mutex);
        samples.push_back({double(now - written) * 1e-9, feeder.inBurst(lastFrame)});
      },
      SerialQueue::create("bench.pulse.delegate"));
  session->addInput(input);
  session->addOutput(output);
  session->startRunning();  // the pipe source reads its FIFO only while recorded
  if (!feeder.start()) {
    std::printf("cannot open %s\n", fifo);
    return 1;
  }

  // Warm-up: past the first burst.
  while (buffers.load() < kBurstEveryChunks + 50) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Latency and CPU, with nothing else on the loop thread.
  const long buffersStart = buffers.load();
  const double cpuStart = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - feeder.cpuSeconds();
  measuring = true;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  measuring = false;
  const double cpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - feeder.cpuSeconds() - cpuStart;
  const long measured = buffers.load() - buffersStart;
  // Allocations: an I/O proc on the same thread reads that thread's count
  // each cycle (it costs CPU of its own, hence a phase apart).
  auto proc = parts.hardware->createIOProc(hwDevice, &sampler, nullptr);
  parts.hardware->startIOProc(hwDevice, *proc);
  while (loopThreadAllocations.load() < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const long allocStart = loopThreadAllocations.load();
  const long allocBuffersStart = buffers.load();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const long allocEnd = loopThreadAllocations.load();
  const long allocBuffers = buffers.load() - allocBuffersStart;
  session->stopRunning();
  feeder.stop();
  parts.hardware->destroyIOProc(hwDevice, *proc);

  std::lock_guard lock(mutex);
  std::vector<double> all, steady;
  for (const auto& s : samples) {
    all.push_back(s.latency);
    if (!s.burst) steady.push_back(s.latency);
  }
  std::printf("pulse capture, %d channels at 48 kHz from a pipe source, %.1f s, %ld buffers\n", kChannels, seconds,
              measured);
  std::printf("  latency FIFO write -> delegate, steady: median %.2f ms, p99 %.2f ms (%zu buffers)\n",
              quantile(steady, 0.5) * 1e3, quantile(steady, 0.99) * 1e3, steady.size());
  std::printf("  latency FIFO write -> delegate, all:    median %.2f ms, p99 %.2f ms (%zu buffers)\n",
              quantile(all, 0.5) * 1e3, quantile(all, 0.99) * 1e3, all.size());
  std::printf("  CPU of the capture in this process: %.4f s per second of audio\n", cpu / seconds);
  std::printf("  heap allocations on the capture thread: %ld in %ld buffers (%.3f per buffer)\n", allocEnd - allocStart,
              allocBuffers, allocBuffers ? double(allocEnd - allocStart) / double(allocBuffers) : 0.0);
  return 0;
}
