// The capture-side objects under concurrent use on real threads and real
// queues (run these under ThreadSanitizer). Nothing here depends on timing:
// each test checks what must hold however the threads interleave.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "Platform/media/Clocks.h"
#include "RecordingFrameSink.h"
#include "ScreenRecorder/core/capture/CameraWriteQueue.h"
#include "ScreenRecorder/core/capture/DeliveredFrameSize.h"
#include "ScreenRecorder/core/capture/DropCounter.h"
#include "ScreenRecorder/core/capture/DropTimeline.h"
#include "ScreenRecorder/core/capture/LastFrameTime.h"
#include "ScreenRecorder/core/capture/LevelsModel.h"
#include "ScreenRecorder/core/capture/PictureWatch.h"
#include "ScreenRecorder/core/capture/ScreenBeat.h"
#include "ScreenRecorder/core/capture/Sink.h"

using namespace trovix;

namespace {

void joinAll(std::vector<std::thread>& threads) {
  for (auto& t : threads) t.join();
}

}  // namespace

TEST(CaptureConcurrency, CellsLoseNothingBetweenWritersAndTakers) {
  DropCounter counter;
  Sink<std::shared_ptr<const std::vector<int>>> sink;
  DropTimeline timeline;
  LastFrameTime last;
  DeliveredFrameSize size;
  std::atomic<bool> done{false};
  std::atomic<int64_t> taken{0};
  std::atomic<int> badReads{0};
  const MediaTime start = MediaTime::fromNanos(1'000'000'000);

  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w)
    writers.emplace_back([&, w] {
      for (int i = 0; i < 5000; ++i) {
        counter.add();
        timeline.record(start + MediaTime(i, 1000));
        last.set(MediaTime(i, 30));
        size.store(i + 1, 2 * (i + 1));
        if (w == 0) sink.put(std::make_shared<const std::vector<int>>(size_t(i % 7 + 1), i));
      }
    });
  std::thread taker([&] {
    while (!done) {
      taken += counter.take();
      timeline.begin(start);
      (void)timeline.take();
      (void)last.take();
      if (auto s = size.size(); s && s->height != 2 * s->width) ++badReads;
      size.reset();
      if (auto v = sink.read(); v && *v) {
        for (int x : **v)
          if (x != (**v)[0]) ++badReads;
      }
    }
  });
  joinAll(writers);
  done = true;
  taker.join();
  taken += counter.take();
  EXPECT_EQ(taken, 20000);
  EXPECT_EQ(badReads, 0);
  timeline.begin(start);
  timeline.record(start + MediaTime(1, 2));
  EXPECT_EQ(timeline.take(), std::vector<double>{0.5});
}

TEST(CaptureConcurrency, PacerKeepsItsGridUnderConcurrentFramesTicksAndFinish) {
  auto videoQueue = SerialQueue::create("com.screenrecorder.videoOutput");
  auto sink = std::make_shared<captest::RecordingFrameSink>();
  DropCounter drops;
  LastFrameTime lastTime;
  const MediaTime anchor = Clocks::hostTime();
  auto beat = ScreenBeat::create();
  beat->begin(
      anchor, 30, sink, videoQueue, [&](const MediaTime& t) { lastTime.set(t); }, [&](const MediaTime&) { drops.add(); },
      [] { return std::string("writer status 1"); });
  captest::FrameMaker maker;
  std::vector<Ref<SampleBuffer>> frames;
  for (int k = 0; k < 400; ++k) frames.push_back(maker.make(anchor + MediaTime(k, 30) + MediaTime(k % 3, 1000)));

  std::atomic<bool> stop{false};
  std::thread producer([&] {
    for (auto& f : frames) {
      beat->frame(f);  // straight from another thread, not only from the queue
      if ((&f - frames.data()) % 2) videoQueue->async([beat, f] { beat->frame(f); });
    }
  });
  std::thread toggler([&] {
    int i = 0;
    while (!stop) {
      sink->ready = (++i % 5) != 0;
      (void)beat->counters();
      std::this_thread::yield();
    }
  });
  std::thread ticker([&] {
    for (int i = 0; i < 200; ++i) beat->tick();
  });
  // The stop arrives while frames and ticks are still coming.
  std::this_thread::yield();
  const auto totals = videoQueue->sync([&] { return beat->finish(anchor + MediaTime(401, 30)); });
  producer.join();
  ticker.join();
  stop = true;
  toggler.join();
  videoQueue->drain();

  EXPECT_TRUE(beat->isIdle());
  EXPECT_GE(totals.repeated, 0);
  const auto written = sink->written();
  for (size_t i = 0; i < written.size(); ++i) {
    const double position = (written[i]->presentationTime - anchor).seconds() * 30;
    EXPECT_NEAR(position, std::round(position), 1e-6);  // phase 0 here: exactly on the grid
    if (i > 0) {
      EXPECT_LT(written[i - 1]->presentationTime, written[i]->presentationTime);
    }
  }
  if (!written.empty()) {
    EXPECT_EQ(lastTime.take(), written.back()->presentationTime + MediaTime(1, 30));
  }
}

