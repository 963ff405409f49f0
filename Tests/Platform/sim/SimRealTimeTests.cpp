#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "Platform/media/Clocks.h"
#include "Platform/sim/SimPattern.h"
#include "Platform/sim/SimPlatform.h"

namespace trovix {
namespace {

// Without the virtual-time executor the sources run on real threads. No timing
// is asserted beyond "something arrived, in order, on the host clock".
TEST(SimRealTime, DisplayAndMicrophoneDeliverOnRealThreads) {
  auto sim = SimPlatform::make(SimCatalogue::standard());
  std::mutex m;
  std::vector<std::pair<int64_t, uint32_t>> frames;
  std::vector<Ref<SampleBuffer>> audio;

  ShareableContent content;
  std::atomic<bool> haveContent{false};
  sim->screen().currentContent({false, true}, [&](auto r) {
    content = std::get<ShareableContent>(r);
    haveContent = true;
  });
  while (!haveContent) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  StreamConfiguration cfg;
  cfg.width = 160;
  cfg.height = 90;
  cfg.minimumFrameInterval = MediaTime(1, 60);
  auto stream = sim->screen().makeStream(ContentFilter::displayExcluding(content.displays.at(0), {}, {}), cfg);
  auto videoQueue = SerialQueue::create("test.rt.video");
  ASSERT_TRUE(stream->addOutput(
      [&](const Ref<SampleBuffer>& b) {
        std::lock_guard lock(m);
        frames.emplace_back(b->presentationTime.nanos(), SimPattern::readCounter(*b->pixelBuffer).value_or(~0u));
      },
      videoQueue, nullptr));
  stream->startCapture([](auto) {});

  auto& cap = sim->capture();
  auto session = cap.makeSession();
  session->addInput(cap.makeDeviceInput(cap.deviceWithUniqueID(SimIDs::kMicrophoneUID), nullptr));
  auto out = cap.makeAudioDataOutput();
  auto audioQueue = SerialQueue::create("test.rt.audio");
  out->setSampleBufferDelegate(
      [&](CaptureOutput&, const Ref<SampleBuffer>& b) {
        std::lock_guard lock(m);
        audio.push_back(b);
      },
      audioQueue);
  session->addOutput(out);
  session->startRunning();

  for (int i = 0; i < 500; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::lock_guard lock(m);
    if (frames.size() >= 5 && audio.size() >= 5) break;
  }
  session->stopRunning();
  std::atomic<bool> stopped{false};
  stream->stopCapture([&](auto) { stopped = true; });
  while (!stopped) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  videoQueue->drain();
  audioQueue->drain();

  std::lock_guard lock(m);
  ASSERT_GE(frames.size(), 5u);
  ASSERT_GE(audio.size(), 5u);
  for (size_t i = 1; i < frames.size(); ++i) {
    EXPECT_GT(frames[i].first, frames[i - 1].first);
    EXPECT_EQ(frames[i].second, frames[i - 1].second + 1);
  }
  for (size_t i = 1; i < audio.size(); ++i) EXPECT_EQ(audio[i]->presentationTime, audio[i - 1]->endTime());
  EXPECT_LE(audio.back()->endTime().nanos(), Clocks::hostNanos()) << "never stamped in the future";
}

}  // namespace
}  // namespace trovix
