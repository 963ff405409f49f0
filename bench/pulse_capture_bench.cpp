// 8-channel capture through the PulseAudio backend, as a whole run against the
// server PULSE_SERVER names (scripts/test's daemon, or the user's own): the
// monitor of an 8-channel sink recorded in 10 ms buffers for
// TROVIX_BENCH_SECONDS (default 10) seconds.
//
// Prints: latency from a buffer's last sample (its stamp on the host clock) to
// the delegate receiving it, median and p99; CPU of this process per second of
// audio (the client's loop thread and the delegate queue; the server's own CPU
// is not counted); heap allocations per buffer on the capture thread after a
// one-second warm-up (goal: 0), counted on the loop thread through an I/O proc
// that runs on the same thread.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/linux/LinuxParts.h"
#include "Platform/media/Clocks.h"
#include "support/AllocationCounter.h"

using namespace trovix;

namespace {

double processCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Runs on the loop thread once per cycle: reads that thread's allocation count.
std::atomic<long> loopThreadAllocations{-1};
void sampler(AudioObjectID, const AudioTimeStamp&, const AudioBufferList&, AudioBufferList&, void*) {
  loopThreadAllocations.store(trovix::bench::heapAllocationsOnThisThread(), std::memory_order_relaxed);
}

}  // namespace

int main() {
  const char* secondsEnv = std::getenv("TROVIX_BENCH_SECONDS");
  const double seconds = secondsEnv ? std::max(2.0, std::atof(secondsEnv)) : 10.0;
  const char* sinkName = std::getenv("TROVIX_BENCH_SINK") ? std::getenv("TROVIX_BENCH_SINK") : "Trovix8";

  std::string why;
  auto parts = makePulseBackend(std::make_shared<DeviceNotifications>(), &why);
  if (!parts.capture) {
    std::printf("no sound server (%s): start one (scripts/test does) and set PULSE_SERVER\n", why.c_str());
    return 1;
  }
  auto device = parts.capture->deviceWithUniqueID(sinkName);
  AudioObjectID hwDevice = 0;
  for (auto id : parts.hardware->devices())
    if (parts.hardware->deviceUID(id) == sinkName) hwDevice = id;
  if (!device || !hwDevice) {
    std::printf("no sink \"%s\" (TROVIX_BENCH_SINK names another)\n", sinkName);
    return 1;
  }
  const uint32_t channels = device->activeFormat().audioStreamDescription->channelsPerFrame;

  auto proc = parts.hardware->createIOProc(hwDevice, &sampler, nullptr);
  parts.hardware->startIOProc(hwDevice, *proc);

  std::mutex mutex;
  std::vector<double> latencies;
  latencies.reserve(size_t(seconds * 110));
  std::atomic<long> buffers{0};
  auto session = parts.capture->makeSession();
  PlatformError error;
  auto input = parts.capture->makeDeviceInput(device, &error);
  auto output = parts.capture->makeAudioDataOutput();
  output->setAudioSettings(AudioFormat::float32(48000, channels));
  output->setSampleBufferDelegate(
      [&](CaptureOutput&, const Ref<SampleBuffer>& b) {
        const double late = double(Clocks::hostNanos()) * 1e-9 - b->endTime().seconds();
        std::lock_guard lock(mutex);
        latencies.push_back(late);
        ++buffers;
      },
      SerialQueue::create("bench.pulse.delegate"));
  session->addInput(input);
  session->addOutput(output);
  session->startRunning();

  // Warm-up: the first data of a fresh monitor can be a second or more late.
  while (buffers.load() < 100) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const long allocStart = loopThreadAllocations.load();
  const long buffersStart = buffers.load();
  const double cpuStart = processCpuSeconds();
  {
    std::lock_guard lock(mutex);
    latencies.clear();
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double cpu = processCpuSeconds() - cpuStart;
  const long allocEnd = loopThreadAllocations.load();
  const long measured = buffers.load() - buffersStart;
  session->stopRunning();
  parts.hardware->destroyIOProc(hwDevice, *proc);

  std::lock_guard lock(mutex);
  std::sort(latencies.begin(), latencies.end());
  auto at = [&](double q) { return latencies.empty() ? 0.0 : latencies[size_t(q * double(latencies.size() - 1))]; };
  std::printf("pulse capture, %u channels at 48 kHz, %.1f s, %ld buffers\n", channels, seconds, measured);
  std::printf("  latency last sample -> delegate: median %.2f ms, p99 %.2f ms\n", at(0.5) * 1e3, at(0.99) * 1e3);
  std::printf("  CPU of this process: %.4f s per second of audio\n", cpu / seconds);
  std::printf("  heap allocations on the capture thread: %ld in %ld buffers (%.3f per buffer)\n", allocEnd - allocStart,
              measured, measured ? double(allocEnd - allocStart) / double(measured) : 0.0);
  return 0;
}