TEST(CaptureConcurrency, CameraQueueAccountsForEveryFrameUnderConcurrentFlush) {
  CameraWriteQueue queue;
  auto sink = std::make_shared<captest::RecordingFrameSink>();
  const MediaTime anchor = Clocks::hostTime();
  queue.begin(anchor, 30);
  captest::FrameMaker maker;
  std::vector<Ref<SampleBuffer>> frames;
  for (int k = 0; k < 600; ++k) frames.push_back(maker.make(anchor + MediaTime(k, 60)));

  std::atomic<long> written{0}, dropped{0};
  std::atomic<bool> stop{false};
  auto count = [&](CameraWriteQueue::Result r) {
    written += r.written;
    dropped += r.dropped;
  };
  std::thread camera([&] {
    for (auto& f : frames) count(queue.submit(f, *sink));
  });
  std::thread toggler([&] {
    int i = 0;
    while (!stop) {
      sink->ready = (++i % 3) != 0;
      (void)queue.summary();
      (void)queue.counters();
      std::this_thread::yield();
    }
  });
  std::thread flusher([&] {
    for (int i = 0; i < 3; ++i) count(queue.flush(*sink));
  });
  camera.join();
  flusher.join();
  stop = true;
  toggler.join();
  sink->ready = true;
  count(queue.flush(*sink));

  const auto c = queue.counters();
  EXPECT_EQ(c.frames, 600);
  EXPECT_EQ(c.waiting, 0u);
  EXPECT_EQ(written + dropped + c.leftOut, 600);
  EXPECT_EQ(dropped, c.dropped);
  EXPECT_EQ(long(sink->written().size()), written + c.repeated);
}

TEST(CaptureConcurrency, PictureWatchAndLevelsAcrossThreads) {
  PictureWatch watch;
  const MediaTime start = MediaTime::fromNanos(5'000'000'000);
  watch.begin(start);
  auto px = PixelBuffer::make(64, 36, PixelFormat::NV12);
  std::atomic<bool> done{false};
  std::thread camera([&] {
    for (int k = 0; k < 2000; ++k) watch.record(*SampleBuffer::makeVideo(px, start + MediaTime(k, 30), MediaTime(1, 30)));
  });
  std::thread watchdog([&] {
    while (!done) (void)watch.stall(start + MediaTime(10, 1));
  });
  LevelsModel model;
  std::vector<std::thread> sources;
  const QUuid id = QUuid::createUuid();
  for (int s = 0; s < 3; ++s)
    sources.emplace_back([&, s] {
      for (int i = 0; i < 2000; ++i)
        model.publish(s == 0 ? LevelKey::mic() : s == 1 ? LevelKey::daw() : LevelKey::extra(id), float(i) / 2000);
    });
  camera.join();
  joinAll(sources);
  done = true;
  watchdog.join();
  model.deliverPending();  // what the model's main-thread timer does
  auto report = watch.take(start + MediaTime(2000, 30));
  ASSERT_EQ(report.frozen.size(), 1u);  // one picture from 0 to the end
  EXPECT_EQ(report.frozen[0].from, 0.0);
  EXPECT_FALSE(report.frozen[0].to);
  EXPECT_TRUE(model.extraInputLevels().contains(id));  // the first level of each key passes
}
