#include "Platform/linux/v4l2/V4l2CaptureBackend.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Platform/linux/LinuxParts.h"
#include "Platform/linux/v4l2/V4l2Camera.h"
#include "Platform/linux/v4l2/V4l2Errors.h"
#include "Platform/linux/v4l2/V4l2Formats.h"
#include "Platform/linux/v4l2/V4l2Outputs.h"
#include "Platform/linux/v4l2/V4l2Session.h"
#include "Platform/system/Log.h"

namespace trovix {
namespace {

const Log& log() {
  static const Log l("camera");
  return l;
}

// "video12" -> 12; -1 for other names.
int nodeNumber(const char* name) {
  if (std::strncmp(name, "video", 5) != 0 || !name[5]) return -1;
  int n = 0;
  for (const char* p = name + 5; *p; ++p) {
    if (*p < '0' || *p > '9') return -1;
    n = n * 10 + (*p - '0');
    if (n > 1'000'000) return -1;
  }
  return n;
}

std::vector<std::pair<int, std::string>> listNodes(const std::string& dir) {
  std::vector<std::pair<int, std::string>> nodes;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (auto* e = ::readdir(d)) {
      const int n = nodeNumber(e->d_name);
      if (n >= 0) nodes.emplace_back(n, dir + "/" + e->d_name);
    }
    ::closedir(d);
  }
  std::sort(nodes.begin(), nodes.end());
  return nodes;
}

}  // namespace

// ---- permissions -------------------------------------------------------------

class V4l2CaptureBackend::V4l2Permissions final : public Permissions {
 public:
  explicit V4l2Permissions(V4l2CaptureBackend& b) : backend_(b) {}
  AuthorizationStatus authorizationStatus(MediaType media) override {
    if (media != MediaType::Video) return AuthorizationStatus::Authorized;
    std::lock_guard lock(backend_.mutex_);
    // Denied when cameras exist and none of them may be opened.
    return backend_.cameras_.empty() && !backend_.inaccessible_.empty() ? AuthorizationStatus::Denied
                                                                         : AuthorizationStatus::Authorized;
  }
  void requestAccess(MediaType media, std::function<void(bool)> completion) override {
    const bool granted = authorizationStatus(media) == AuthorizationStatus::Authorized;
    backend_.callbackQueue_->async([completion = std::move(completion), granted] { completion(granted); });
  }

 private:
  V4l2CaptureBackend& backend_;
};

// ---- hot-plug watcher ------------------------------------------------------------

V4l2HotPlugWatcher::V4l2HotPlugWatcher(std::string dir, std::function<void()> changed)
    : watch_(std::make_shared<Watch>()) {
  watch_->changed = std::move(changed);
  watch_->inotify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch_->inotify < 0) return;
  if (::inotify_add_watch(watch_->inotify, dir.c_str(),
                          IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_TO | IN_MOVED_FROM | IN_CLOSE_WRITE) < 0) {
    ::close(watch_->inotify);
    watch_->inotify = -1;
    return;
  }
  watch_->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  thread_ = std::thread([watch = watch_] { run(watch); });
}

