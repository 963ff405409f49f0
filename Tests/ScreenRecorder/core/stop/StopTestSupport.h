#pragma once
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>
#include <mutex>
#include <string>
#include <vector>

#include "ScreenRecorder/core/naming/TakeFileNames.h"
#include "../take/TakeTestSupport.h"
#include "Platform/sim/SimCatalogue.h"
#include "Platform/sim/SimScreenCapture.h"
#include "Platform/writer/WriterTestHooks.h"
#include "ScreenRecorder/core/stop/TakeStop.h"
#include "ScreenRecorder/core/take/AudioTrackMakers.h"
#include "ScreenRecorder/core/take/RecorderTake.h"

namespace trovix::testing {

// A feedback prompt that writes down every finished take.
class RecordingFeedback : public FeedbackAsk {
 public:
  void takeFinished(double seconds, bool wentWrong) override { takes.push_back({seconds, wentWrong}); }
  struct Take {
    double seconds;
    bool wentWrong;
  };
  std::vector<Take> takes;
};

// The steps of every stop, in order, and a hook run at one of them.
class StopSteps {
 public:
  StopSteps() {
    TakeStop::setTrace([this](std::string_view step) {
      std::function<void()> hook;
      {
        std::lock_guard lock(mutex_);
        steps_.emplace_back(step);
        for (const auto& [at, h] : hooks_)
          if (step == at) hook = h;
      }
      if (hook) hook();
    });
  }
  ~StopSteps() { TakeStop::setTrace({}); }
  std::vector<std::string> steps() const {
    std::lock_guard lock(mutex_);
    return steps_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    steps_.clear();
  }
  // Runs `hook` when the stop reaches `step` (one hook a step).
  void at(std::string step, std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    hooks_.emplace_back(std::move(step), std::move(hook));
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> steps_;
  std::vector<std::pair<std::string, std::function<void()>>> hooks_;
};

inline ExtraAudioInputConfig extraRow(const QString& device, int channel) {
  auto r = ExtraAudioInputConfig::newRow();
  r.deviceID = device;
  r.channelIndex = channel;
  return r;
}

// A 1920 × 1080 display, the stereo microphone on its second channel and the
// 8-channel interface with extra inputs on channels 3 and 4, no cameras.
inline SimCatalogue stopCatalogue() {
  auto c = SimCatalogue::standard();
  c.cameras.clear();
  c.displays[0].widthPoints = 960;
  c.displays[0].heightPoints = 540;
  c.displays[0].scale = 2.0;
  return c;
}

class StopTest : public AudioRecorderTest {
 protected:
  void SetUp() override {
    AudioRecorderTest::SetUp();
    defaults().set("timelineEditor", "none");
  }

  // `adjust` may replace services of the simulated hardware before the
  // recorder is made on it.
  ScreenRecorderManager& makeTakeRecorder(bool screen = true,
                                          const std::function<void(PlatformBackends&)>& adjust = {}) {
    auto& sim = useCatalogue(catalogue_);
    sim.setAuthorization(MediaType::Audio, AuthorizationStatus::Authorized);
    sim.setAuthorization(MediaType::Video, AuthorizationStatus::Authorized);
    if (adjust) {
      auto backends = std::make_shared<PlatformBackends>(*sim.backends());
      adjust(*backends);
      Platform::install(backends);
    }
    auto& r = makeRecorder();
    settle();
    r.setScreenEnabled(screen);
    r.setScreenFrameRate(30);
    r.setSelectedMicDeviceID(QString(SimIDs::kMicrophoneUID));
    r.setSelectedMicChannelIndex(1);
    r.setExtraAudioInputs({extraRow(SimIDs::kInterfaceUID, 2), extraRow(SimIDs::kInterfaceUID, 3)});
    r.setFeedbackAsk(&feedback_);
    prepareRecorder(r);
    settle();
    folder_ = home_.filePath("takes" + QString::number(++takes_));
    QDir().mkpath(folder_);
    return r;
  }

  QString video(const QString& session = "take") const { return folder_ + "/" + session + "_video.mov"; }
  QString mic(const QString& session = "take") const { return folder_ + "/" + session + "_mic.wav"; }
  QString extra(int channel, const QString& session = "take") const {
    return folder_ + "/" + session + "_" + TakeFileNames::cleanedTrackName(SimIDs::kInterfaceName) + "_ch" +
           QString::number(channel) + ".wav";
  }
  QString extraName(int channel) const { return QFileInfo(extra(channel)).fileName(); }

  void start(const QString& url) {
    recorder_->startRecording(url);
    settle();
  }

  // Runs virtual time, Qt's events and the writers' own threads until `done`.
  bool waitFor(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
      if (clock.elapsed() > 60000) return false;
      vt_->runUntil(done, std::chrono::milliseconds(20));
      QCoreApplication::processEvents();
    }
    return true;
  }

  // The take's movie inputs (screen, cameras).
  std::vector<std::shared_ptr<AssetWriterInput>> movieInputs() {
    auto& take = recorder_->take();
    std::vector<std::shared_ptr<AssetWriterInput>> inputs;
    for (const auto& input : {take.videoInput, take.webcamInput})
      if (input) inputs.push_back(input);
    for (const auto& camera : take.extraCameraRecordings)
      if (camera.input) inputs.push_back(camera.input);
    return inputs;
  }

  // Lets `seconds` of a take happen in steps of 10 ms of virtual time, each
  // step only once every movie writer (screen, cameras) takes frames again: virtual time runs far
  // faster than the encoder, which would otherwise be behind and drop frames.
  // At the end every movie writer has taken all it was given, so that the
  // pacer's last frames at a stop that follows find room whatever the
  // machine's speed (its wait for the writer runs on the virtual clock).
  void record(double seconds) {
    const int64_t end = vt_->now() + int64_t(seconds * 1e9);
    while (vt_->now() < end) {
      for (const auto& input : movieInputs()) {
        QElapsedTimer clock;
        clock.start();
        while (!input->isReadyForMoreMediaData() && clock.elapsed() < 2000) QThread::msleep(1);
      }
      vt_->advanceTo(std::min(end, vt_->now() + 10'000'000));
    }
    settle();
    for (const auto& input : movieInputs()) {
      QElapsedTimer clock;
      clock.start();
      while (WriterTestHooks::queuedSamples(*input) > 0 && clock.elapsed() < 60000) QThread::msleep(1);
    }
    QCoreApplication::processEvents();
  }

  void stop() {
    recorder_->stopRecording();
    ASSERT_TRUE(waitFor([&] { return !recorder_->isBusy(); }));
  }

  SimPlatform& sim() { return *sim_; }

  // What a fixture adds to the recorder before a take (cameras, ...).
  virtual void prepareRecorder(ScreenRecorderManager&) {}
  SimCatalogue catalogue_ = stopCatalogue();

  RecordingFeedback feedback_;
  StopSteps steps_;
  QString folder_;
  int takes_ = 0;
};

}  // namespace trovix::testing
