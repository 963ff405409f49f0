#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <functional>

#include "Platform/capture/CaptureBackend.h"
#include "Platform/dispatch/SerialQueue.h"
#include "Platform/linux/v4l2/V4l2DeviceLayer.h"

namespace trovix {

class V4l2Camera;
class V4l2HotPlugWatcher;

// The cameras of a Video4Linux2 system. Every `videoN` node of the device
// folder that captures video (metadata and output nodes are left out) is a
// camera, listed in node order; its unique id is its card name and bus place
// ("HD Camera@usb-0000:00:14.0-5"), so a camera plugged back into the same
// port keeps it. A watcher on the folder (inotify) rescans it when nodes come,
// go or change rights, posting device connected / disconnected. Nodes that
// exist but cannot be opened for lack of rights make camera access denied
// when no camera can be opened, and are logged naming the node and the
// "video" group. Audio is not this backend's: it offers no audio devices.
class V4l2CaptureBackend final : public CaptureBackend, public std::enable_shared_from_this<V4l2CaptureBackend> {
 public:
  struct Options {
    bool watchHotPlug = true;
  };
  // Scans `devDir` (normally "/dev") through `layer` at once.
  static std::shared_ptr<V4l2CaptureBackend> make(std::shared_ptr<V4l2DeviceLayer> layer, std::string devDir,
                                                   std::shared_ptr<DeviceNotifications> notifications,
                                                   Options options);
  ~V4l2CaptureBackend() override;

  std::vector<std::shared_ptr<CaptureDevice>> devices(MediaType media) override;
  std::shared_ptr<CaptureDevice> deviceWithUniqueID(const std::string& uniqueID) override;
  std::shared_ptr<CaptureDeviceInput> makeDeviceInput(std::shared_ptr<CaptureDevice> device,
                                                      PlatformError* error) override;
  std::shared_ptr<CaptureSession> makeSession() override;
  std::shared_ptr<AudioDataOutput> makeAudioDataOutput() override { return nullptr; }
  std::shared_ptr<VideoDataOutput> makeVideoDataOutput() override;
  Permissions& permissions() override { return *permissions_; }
  DeviceNotifications& notifications() override { return *notifications_; }

  // Reads the device folder again; posts what came and went. The watcher
  // calls it; any thread.
  void rescan();
  // Nodes that exist but could not be opened for lack of rights, with the
  // message that names them.
  std::vector<std::string> inaccessibleNodes() const;
  const std::string& devDir() const { return devDir_; }

 private:
  class V4l2Permissions;
  V4l2CaptureBackend(std::shared_ptr<V4l2DeviceLayer> layer, std::string devDir,
                     std::shared_ptr<DeviceNotifications> notifications);

  std::shared_ptr<V4l2DeviceLayer> layer_;
  const std::string devDir_;
  std::shared_ptr<DeviceNotifications> notifications_;
  std::shared_ptr<SerialQueue> callbackQueue_;
  std::unique_ptr<Permissions> permissions_;
  std::unique_ptr<V4l2HotPlugWatcher> watcher_;

  std::mutex scan_;  // one rescan at a time
  mutable std::mutex mutex_;  // the lists below
  std::map<std::string, std::shared_ptr<V4l2Camera>> cameras_;  // by node path
  std::map<std::string, std::string> inaccessible_;              // node path -> message
  std::vector<std::string> ignored_;                             // nodes that are not cameras
};

// The hot-plug watcher: a thread blocked on inotify for `dir` that calls
// `changed` when a videoN entry is created, removed or changes rights. It may
// be destroyed from inside `changed` (the backend's last owner may be let go
// there): the thread then ends on its own.
class V4l2HotPlugWatcher {
 public:
  V4l2HotPlugWatcher(std::string dir, std::function<void()> changed);
  ~V4l2HotPlugWatcher();
  bool isWatching() const { return watch_->inotify >= 0; }

 private:
  // What the thread uses: it keeps it alive past the watcher itself.
  struct Watch {
    int inotify = -1;
    int wake = -1;
    std::function<void()> changed;
    ~Watch();
  };
  static void run(const std::shared_ptr<Watch>& watch);
  std::shared_ptr<Watch> watch_;
  std::thread thread_;
};

}  // namespace trovix
