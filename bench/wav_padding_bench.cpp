// Leading-silence padding of a long WAV track, side by side with `cp` of the
// same file, plus the peak memory of each.
//
//   wav_padding_bench [--audio-seconds=N] [benchmark flags]
//
// The track is 24-bit mono at 48 kHz, one hour by default (518,400,000 bytes
// of samples); TROVIX_PAD_BENCH_SECONDS or --audio-seconds=N picks a shorter
// one for quick runs. Files go to $TMPDIR (else /tmp) and are removed at the
// end. Goal: padding within 1.5x of cp, memory bounded by the buffers.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ScreenRecorder/finishing/WavPadding.h"
#include "support/Resident.h"

namespace {

namespace fs = std::filesystem;
using trovix::bench::residentKiB;

fs::path gFolder;
fs::path gTrack;
int64_t gTrackBytes = 0;
double gPadSeconds = 0;  // mean wall seconds per padding
double gCpSeconds = 0;   // mean wall seconds per cp
double gCpSyncSeconds = 0;  // mean wall seconds per cp, fsync of the copy, and mv over the original

void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// A 24-bit mono 48 kHz WAV of `seconds` with a LIST chunk, written in 4 MiB pieces.
bool writeTrack(const fs::path& path, int64_t seconds) {
  const int64_t dataBytes = seconds * 48000 * 3;
  uint8_t header[12 + 24 + 20 + 8] = {};
  std::memcpy(header, "RIFF", 4);
  std::memcpy(header + 8, "WAVE", 4);
  std::memcpy(header + 12, "fmt ", 4);
  put32(header + 16, 16);
  const uint8_t fmt[16] = {1, 0, 1, 0, 0x80, 0xbb, 0, 0, 0x80, 0x32, 0x02, 0, 3, 0, 24, 0};
  std::memcpy(header + 20, fmt, 16);
  std::memcpy(header + 36, "LIST", 4);
  put32(header + 40, 12);
  std::memcpy(header + 44, "INFOISFT", 8);
  std::memcpy(header + 56, "data", 4);
  put32(header + 60, uint32_t(dataBytes));
  put32(header + 4, uint32_t(sizeof header + dataBytes - 8));
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(header, 1, sizeof header, f) == sizeof header;
  const size_t piece = size_t(4) << 20;
  std::unique_ptr<uint8_t[]> samples(new uint8_t[piece]);
  uint32_t x = 12345;
  for (size_t i = 0; i < piece; ++i) samples[i] = uint8_t((x = x * 1664525u + 1013904223u) >> 24);
  for (int64_t left = dataBytes; ok && left > 0; left -= int64_t(piece)) {
    const size_t n = size_t(std::min<int64_t>(left, int64_t(piece)));
    ok = std::fwrite(samples.get(), 1, n, f) == n;
  }
  return std::fclose(f) == 0 && ok;
}

// Runs `fn` in a child process and returns its peak resident set in KiB.
template <class Fn>
long childPeakKiB(Fn fn) {
  pid_t pid = fork();
  if (pid == 0) _exit(fn() ? 0 : 1);
  int status = 0;
  struct rusage usage {};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return usage.ru_maxrss;
}

// cp alone, or (`replace`) cp, an fsync of the copy and a mv of the copy over
// the original: the same file work as the padding's.

// Sets the resident-set high-water mark back to the current size.
bool resetPeakResident() {
  std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (!f) return false;
  const bool ok = std::fputs("5", f) >= 0;
  return std::fclose(f) == 0 && ok;
}

bool runCp(const fs::path& from, const fs::path& to, bool replace = false) {
  std::string command = "cp '" + from.string() + "' '" + to.string() + "'";
  if (replace) command += " && sync '" + to.string() + "' && mv '" + to.string() + "' '" + from.string() + "'";
  return std::system(command.c_str()) == 0;
}

void BM_PadLeadingSilence(benchmark::State& state) {
  for (auto _ : state) {
    auto r = trovix::padWavFileWithLeadingSilence(gTrack, 0.25);
    if (r.outcome != trovix::PaddingResult::Outcome::Padded) {
      state.SkipWithError(("padding failed: " + r.reason).c_str());
      break;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * gTrackBytes);
}

// The padding makes its copy durable and then lets it replace the recording
// (whose blocks the file system then frees); the second form of the cp run
// does the same, for a like-for-like figure.
void BM_CopyWithCp(benchmark::State& state) {
  const fs::path copy = gFolder / "copy.wav";
  for (auto _ : state) {
    if (!runCp(gTrack, copy, state.range(0) == 1)) {
      state.SkipWithError("cp failed");
      break;
    }
    state.PauseTiming();
    fs::remove(copy);  // nothing left to remove after a replace
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * gTrackBytes);
}

// Keeps the mean wall time of the two benchmarks for the closing summary.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  SummaryReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      const double seconds = run.real_accumulated_time / double(run.iterations);
      if (run.benchmark_name().find("BM_PadLeadingSilence") == 0) gPadSeconds = seconds;
      if (run.benchmark_name().find("BM_CopyWithCp/replace:0") == 0) gCpSeconds = seconds;
      if (run.benchmark_name().find("BM_CopyWithCp/replace:1") == 0) gCpSyncSeconds = seconds;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  int64_t seconds = 3600;
  if (const char* env = std::getenv("TROVIX_PAD_BENCH_SECONDS")) seconds = std::atoll(env);
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--audio-seconds=", 16) == 0) {
      seconds = std::atoll(argv[i] + 16);
    } else {
      args.push_back(argv[i]);
    }
  }
  if (seconds < 1) seconds = 1;
  int count = int(args.size());
  benchmark::Initialize(&count, args.data());

  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = (fs::path(tmp && *tmp ? tmp : "/tmp") / "trovix-pad-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  gFolder = pattern;
  gTrack = gFolder / "session_microphone.wav";
  int rc = 0;
  if (!writeTrack(gTrack, seconds)) {
    std::fprintf(stderr, "could not write the test track in %s\n", gFolder.c_str());
    rc = 1;
  } else {
    gTrackBytes = int64_t(fs::file_size(gTrack));
    std::printf("track: %lld s of 24-bit mono 48 kHz, %lld bytes, in %s\n", (long long)seconds,
                (long long)gTrackBytes, gFolder.c_str());
    benchmark::RegisterBenchmark("BM_PadLeadingSilence", BM_PadLeadingSilence)
        ->Iterations(3)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_CopyWithCp", BM_CopyWithCp)
        ->ArgName("replace")
        ->Arg(0)
        ->Arg(1)
        ->Iterations(3)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // Peak memory of one padding in this process: the kernel's high-water
    // mark is set back to the current size first, so getrusage's maxrss is
    // the peak during the padding alone.
    const long before = residentKiB("VmRSS:");
    const bool reset = resetPeakResident();
    trovix::padWavFileWithLeadingSilence(gTrack, 0.25);
    struct rusage self {};
    getrusage(RUSAGE_SELF, &self);
    // The same where the kernel cannot copy between the files: through the buffer.
    const long beforeBuffered = residentKiB("VmRSS:");
    resetPeakResident();
    trovix::SystemWavFileOps buffered(false);
    trovix::padWavFileWithLeadingSilence(gTrack, 0.25, buffered);
    struct rusage selfBuffered {};
    getrusage(RUSAGE_SELF, &selfBuffered);
    const long cpKiB = childPeakKiB([] { return runCp(gTrack, gFolder / "copy.wav"); });
    if (gPadSeconds > 0 && gCpSeconds > 0) {
      std::printf("padding / cp: %.2fx (goal: at most 1.5x); padding %.0f MB/s, cp %.0f MB/s\n",
                  gPadSeconds / gCpSeconds, double(gTrackBytes) / gPadSeconds / 1e6,
                  double(gTrackBytes) / gCpSeconds / 1e6);
    }
    if (gPadSeconds > 0 && gCpSyncSeconds > 0) {
      std::printf("padding / (cp + fsync + mv over the original): %.2fx\n", gPadSeconds / gCpSyncSeconds);
    }
    if (reset) {
      std::printf("peak memory during padding: %ld KiB (maxrss), +%ld KiB over the %ld KiB before it; "
                  "through the 4 MiB buffer: +%ld KiB; cp: %ld KiB\n",
                  long(self.ru_maxrss), std::max(0L, long(self.ru_maxrss) - before), before,
                  std::max(0L, long(selfBuffered.ru_maxrss) - beforeBuffered), cpKiB);
    } else {
      std::printf("peak memory: maxrss %ld KiB (could not reset the high-water mark), cp: %ld KiB\n",
                  long(self.ru_maxrss), cpKiB);
    }
  }
  std::error_code ec;
  fs::remove_all(gFolder, ec);
  benchmark::Shutdown();
  return rc;
}
