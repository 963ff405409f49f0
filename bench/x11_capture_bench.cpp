// Screen capture CPU cost on X11: CPU seconds per recorded second of a 30 fps
// display capture (grab through shared memory, cursor, picture copy or scale,
// H.264 through the asset writer at the take's bitrate and preset), side by
// side in one run with `ffmpeg -f x11grab` at the same size, rate, preset,
// bitrate and thread count, on one Xvfb (3840x2160, started here) showing a
// moving picture drawn by a child process. Also the grab alone, per 1080p
// frame (goal: under 2 ms).
//
// Short by default (3 s per side and size); TROVIX_BENCH_SECONDS=<n> for more.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/linux/LinuxParts.h"
#include "Platform/linux/x11/X11Grabber.h"
#include "Platform/writer/AssetWriter.h"
#include "Platform/writer/VideoEncoderTrack.h"
#include "ScreenRecorder/core/take/TakeStart.h"

extern char** environ;

namespace trovix {
namespace {

constexpr int kRate = 30;

int benchSeconds() {
  const char* s = std::getenv("TROVIX_BENCH_SECONDS");
  int v = s ? std::atoi(s) : 0;
  return v > 0 ? v : 3;
}

double cpuSeconds(const rusage& r) {
  return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) * 1e-6;
}

double selfCpu() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return cpuSeconds(r);
}

pid_t spawn(std::vector<std::string> args, int stdoutFd = -1, int extraFd = -1) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
  if (extraFd >= 0) posix_spawn_file_actions_adddup2(&actions, extraFd, 3);
  pid_t pid = 0;
  int r = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return r == 0 ? pid : -1;
}

void stopProcess(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status;
  waitpid(pid, &status, 0);
}

// One Xvfb for the whole run, stopped by its PID at exit.
struct Server {
  pid_t xvfb = -1, drawer = -1;
  bool ok = false;

  Server() {
    int fds[2];
    if (pipe(fds) != 0) return;
    xvfb = spawn({"Xvfb", "-screen", "0", "3840x2160x24", "-nolisten", "tcp", "-displayfd", "3"}, -1, fds[1]);
    close(fds[1]);
    if (xvfb <= 0) return;
    char buf[16] = {};
    ssize_t n = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    if (n <= 0) return;
    std::string display = ":" + std::string(buf, size_t(n));
    while (!display.empty() && (display.back() == '\n')) display.pop_back();
    setenv("DISPLAY", display.c_str(), 1);
    drawer = fork();
    if (drawer == 0) {
      draw();
      _exit(0);
    }
    ok = drawer > 0;
  }
  ~Server() {
    stopProcess(drawer);
    stopProcess(xvfb);
  }

  // A moving picture over the whole screen: colour bars that shift, a
  // text-like band and a box that travels, 30 times a second.
  static void draw() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) return;
    xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_window_t w = xcb_generate_id(c);
    uint32_t values[] = {0, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, s->root, 0, 0, s->width_in_pixels, s->height_in_pixels, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT,
                      values);
    xcb_map_window(c, w);
    xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, w, 0, nullptr);
    const int W = s->width_in_pixels, H = s->height_in_pixels;
    for (uint32_t k = 0;; ++k) {
      for (int bar = 0; bar < 32; ++bar) {
        uint32_t colour = ((bar * 37 + k * 5) & 0xff) << 16 | ((bar * 91 + k * 3) & 0xff) << 8 | ((bar * 13 + k) & 0xff);
        xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
        xcb_rectangle_t r{int16_t(bar * W / 32), 0, uint16_t(W / 32 + 1), uint16_t(H / 2)};
        xcb_poly_fill_rectangle(c, w, gc, 1, &r);
      }
      std::vector<xcb_rectangle_t> ink;
      for (int y = H / 2; y < H - 20; y += 18)
        for (int x = int((k * 7) % 40); x < W; x += 40) ink.push_back({int16_t(x), int16_t(y), 22, 10});
      uint32_t paper = 0xf0f0f0, black = 0x202020, box = 0xe03020;
      xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &paper);
      xcb_rectangle_t lower{0, int16_t(H / 2), uint16_t(W), uint16_t(H / 2)};
      xcb_poly_fill_rectangle(c, w, gc, 1, &lower);
      xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &black);
      xcb_poly_fill_rectangle(c, w, gc, uint32_t(ink.size()), ink.data());
      xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &box);
      xcb_rectangle_t moving{int16_t((k * 23) % uint32_t(W - 300)), int16_t(H / 4), 300, 300};
      xcb_poly_fill_rectangle(c, w, gc, 1, &moving);
      free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
      if (xcb_connection_has_error(c)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1000 / kRate));
    }
  }
};

