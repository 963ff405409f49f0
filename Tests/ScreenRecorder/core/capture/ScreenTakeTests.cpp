// A screen take through the pacer into the real movie writer, in virtual
// time: jittered and bunched frame times, a 3 s still picture and a 200 ms
// writer stall. The movie is read back with ffprobe.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>

#include "MovieReadBack.h"
#include "PatientWriterInput.h"
#include "RecordingFrameSink.h"
#include "Platform/dispatch/VirtualTimeExecutor.h"
#include "Platform/media/Clocks.h"
#include "ScreenRecorder/core/capture/DropCounter.h"
#include "ScreenRecorder/core/capture/DropTimeline.h"
#include "ScreenRecorder/core/capture/LastFrameTime.h"
#include "ScreenRecorder/core/capture/ScreenBeat.h"
#include "ScreenRecorder/core/capture/ScreenFrameFilter.h"

using namespace trovix;
using namespace std::chrono_literals;

namespace {

bool finishAndWait(AssetWriter& writer) {
  std::atomic<bool> done{false};
  writer.finishWriting([&] { done = true; });
  for (int i = 0; i < 60000 && !done; ++i) std::this_thread::sleep_for(1ms);
  return done && writer.status() == AssetWriter::Status::Completed;
}

std::shared_ptr<AssetWriterInput> movieInput(int32_t w, int32_t h) {
  VideoOutputSettings s;
  s.width = w;
  s.height = h;
  s.colorPrimaries = s.transferFunction = s.yCbCrMatrix = ColorStandard::BT709;
  s.averageBitRate = int64_t(w) * h * 4;
  s.scaling = VideoOutputSettings::Scaling::ResizeAspect;
  auto input = AssetWriterInput::makeVideo(s);
  input->expectsMediaDataInRealTime = true;
  return input;
}

// Deterministic jitter in [-0.3, 0.3] slots.
double jitter(uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return (double(state >> 8) / double(1u << 24) - 0.5) * 0.6;
}

}  // namespace

