#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "Platform/capture/CaptureSession.h"
#include "Platform/capture/DeviceNotifications.h"
#include "Platform/dispatch/SerialQueue.h"

namespace trovix {

class V4l2Camera;
class V4l2VideoDataOutput;

// A capture session over V4L2 cameras: while running, every camera input
// streams into every video output. A camera that cannot start (busy, gone)
// or whose stream dies stops the whole session with a runtime error: the
// handler runs on the backend's callback queue and a session runtime error
// is posted.
class V4l2Session final : public CaptureSession, public std::enable_shared_from_this<V4l2Session> {
 public:
  V4l2Session(std::shared_ptr<DeviceNotifications> notifications, std::shared_ptr<SerialQueue> callbackQueue);
  ~V4l2Session() override;

  bool canAddInput(const CaptureDeviceInput& input) const override;
  void addInput(std::shared_ptr<CaptureDeviceInput> input) override;
  void removeInput(const CaptureDeviceInput& input) override;
  bool canAddOutput(const CaptureOutput& output) const override;
  void addOutput(std::shared_ptr<CaptureOutput> output) override;
  void removeOutput(const CaptureOutput& output) override;
  std::vector<std::shared_ptr<CaptureDeviceInput>> inputs() const override;
  std::vector<std::shared_ptr<CaptureOutput>> outputs() const override;
  void startRunning() override;
  void stopRunning() override;
  bool isRunning() const override;
  void setRuntimeErrorHandler(std::function<void(const PlatformError&)> handler) override;

 private:
  struct Link {
    std::shared_ptr<V4l2Camera> camera;
    std::shared_ptr<V4l2VideoDataOutput> output;
  };
  std::vector<Link> wantedLinks() const;  // needs mutex_
  // Attaches every link; on a failure detaches them again and returns false.
  bool attachAll(std::vector<Link>& links, PlatformError* error);
  static void detachAll(std::vector<Link>& links);
  void restartIfRunning();
  void fail(const PlatformError& error, uint64_t generation);
  void report(const PlatformError& error);

  std::shared_ptr<DeviceNotifications> notifications_;
  std::shared_ptr<SerialQueue> callbackQueue_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<CaptureDeviceInput>> inputs_;
  std::vector<std::shared_ptr<CaptureOutput>> outputs_;
  std::vector<Link> attached_;
  bool running_ = false;
  uint64_t generation_ = 0;  // one per start: a late failure of an earlier run is ignored
  std::shared_ptr<std::function<void(const PlatformError&)>> onError_;
};

}  // namespace trovix
