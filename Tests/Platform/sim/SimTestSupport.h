#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "Platform/dispatch/SerialQueue.h"
#include "Platform/dispatch/VirtualTimeExecutor.h"
#include "Platform/media/Clocks.h"
#include "Platform/sim/SimPlatform.h"

namespace trovix::simtest {

using namespace std::chrono_literals;

// A simulated backend on the virtual-time executor.
class SimVirtualTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vt = VirtualTimeExecutor::install();
    sim = SimPlatform::make(catalogue());
    t0 = vt->now();
  }
  void TearDown() override {
    sim.reset();
    vt->runUntilIdle();
    VirtualTimeExecutor::uninstall();
  }
  virtual SimCatalogue catalogue() { return SimCatalogue::standard(); }

  int64_t at(std::chrono::nanoseconds d) const { return t0 + d.count(); }

  ShareableContent content() {
    std::optional<ScreenCaptureService::ContentResult> r;
    sim->screen().currentContent({false, true}, [&](auto result) { r = std::move(result); });
    vt->runUntilIdle();
    EXPECT_TRUE(r.has_value());
    EXPECT_TRUE(std::holds_alternative<ShareableContent>(*r));
    return std::get<ShareableContent>(*r);
  }

  std::shared_ptr<VirtualTimeExecutor> vt;
  std::shared_ptr<SimPlatform> sim;
  int64_t t0 = 0;
};

// Buffers a capture output delivered, with the host time they arrived.
struct Delivery {
  Ref<SampleBuffer> buffer;
  int64_t arrivedAt;
  CaptureOutput* output;
};

// A running capture session of one device and one data output; buffers are
// collected on a queue of the test.
struct SessionRig {
  std::shared_ptr<CaptureSession> session;
  std::shared_ptr<CaptureOutput> output;
  std::shared_ptr<SerialQueue> queue;
  std::shared_ptr<std::vector<Delivery>> got = std::make_shared<std::vector<Delivery>>();

  static SessionRig audio(CaptureBackend& backend, const std::string& uid, std::optional<AudioFormat> settings) {
    SessionRig r;
    auto device = backend.deviceWithUniqueID(uid);
    EXPECT_TRUE(device) << uid;
    r.session = backend.makeSession();
    auto input = backend.makeDeviceInput(device, nullptr);
    EXPECT_TRUE(input && r.session->canAddInput(*input));
    r.session->addInput(input);
    auto out = backend.makeAudioDataOutput();
    out->setAudioSettings(settings);
    r.attach(out);
    return r;
  }
  static SessionRig video(CaptureBackend& backend, const std::string& uid) {
    SessionRig r;
    auto device = backend.deviceWithUniqueID(uid);
    EXPECT_TRUE(device) << uid;
    r.session = backend.makeSession();
    r.session->addInput(backend.makeDeviceInput(device, nullptr));
    auto out = backend.makeVideoDataOutput();
    out->setAlwaysDiscardsLateVideoFrames(false);
    r.attach(out);
    return r;
  }
  void attach(std::shared_ptr<CaptureOutput> out) {
    queue = SerialQueue::create("test.capture");
    auto sink = got;
    out->setSampleBufferDelegate(
        [sink](CaptureOutput& o, const Ref<SampleBuffer>& b) { sink->push_back({b, Clocks::hostNanos(), &o}); },
        queue);
    EXPECT_TRUE(session->canAddOutput(*out));
    session->addOutput(out);
    output = out;
  }
};

}  // namespace trovix::simtest