TEST(ScreenTake, EveryScreenSampleLandsOnTheGridAndTheCountsAddUp) {
  auto vt = VirtualTimeExecutor::install();
  struct Uninstall {
    ~Uninstall() { VirtualTimeExecutor::uninstall(); }
  } uninstall;
  QTemporaryDir dir;
  const QString path = dir.filePath("take_video.mov");
  const MediaTime start = Clocks::hostTime() + MediaTime(3, 10);
  const int64_t s0 = start.nanos();

  auto writer = AssetWriter::create(path, FileType::QuickTimeMovie);
  ASSERT_TRUE(writer);
  auto input = movieInput(320, 180);
  ASSERT_TRUE(writer->canAdd(*input));
  writer->add(input);
  ASSERT_TRUE(writer->startWriting());
  writer->startSession(start);
  auto patient = std::make_shared<captest::PatientWriterInput>(input);

  auto videoQueue = SerialQueue::create("com.screenrecorder.videoOutput");
  DropCounter videoDrops;
  DropTimeline dropTimeline;
  LastFrameTime lastScreenFrameTime;
  Sink<std::shared_ptr<FrameSink>> videoSink;
  dropTimeline.begin(start);
  auto beat = ScreenBeat::create();
  beat->begin(
      start, 30, patient, videoQueue, [&](const MediaTime& t) { lastScreenFrameTime.set(t); },
      [&](const MediaTime& t) {
        videoDrops.add();
        dropTimeline.record(t);
      },
      [&] { return "writer status " + std::to_string(int(writer->status())); });
  videoSink.put(patient);

  // The screen: a frame a slot with jitter, a bunched extra frame now and
  // then, nothing new from 5 s to 8 s (idle frames only), frames up to 9.9 s.
  auto pool = PixelBufferPool::create(320, 180, PixelFormat::NV12);
  uint32_t rng = 12345;
  int complete = 0;
  auto post = [&](double t, std::optional<ScreenFrameStatus> status, uint8_t shade) {
    const MediaTime pts = start + MediaTime::fromSeconds(t, 1'000'000'000);
    Ref<SampleBuffer> frame;
    if (status == ScreenFrameStatus::Complete) {
      auto px = pool->make();
      std::memset(px->baseAddress(0), shade, size_t(px->bytesPerRow(0)) * 180);
      std::memset(px->baseAddress(1), 128, size_t(px->bytesPerRow(1)) * 90);
      frame = SampleBuffer::makeVideo(px, pts, MediaTime(1, 30));
      ++complete;
    } else {
      frame = SampleBuffer::makeVideo(pool->make(), pts, MediaTime(1, 30));
      frame->pixelBuffer.reset();
    }
    frame->frameStatus = status;
    vt->postAt(*videoQueue, pts.nanos() + 4'000'000, [frame, &videoSink, beat] { deliverScreenFrame(frame, videoSink, *beat); });
  };
  for (int k = 0; k < 300; ++k) {
    const double t = 0.0123 + (k + jitter(rng)) / 30.0;
    if (t >= 5.0 && t < 8.0) {
      post(t, ScreenFrameStatus::Idle, 0);
      continue;
    }
    if (t > 9.9) break;
    post(t, ScreenFrameStatus::Complete, uint8_t(k));
    if (k % 37 == 5) post(t + 0.005, ScreenFrameStatus::Complete, uint8_t(k + 100));  // bunched: no slot left
  }

  vt->advanceTo(s0 + 2'000'000'000);
  patient->stalled = true;  // the writer stalls for 200 ms
  vt->advanceTo(s0 + 2'200'000'000);
  patient->stalled = false;
  const MediaTime stop = start + MediaTime(10, 1);
  vt->advanceTo(stop.nanos());

  // The stop: detach, drain, flush the grid, finish the movie.
  videoSink.clear();
  videoQueue->drain();
  const auto totals = videoQueue->sync([&] { return beat->finish(stop); });
  input->markAsFinished();
  ASSERT_TRUE(finishAndWait(*writer));

  const auto appended = patient->appended();
  const auto c = beat->counters();
  ASSERT_TRUE(c.phase);
  const double phase = *c.phase;
  const int64_t lastSlot = int64_t(std::ceil((10.0 - phase) * 30)) - 1;
  const auto rb = captest::readVideoStream(path);
  ASSERT_TRUE(rb.ok);
  ASSERT_EQ(rb.timeBaseNum, 1);
  ASSERT_EQ(rb.timeBaseDen % 600, 0);
  const int64_t slotTicks = rb.timeBaseDen / 30;
  const int64_t phaseTicks = std::llround(phase * rb.timeBaseDen);

  // Every timestamp in the file is anchor + phase + k/30, k ascending to the stop.
  ASSERT_EQ(rb.pts.size(), appended.size());
  std::vector<int64_t> fileSlots;
  for (int64_t p : rb.pts) {
    ASSERT_EQ((p - phaseTicks) % slotTicks, 0) << p;
    fileSlots.push_back((p - phaseTicks) / slotTicks);
  }
  for (size_t i = 1; i < fileSlots.size(); ++i) ASSERT_LT(fileSlots[i - 1], fileSlots[i]);
  EXPECT_EQ(fileSlots.back(), lastSlot);
  for (size_t i = 0; i < appended.size(); ++i)
    ASSERT_EQ(appended[i]->presentationTime, start + MediaTime(std::llround(phase * 600), 600) + MediaTime(fileSlots[i], 30));
  EXPECT_EQ(lastScreenFrameTime.take(), start + MediaTime(std::llround(phase * 600), 600) + MediaTime(lastSlot + 1, 30));

  // What the file shows equals what the pacer counted.
  std::set<const PixelBuffer*> seen;
  long copies = 0;
  for (auto& s : appended)
    if (!seen.insert(s->pixelBuffer.get()).second) ++copies;
  const long emptySlots = long(fileSlots.back() - fileSlots.front() + 1) - long(fileSlots.size());
  const long newFrames = long(appended.size()) - copies;
  EXPECT_EQ(totals.repeated, copies);
  EXPECT_EQ(totals.skipped, emptySlots);
  EXPECT_EQ(totals.leftOut, complete - newFrames - long(videoDrops.count()));
  EXPECT_EQ(dropTimeline.take().size(), size_t(videoDrops.count()));
  // And the take exercised each path.
  EXPECT_GE(totals.repeated, 85);  // the still picture
  EXPECT_GT(totals.skipped, 0);    // the quiet window after the stall
  EXPECT_GT(totals.leftOut, 0);    // bunched frames
  EXPECT_GT(videoDrops.count(), 0);
}

TEST(ScreenTake, PacerTicksOnTheVideoQueueEveryOneOverRateSeconds) {
  auto vt = VirtualTimeExecutor::install();
  struct Uninstall {
    ~Uninstall() { VirtualTimeExecutor::uninstall(); }
  } uninstall;
  Log::clearMemory();
  auto videoQueue = SerialQueue::create("com.screenrecorder.videoOutput");
  auto sink = std::make_shared<captest::RecordingFrameSink>();
  const MediaTime start = Clocks::hostTime();
  auto beat = ScreenBeat::create();
  beat->begin(start, 24, sink, videoQueue, nullptr, nullptr, [] { return std::string("writer status 1"); });
  vt->advanceBy(500ms);  // ticks before the first frame do nothing
  EXPECT_EQ(beat->counters().ticks, 0);
  captest::FrameMaker maker;
  beat->frame(maker.make(Clocks::hostTime()));
  vt->advanceBy(2s);
  // 41,666,666 ns apart: 48 ticks in two seconds, one line a second.
  EXPECT_EQ(beat->counters().ticks, 48);
  const auto lines = Log::memoryMessages("screen-beat");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1],
            "second 2: 0 arrived, 0 written, 24 repeats, 0 skipped, 0 lost, 0 refused; writer not ready at 0 arrivals "
            "and 0 of 24 ticks; 3 slots behind; pending none; writer status 1");
  // The timer holds the pacer weakly: once the pacer is gone nothing ticks.
  std::weak_ptr<ScreenBeat> weak = beat;
  beat.reset();
  EXPECT_TRUE(weak.expired());
  vt->advanceBy(2s);
  EXPECT_EQ(Log::memoryMessages("screen-beat").size(), 2u);
}