Server& server() {
  static Server s;
  return s;
}

ShareableDisplay mainDisplay(ScreenCaptureService& service) {
  std::mutex m;
  std::condition_variable cv;
  std::optional<ShareableDisplay> display;
  bool done = false;
  service.currentContent({}, [&](ScreenCaptureService::ContentResult r) {
    std::lock_guard lock(m);
    if (auto* c = std::get_if<ShareableContent>(&r); c && !c->displays.empty()) display = c->displays.front();
    done = true;
    cv.notify_all();
  });
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return done; });
  return display.value_or(ShareableDisplay{});
}

// Frames in a movie's video track.
int framesIn(const std::string& path) {
  int fds[2];
  if (pipe(fds) != 0) return 0;
  pid_t pid = spawn({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                     "stream=nb_read_packets", "-of", "csv=p=0", path},
                    fds[1]);
  close(fds[1]);
  char buf[64] = {};
  ssize_t n = read(fds[0], buf, sizeof buf - 1);
  close(fds[0]);
  int status;
  waitpid(pid, &status, 0);
  return n > 0 ? std::atoi(buf) : 0;
}

// Our side: the X11 stream into the asset writer, every frame appended.
double oursCpu(int w, int h, int seconds, int64_t* bytes, int* frames) {
  std::string why;
  auto service = makeX11ScreenCapture(std::make_shared<DeviceNotifications>(), &why);
  if (!service) return -1;
  QTemporaryDir dir;
  auto writer = AssetWriter::create(dir.filePath("ours.mov"), FileType::QuickTimeMovie);
  VideoOutputSettings v;
  v.codec = VideoCodec::H264;
  v.width = w;
  v.height = h;
  v.colorPrimaries = v.transferFunction = v.yCbCrMatrix = ColorStandard::BT709;
  v.averageBitRate = TakeStart::screenBitRate(w, h, kRate);
  auto input = AssetWriterInput::makeVideo(v);
  writer->add(input);
  StreamConfiguration config;
  config.width = w;
  config.height = h;
  config.sourceRect = Rect{0, 0, double(w), double(h)};
  config.minimumFrameInterval = MediaTime(1, kRate);
  config.showsCursor = true;
  config.queueDepth = 8;
  auto stream = service->makeStream(ContentFilter::displayExcluding(mainDisplay(*service), {}, {}), config);
  auto queue = SerialQueue::create("bench.x11.frames");
  std::atomic<int> appended{0};
  bool sessionStarted = false;
  Ref<SampleBuffer> last;
  PlatformError error;
  stream->addOutput(
      [&](const Ref<SampleBuffer>& frame) {
        Ref<SampleBuffer> picture = frame;
        if (!frame->pixelBuffer) {
          if (!last) return;
          picture = last->copyWithNewTiming(frame->presentationTime, frame->duration);
        }
        last = picture;
        if (!sessionStarted) {
          writer->startSession(picture->presentationTime);
          sessionStarted = true;
        }
        // Wait a little for a busy encoder rather than drop: both sides
        // should encode every frame they grab.
        for (int i = 0; i < 200 && !input->isReadyForMoreMediaData(); ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (input->append(picture)) ++appended;
      },
      queue, &error);
  if (!writer->startWriting()) return -1;
  const double before = selfCpu();
  std::mutex m;
  std::condition_variable cv;
  bool started = false;
  stream->startCapture([&](std::optional<PlatformError>) {
    std::lock_guard lock(m);
    started = true;
    cv.notify_all();
  });
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return started; });
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  bool stopped = false;
  stream->stopCapture([&](std::optional<PlatformError>) {
    std::lock_guard lock(m);
    stopped = true;
    cv.notify_all();
  });
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return stopped; });
  }
  queue->drain();
  input->markAsFinished();
  bool finished = false;
  writer->finishWriting([&] {
    std::lock_guard lock(m);
    finished = true;
    cv.notify_all();
  });
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return finished; });
  }
  const double used = selfCpu() - before;
  *bytes = QFileInfo(dir.filePath("ours.mov")).size();
  *frames = framesIn(dir.filePath("ours.mov").toStdString());
  (void)appended;
  return writer->status() == AssetWriter::Status::Completed ? used : -1;
}

