// Writer CPU cost: CPU seconds the asset writer spends per second of recorded
// 30 fps BGRA video (H.264), next to the ffmpeg command line encoding the same
// frames with the same encoder settings, in the same run. Both sides are child
// processes fed the same raw frames through a pipe: ffmpeg reads them with
// -f rawvideo, ours (this program run with --write-movie) reads them into
// pooled pixel buffers and appends them to an AssetWriter as capture does.
// Each side's CPU is its whole process (wait4). The goal is a ratio of at most
// 1.0.
//
// Short by default (2 s of video per size); TROVIX_BENCH_SECONDS=<n> for more.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFileInfo>
#include <QTemporaryDir>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Platform/media/SampleBuffer.h"
#include "Platform/writer/AssetWriter.h"
#include "Platform/writer/VideoEncoderTrack.h"

extern char** environ;

namespace trovix {
namespace {

constexpr int kRate = 30;
constexpr int kDistinctFrames = 8;

int benchSeconds() {
  const char* s = std::getenv("TROVIX_BENCH_SECONDS");
  int v = s ? std::atoi(s) : 0;
  return v > 0 ? v : 2;
}

double cpuSeconds(const rusage& r) {
  return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) * 1e-6;
}

// Screen-like frames: flat areas, text-like stripes, a moving gradient and
// some noise, different from frame to frame.
std::vector<Ref<PixelBuffer>> makeFrames(int w, int h) {
  std::vector<Ref<PixelBuffer>> frames;
  uint32_t seed = 12345;
  for (int k = 0; k < kDistinctFrames; ++k) {
    auto px = PixelBuffer::make(w, h, PixelFormat::BGRA);
    for (int y = 0; y < h; ++y) {
      uint8_t* row = px->baseAddress(0) + size_t(y) * size_t(px->bytesPerRow(0));
      for (int x = 0; x < w; ++x) {
        uint8_t* p = row + size_t(x) * 4;
        if (y < h / 3) {
          bool ink = ((x / 3 + y / 7 + k) % 11) < 2 && (y % 16) < 10;
          p[0] = p[1] = p[2] = ink ? 30 : 240;
        } else if (y < 2 * h / 3) {
          p[0] = uint8_t(x + k * 9);
          p[1] = uint8_t(y);
          p[2] = uint8_t((x + y) / 2);
        } else {
          seed = seed * 1664525u + 1013904223u;
          uint8_t n = uint8_t(seed >> 26);
          p[0] = uint8_t(90 + n);
          p[1] = uint8_t(110 + n);
          p[2] = uint8_t(70 + n);
        }
        p[3] = 255;
      }
    }
    frames.push_back(px);
  }
  return frames;
}

// Runs `args` with a pipe on its standard input, writes `frames` frames into
// it, and returns the child's CPU seconds (user + system), or -1 when it
// could not run or failed.
double feedChild(std::vector<std::string> args, int w, int h, const std::vector<Ref<PixelBuffer>>& pictures,
                 int frames) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int pipefd[2];
  if (pipe2(pipefd, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipefd[0], 0);
  pid_t pid = 0;
  int r = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipefd[0]);
  if (r != 0) {
    close(pipefd[1]);
    return -1;
  }
  signal(SIGPIPE, SIG_IGN);
  for (int k = 0; k < frames; ++k) {
    const auto& px = pictures[size_t(k % kDistinctFrames)];
    for (int y = 0; y < h; ++y) {
      const uint8_t* row = px->baseAddress(0) + size_t(y) * size_t(px->bytesPerRow(0));
      size_t left = size_t(w) * 4;
      while (left > 0) {
        ssize_t n = write(pipefd[1], row, left);
        if (n <= 0) break;
        row += n;
        left -= size_t(n);
      }
    }
  }
  close(pipefd[1]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return cpuSeconds(usage);
}

// Our writer in a child process (this program, --write-movie).
double oursCpu(int w, int h, int64_t bitRate, const std::vector<Ref<PixelBuffer>>& pictures, int frames, int64_t* bytes) {
  QTemporaryDir dir;
  const std::string out = dir.filePath("bench.mov").toStdString();
  const double cpu = feedChild({"/proc/self/exe", "--write-movie", std::to_string(w), std::to_string(h),
                                std::to_string(bitRate), out},
                               w, h, pictures, frames);
  *bytes = QFileInfo(QString::fromStdString(out)).size();
  return cpu;
}

// The ffmpeg command line with the same encoder, preset, rate control and
// colour conversion, reading the same raw frames from a pipe.
double ffmpegCpu(int w, int h, int64_t bitRate, const std::vector<Ref<PixelBuffer>>& pictures, int frames, int64_t* bytes) {
  QTemporaryDir dir;
  const std::string out = dir.filePath("ffmpeg.mov").toStdString();
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  const std::string rate = std::to_string(bitRate), maxRate = std::to_string(int64_t(double(bitRate) * VideoEncoderChoice::kMaxRateFactor)),
                    buffer = std::to_string(int64_t(double(bitRate) * VideoEncoderChoice::kBufferSeconds)),
                    gop = std::to_string(kRate * VideoEncoderChoice::kKeyframeSeconds);
  const double cpu = feedChild({"ffmpeg", "-v", "error", "-nostdin", "-f", "rawvideo", "-pix_fmt", "bgra", "-s", size,
                                "-r", std::to_string(kRate), "-i", "pipe:0",
                                "-vf", "scale=out_color_matrix=bt709:out_range=tv:flags=bicubic,format=yuv420p",
                                "-c:v", "libx264", "-preset", VideoEncoderChoice::preset(VideoCodec::H264), "-b:v", rate,
                                "-maxrate", maxRate, "-bufsize", buffer, "-g", gop, "-color_primaries", "bt709",
                                "-color_trc", "bt709", "-colorspace", "bt709", "-an", "-y", out},
                               w, h, pictures, frames);
  *bytes = QFileInfo(QString::fromStdString(out)).size();
  return cpu;
}

// The child side of oursCpu: reads raw BGRA frames of w x h from standard
// input into pooled pixel buffers and appends each to a movie writer at 30 fps,
// waiting for readiness like a capture queue.
int writeMovieFromStandardInput(int w, int h, int64_t bitRate, const char* path) {
  auto writer = AssetWriter::create(path, FileType::QuickTimeMovie);
  VideoOutputSettings v;
  v.codec = VideoCodec::H264;
  v.width = w;
  v.height = h;
  v.colorPrimaries = v.transferFunction = v.yCbCrMatrix = ColorStandard::BT709;
  v.averageBitRate = bitRate;
  auto input = AssetWriterInput::makeVideo(v);
  writer->add(input);
  if (!writer->startWriting()) return 1;
  const MediaTime start(1'000'000'000, MediaTime::kHostTimescale);
  writer->startSession(start);
  auto pool = PixelBufferPool::create(w, h, PixelFormat::BGRA);
  auto readFully = [](uint8_t* p, size_t n) {
    while (n > 0) {
      ssize_t got = read(0, p, n);
      if (got <= 0) return false;
      p += got;
      n -= size_t(got);
    }
    return true;
  };
  for (int k = 0;; ++k) {
    auto px = pool->make();
    bool complete = true;
    if (px->bytesPerRow(0) == w * 4) {
      complete = readFully(px->baseAddress(0), size_t(w) * 4 * size_t(h));  // rows back to back: one frame at once
    } else {
      for (int y = 0; y < h && complete; ++y)
        complete = readFully(px->baseAddress(0) + size_t(y) * size_t(px->bytesPerRow(0)), size_t(w) * 4);
    }
    if (!complete) break;
    while (!input->isReadyForMoreMediaData()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (!input->append(SampleBuffer::makeVideo(px, start + MediaTime(k, kRate), MediaTime(1, kRate)))) return 1;
  }
  input->markAsFinished();
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  writer->finishWriting([&] {
    std::lock_guard lock(m);
    done = true;
    cv.notify_all();
  });
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return done; });
  return writer->status() == AssetWriter::Status::Completed ? 0 : 1;
}

void WriterCpuPerRecordedSecond(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  const int seconds = benchSeconds(), frames = seconds * kRate;
  const int64_t bitRate = VideoEncoderChoice::defaultBitRate(w, h);
  auto pictures = makeFrames(w, h);
  double ours = 0, theirs = 0;
  int64_t oursBytes = 0, theirBytes = 0;
  for (auto _ : state) {
    // ffmpeg before and after ours, so that a machine whose load drifts during
    // the run does not favour either side.
    double before = ffmpegCpu(w, h, bitRate, pictures, frames, &theirBytes);
    ours = oursCpu(w, h, bitRate, pictures, frames, &oursBytes);
    double after = ffmpegCpu(w, h, bitRate, pictures, frames, &theirBytes);
    theirs = (before + after) / 2;
    if (ours < 0 || before < 0 || after < 0) {
      state.SkipWithError("a writer failed (is ffmpeg installed?)");
      return;
    }
  }
  state.counters["ours_cpu_s_per_s"] = ours / seconds;
  state.counters["ffmpeg_cpu_s_per_s"] = theirs / seconds;
  state.counters["ratio"] = ours / theirs;
  std::printf("%dx%d@%d H.264 %s: writer %.3f CPU s per recorded s (%.2f Mb/s), ffmpeg %.3f (%.2f Mb/s), ratio %.2f (goal <= 1.00)\n",
              w, h, kRate, VideoEncoderChoice::preset(VideoCodec::H264), ours / seconds, double(oursBytes) * 8e-6 / seconds,
              theirs / seconds, double(theirBytes) * 8e-6 / seconds, ours / theirs);
}

BENCHMARK(WriterCpuPerRecordedSecond)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
}  // namespace trovix

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "--write-movie")
    return trovix::writeMovieFromStandardInput(std::atoi(argv[2]), std::atoi(argv[3]), std::atoll(argv[4]), argv[5]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
