// detachSinks on real queues while capture callbacks arrive at a high rate:
// once it returns, no callback appends to a track of the take any more.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <atomic>
#include <qcoro/qcorotask.h>
#include <thread>

#include "Platform/sim/SimPlatform.h"
#include "Platform/system/Defaults.h"
#include "ScreenRecorder/core/manager/ScreenRecorderManager.h"
#include "ScreenRecorder/core/take/AudioTrackMakers.h"
#include "ScreenRecorder/core/take/RecorderTake.h"
#include "ScreenRecorder/core/take/SessionControl.h"
#include "FakeCaptureOutputs.h"
#include "support/TestSettings.h"

namespace trovix::testing {
namespace {


// An unstarted WAV writer is never ready, so every append is a counted drop:
// the count tells how many appends happened.
std::shared_ptr<AudioTrack> unstartedTrack(const QString& path) {
  auto t = std::make_shared<AudioTrack>();
  t->writer = AssetWriter::create(path, FileType::Wave);
  t->input = AssetWriterInput::makeAudio(AudioTrackMakers::wavPCMSettings(1));
  t->writer->add(t->input);
  return t;
}

TEST(DetachSinksStress, NoAppendAfterItReturns) {
  QTemporaryDir home;
  TestSettings settings(home);
  auto sim = SimPlatform::make(SimCatalogue::empty());
  auto previous = Platform::install(sim->backends());
  {
    ScreenRecorderManager recorder;
    auto& take = recorder.take();
    auto micOut = std::make_shared<FakeAudioOutput>();
    auto dawOut = std::make_shared<FakeAudioOutput>();
    auto extraOut = std::make_shared<FakeAudioOutput>();
    auto screenOut = std::make_shared<FakeVideoOutput>();
    const QUuid extraID = QUuid::createUuid();
    AudioRoutingCache::Snapshot s;
    s.mic = AudioRoutingCache::MicRouting{micOut, 1, 0, 0};
    s.dawOutput = dawOut;
    s.extra = {{extraOut, 1, {{extraID, 0, 0}}}};
    take.routingCache.store(s);

    for (int round = 0; round < 5; ++round) {
      auto mic = unstartedTrack(home.filePath("mic.wav"));
      auto daw = unstartedTrack(home.filePath("daw.wav"));
      auto extra = std::make_shared<ExtraInputTrack>();
      extra->configID = extraID;
      extra->writer = AssetWriter::create(home.filePath("x.wav"), FileType::Wave);
      extra->input = AssetWriterInput::makeAudio(AudioTrackMakers::wavPCMSettings(1));
      extra->writer->add(extra->input);
      auto group = std::make_shared<ExtraInputDeviceGroup>();
      group->dataOutput = extraOut;
      group->tracks = {extra};
      auto screen = std::make_shared<CountingFrameSink>();
      take.micSink.put(mic);
      take.dawSink.put(daw);
      take.extraSink.put(std::make_shared<const std::vector<std::shared_ptr<ExtraInputDeviceGroup>>>(
          std::vector<std::shared_ptr<ExtraInputDeviceGroup>>{group}));
      recorder.videoSink().put(screen);

      std::atomic<bool> running{true};
      std::atomic<int> delivered{0};
      auto callback = take.callback();
      auto produce = [&](std::shared_ptr<SerialQueue> queue, std::shared_ptr<AudioDataOutput> out) {
        int64_t pts = 1'000'000'000;
        while (running.load()) {
          auto buffer = SampleBuffer::makeAudio(AudioFormat::float32(48000, 1), 480, MediaTime::fromNanos(pts));
          buffer->samples<float>()[0] = 0.5f;
          pts += 10'000'000;
          queue->async([callback, out, buffer, &delivered] {
            callback->captureOutput(*out, buffer);
            delivered.fetch_add(1);
          });
          std::this_thread::yield();
        }
      };
      auto produceScreen = [&] {
        auto queue = recorder.videoOutputQueue();
        while (running.load()) {
          // A slow frame callback: it holds the writer for a while between
          // reading the sink and appending.
          queue->async([&recorder] {
            if (auto sink = recorder.videoSink().read(); sink && *sink) {
              std::this_thread::sleep_for(std::chrono::microseconds(300));
              (*sink)->append(Ref<SampleBuffer>());
            }
          });
          std::this_thread::yield();
        }
      };
      std::thread a(produce, recorder.micOutputQueue(), micOut);
      std::thread b(produce, recorder.dawOutputQueue(), dawOut);
      std::thread c(produce, recorder.extraInputOutputQueue(), extraOut);
      std::thread d(produceScreen);
      // Let every queue be busy with the take before detaching.
      while (delivered.load() < 300 || screen->appended.load() == 0) std::this_thread::yield();

      QCoro::waitFor(SessionControl::detachSinks(recorder));
      const int64_t micCount = mic->droppedBufferCount, dawCount = daw->droppedBufferCount,
                    extraCount = extra->droppedBufferCount;
      const int screenCount = screen->appended.load();
      // Callbacks keep coming for a while; none may reach the detached tracks.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      running = false;
      for (auto* t : {&a, &b, &c, &d}) t->join();
      recorder.micOutputQueue()->drain();
      recorder.dawOutputQueue()->drain();
      recorder.extraInputOutputQueue()->drain();
      recorder.videoOutputQueue()->drain();
      EXPECT_EQ(mic->droppedBufferCount, micCount);
      EXPECT_EQ(daw->droppedBufferCount, dawCount);
      EXPECT_EQ(extra->droppedBufferCount, extraCount);
      EXPECT_EQ(screen->appended.load(), screenCount);
      EXPECT_GT(micCount + dawCount + extraCount, 0);
    }
  }
  Platform::install(previous);
}

}  // namespace
}  // namespace trovix::testing