// The last value of `key` in ffmpeg's progress file (-1: none).
int progressValue(const std::string& path, const std::string& key) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) return -1;
  int value = -1;
  const QByteArray prefix = QByteArray::fromStdString(key + "=");
  for (const QByteArray& line : file.readAll().split('\n'))
    if (line.startsWith(prefix)) value = line.mid(prefix.size()).trimmed().toInt();
  return value;
}

// ffmpeg's own X11 grabber with the same encoder settings and conversion.
// Its output runs at a constant rate: a tick it missed is filled with a
// repeat of the picture before (`repeats`), and a picture that came too late
// for its tick is left out (`dropped`), as ffmpeg's progress report counts.
double ffmpegCpu(int w, int h, int seconds, int64_t* bytes, int* frames, int* repeats, int* dropped) {
  QTemporaryDir dir;
  const std::string out = dir.filePath("ffmpeg.mov").toStdString();
  const std::string progress = dir.filePath("progress.txt").toStdString();
  const int64_t bitRate = TakeStart::screenBitRate(w, h, kRate);
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  const std::string input = std::string(std::getenv("DISPLAY")) + ".0+0,0";
  pid_t pid = spawn({"ffmpeg", "-v", "error", "-nostdin", "-progress", progress, "-f", "x11grab", "-framerate", std::to_string(kRate),
                     "-video_size", size, "-draw_mouse", "1", "-i", input, "-t", std::to_string(seconds), "-vf",
                     "scale=out_color_matrix=bt709:out_range=tv:flags=bicubic,format=yuv420p", "-c:v", "libx264",
                     "-preset", VideoEncoderChoice::preset(VideoCodec::H264), "-threads", "0", "-b:v",
                     std::to_string(bitRate), "-maxrate",
                     std::to_string(int64_t(double(bitRate) * VideoEncoderChoice::kMaxRateFactor)), "-bufsize",
                     std::to_string(int64_t(double(bitRate) * VideoEncoderChoice::kBufferSeconds)), "-g",
                     std::to_string(kRate * VideoEncoderChoice::kKeyframeSeconds), "-color_primaries", "bt709",
                     "-color_trc", "bt709", "-colorspace", "bt709", "-an", "-y", out});
  if (pid <= 0) return -1;
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  *bytes = QFileInfo(QString::fromStdString(out)).size();
  *frames = framesIn(out);
  *repeats = progressValue(progress, "dup_frames");
  *dropped = progressValue(progress, "drop_frames");
  return cpuSeconds(usage);
}