V4l2HotPlugWatcher::~V4l2HotPlugWatcher() {
  if (watch_->wake >= 0) {
    uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(watch_->wake, &one, sizeof one);
  }
  if (!thread_.joinable()) return;
  // From inside `changed` the thread cannot wait for itself: it sees the
  // wake-up once `changed` returns and ends, holding what it uses.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

V4l2HotPlugWatcher::Watch::~Watch() {
  if (inotify >= 0) ::close(inotify);
  if (wake >= 0) ::close(wake);
}

void V4l2HotPlugWatcher::run(const std::shared_ptr<Watch>& watch) {
  alignas(inotify_event) char events[4096];
  while (true) {
    pollfd fds[2] = {{watch->inotify, POLLIN, 0}, {watch->wake, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    bool relevant = false;
    ssize_t n;
    while ((n = ::read(watch->inotify, events, sizeof events)) > 0) {
      for (char* p = events; p < events + n;) {
        auto* e = reinterpret_cast<inotify_event*>(p);
        if (e->len && nodeNumber(e->name) >= 0) relevant = true;
        p += sizeof(inotify_event) + e->len;
      }
    }
    if (relevant) watch->changed();
  }
}

// ---- backend ------------------------------------------------------------------------

V4l2CaptureBackend::V4l2CaptureBackend(std::shared_ptr<V4l2DeviceLayer> layer, std::string devDir,
                                       std::shared_ptr<DeviceNotifications> notifications)
    : layer_(std::move(layer)),
      devDir_(std::move(devDir)),
      notifications_(std::move(notifications)),
      callbackQueue_(SerialQueue::create("com.trovix.v4l2.callbacks")),
      permissions_(std::make_unique<V4l2Permissions>(*this)) {}

std::shared_ptr<V4l2CaptureBackend> V4l2CaptureBackend::make(std::shared_ptr<V4l2DeviceLayer> layer,
                                                             std::string devDir,
                                                             std::shared_ptr<DeviceNotifications> notifications,
                                                             Options options) {
  auto b = std::shared_ptr<V4l2CaptureBackend>(
      new V4l2CaptureBackend(std::move(layer), std::move(devDir), std::move(notifications)));
  b->rescan();
  if (options.watchHotPlug) {
    std::weak_ptr<V4l2CaptureBackend> weak = b;
    b->watcher_ = std::make_unique<V4l2HotPlugWatcher>(b->devDir_, [weak] {
      if (auto self = weak.lock()) self->rescan();
    });
    if (!b->watcher_->isWatching()) log().error("cameras: can't watch %s for cameras coming and going", b->devDir_.c_str());
  }
  return b;
}

V4l2CaptureBackend::~V4l2CaptureBackend() { watcher_.reset(); }

void V4l2CaptureBackend::rescan() {
  std::lock_guard scan(scan_);
  const auto nodes = listNodes(devDir_);
  std::vector<std::shared_ptr<V4l2Camera>> gone, came;
  std::map<std::string, std::shared_ptr<V4l2Camera>> cameras;
  std::map<std::string, std::string> inaccessible;
  std::vector<std::string> ignored;
  {
    std::lock_guard lock(mutex_);
    cameras = cameras_;
    ignored = ignored_;
  }
  // Gone: nodes no longer in the folder.
  for (auto it = cameras.begin(); it != cameras.end();) {
    if (std::none_of(nodes.begin(), nodes.end(), [&](const auto& n) { return n.second == it->first; })) {
      gone.push_back(it->second);
      it = cameras.erase(it);
    } else {
      ++it;
    }
  }
  std::erase_if(ignored, [&](const std::string& p) {
    return std::none_of(nodes.begin(), nodes.end(), [&](const auto& n) { return n.second == p; });
  });
  // New: nodes not known yet (and those that could not be opened before).
  for (const auto& [number, path] : nodes) {
    if (cameras.count(path) || std::find(ignored.begin(), ignored.end(), path) != ignored.end()) continue;
    const int fd = layer_->open(path, O_RDWR | O_NONBLOCK);
    if (fd < 0) {
      const int err = errno;
      if (V4l2Errors::isPermission(err)) inaccessible[path] = V4l2Errors::make(err, path, "", "open").description;
      continue;  // busy or vanishing nodes are tried again at the next change
    }
    auto info = V4l2Formats::probe(*layer_, fd);
    layer_->close(fd);
    if (!info || info->modes.empty()) {
      ignored.push_back(path);
      continue;
    }
    std::string id = V4l2Formats::uniqueIDOf(info->card, info->busInfo);
    auto taken = [&](const std::string& candidate) {
      return std::any_of(cameras.begin(), cameras.end(), [&](const auto& c) { return c.second->uniqueID() == candidate; });
    };
    if (taken(id)) id += ":" + std::to_string(number);
    auto camera = std::make_shared<V4l2Camera>(layer_, path, id, info->card, std::move(info->modes));
    cameras[path] = camera;
    came.push_back(camera);
  }
  std::vector<std::string> newlyDenied;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [p, msg] : inaccessible)
      if (!inaccessible_.count(p)) newlyDenied.push_back(msg);
    cameras_ = std::move(cameras);
    inaccessible_ = std::move(inaccessible);
    ignored_ = std::move(ignored);
  }
  for (const auto& msg : newlyDenied) log().error("%s", msg.c_str());
  for (auto& c : gone) {
    c->markDisconnected();
    log().notice("camera %s disconnected (%s)", c->localizedName().c_str(), c->path().c_str());
    DeviceNotification n;
    n.kind = DeviceNotification::Kind::DeviceDisconnected;
    n.device = c;
    notifications_->post(std::move(n));
  }
  for (auto& c : came) {
    log().notice("camera %s connected (%s)", c->localizedName().c_str(), c->path().c_str());
    DeviceNotification n;
    n.kind = DeviceNotification::Kind::DeviceConnected;
    n.device = c;
    notifications_->post(std::move(n));
  }
}

std::vector<std::string> V4l2CaptureBackend::inaccessibleNodes() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [p, msg] : inaccessible_) out.push_back(msg);
  return out;
}

std::vector<std::shared_ptr<CaptureDevice>> V4l2CaptureBackend::devices(MediaType media) {
  std::vector<std::shared_ptr<CaptureDevice>> out;
  if (media != MediaType::Video) return out;
  std::vector<std::pair<int, std::shared_ptr<V4l2Camera>>> ordered;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [path, c] : cameras_) {
      const auto slash = path.find_last_of('/');
      ordered.emplace_back(nodeNumber(path.c_str() + (slash == std::string::npos ? 0 : slash + 1)), c);
    }
  }
  std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [n, c] : ordered)
    if (c->isConnected()) out.push_back(c);
  return out;
}

std::shared_ptr<CaptureDevice> V4l2CaptureBackend::deviceWithUniqueID(const std::string& uniqueID) {
  for (auto& d : devices(MediaType::Video))
    if (d->uniqueID() == uniqueID) return d;
  return nullptr;
}

std::shared_ptr<CaptureDeviceInput> V4l2CaptureBackend::makeDeviceInput(std::shared_ptr<CaptureDevice> device,
                                                                         PlatformError* error) {
  auto camera = std::dynamic_pointer_cast<V4l2Camera>(device);
  if (!camera || !camera->isConnected()) {
    if (error)
      *error = V4l2Errors::make(ENODEV, camera ? camera->path() : devDir_, device ? device->localizedName() : "", "open");
    return nullptr;
  }
  if (!camera->canOpen(error)) {
    if (error) log().error("%s", error->description.c_str());
    return nullptr;
  }
  return std::make_shared<V4l2DeviceInput>(std::move(device));
}

std::shared_ptr<CaptureSession> V4l2CaptureBackend::makeSession() {
  return std::make_shared<V4l2Session>(notifications_, callbackQueue_);
}

std::shared_ptr<VideoDataOutput> V4l2CaptureBackend::makeVideoDataOutput() {
  return std::make_shared<V4l2VideoDataOutput>();
}

// ---- the platform's maker ---------------------------------------------------------------

std::shared_ptr<CaptureBackend> makeV4l2CaptureBackend(std::shared_ptr<DeviceNotifications> notifications,
                                                       std::shared_ptr<V4l2DeviceLayer> layer,
                                                       const std::string& folder) {
  return V4l2CaptureBackend::make(std::move(layer), folder, std::move(notifications), {});
}

}  // namespace trovix