void X11CaptureCpuPerRecordedSecond(benchmark::State& state) {
  if (!server().ok) {
    state.SkipWithError("Xvfb could not be started");
    return;
  }
  const int w = int(state.range(0)), h = int(state.range(1));
  const int seconds = benchSeconds();
  double ours = 0, theirs = 0;
  int64_t oursBytes = 0, theirBytes = 0;
  int frames = 0, theirFrames = 0, theirRepeats = 0, theirDropped = 0;
  for (auto _ : state) {
    // ffmpeg before and after ours, so that a drifting load favours neither.
    // A loaded machine may leave either side short of frames: the figures are
    // CPU per encoded frame, times 30.
    int f1 = 0, f2 = 0, r1 = 0, r2 = 0, d1 = 0, d2 = 0;
    double before = ffmpegCpu(w, h, seconds, &theirBytes, &f1, &r1, &d1);
    ours = oursCpu(w, h, seconds, &oursBytes, &frames);
    double after = ffmpegCpu(w, h, seconds, &theirBytes, &f2, &r2, &d2);
    if (ours < 0 || before < 0 || after < 0 || frames <= 0 || f1 <= 0 || f2 <= 0) {
      state.SkipWithError("a capture failed (is ffmpeg installed?)");
      return;
    }
    ours = ours / frames * kRate;
    theirs = (before / f1 + after / f2) / 2 * kRate;
    theirFrames = (f1 + f2) / 2;
    theirRepeats = (r1 + r2) / 2;
    theirDropped = (d1 + d2) / 2;
  }
  state.counters["ours_cpu_s_per_s"] = ours;
  state.counters["ffmpeg_cpu_s_per_s"] = theirs;
  state.counters["ratio"] = ours / theirs;
  std::printf("%dx%d@%d x11 capture + H.264 %s: ours %.3f CPU s per recorded s (kept %d of %d frames due, %.2f Mb/s), "
              "ffmpeg x11grab %.3f (%d frames written, %d of them repeats, %d pictures dropped; %.2f Mb/s), CPU ratio "
              "ours/x11grab %.2f (goal: every frame kept, ratio <= 1.0)\n",
              w, h, kRate, VideoEncoderChoice::preset(VideoCodec::H264), ours, frames, seconds * kRate,
              double(oursBytes) * 8e-6 / seconds, theirs, theirFrames, theirRepeats, theirDropped,
              double(theirBytes) * 8e-6 / seconds, ours / theirs);
}

BENCHMARK(X11CaptureCpuPerRecordedSecond)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

double threadCpuNow() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The stream's own work per 1080p frame: shared-memory grab, cursor, copy into
// the output buffer (or scaling, for the half-size case).
void X11GrabPerFrame(benchmark::State& state) {
  if (!server().ok) {
    state.SkipWithError("Xvfb could not be started");
    return;
  }
  const int outW = int(state.range(0)), outH = int(state.range(1));
  ContentFilter filter;
  filter.kind = ContentFilter::Kind::Display;
  std::string why;
  auto service = makeX11ScreenCapture(std::make_shared<DeviceNotifications>(), &why);
  if (!service) {
    state.SkipWithError(why.c_str());
    return;
  }
  filter.display = mainDisplay(*service);
  StreamConfiguration config;
  config.width = outW;
  config.height = outH;
  config.sourceRect = Rect{0, 0, 1920, 1080};
  config.showsCursor = true;
  PlatformError error;
  auto grabber = X11Grabber::make({}, filter, config, &error);
  if (!grabber) {
    state.SkipWithError(error.description.c_str());
    return;
  }
  grabber->setAlwaysGrab(true);
  auto pool = PixelBufferPool::create(outW, outH, PixelFormat::BGRA);
  double cpu = 0;
  int64_t n = 0;
  for (auto _ : state) {
    auto px = pool->make();
    int64_t stamp = 0;
    const double before = threadCpuNow();
    auto result = grabber->grab(*px, &stamp, &error);
    cpu += threadCpuNow() - before;
    ++n;
    if (result == X11Grabber::Result::Lost) {
      state.SkipWithError(error.description.c_str());
      return;
    }
  }
  state.counters["client_cpu_ms_per_frame"] = n ? cpu / double(n) * 1e3 : 0;
}

BENCHMARK(X11GrabPerFrame)->Args({1920, 1080})->Args({960, 540})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace trovix

BENCHMARK_MAIN();
