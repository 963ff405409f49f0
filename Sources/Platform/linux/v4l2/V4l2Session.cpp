#include "Platform/linux/v4l2/V4l2Session.h"

#include <algorithm>

#include "Platform/linux/v4l2/V4l2Camera.h"
#include "Platform/linux/v4l2/V4l2Outputs.h"

namespace trovix {

V4l2Session::V4l2Session(std::shared_ptr<DeviceNotifications> notifications,
                         std::shared_ptr<SerialQueue> callbackQueue)
    : notifications_(std::move(notifications)), callbackQueue_(std::move(callbackQueue)) {}

V4l2Session::~V4l2Session() {
  std::vector<Link> links;
  {
    std::lock_guard lock(mutex_);
    links.swap(attached_);
  }
  detachAll(links);
}

bool V4l2Session::canAddInput(const CaptureDeviceInput& input) const {
  auto camera = std::dynamic_pointer_cast<V4l2Camera>(input.device());
  if (!camera || !camera->isConnected()) return false;
  std::lock_guard lock(mutex_);
  return std::none_of(inputs_.begin(), inputs_.end(), [&](const auto& i) {
    return i.get() == &input || i->device()->uniqueID() == camera->uniqueID();
  });
}

void V4l2Session::addInput(std::shared_ptr<CaptureDeviceInput> input) {
  if (!input || !canAddInput(*input)) return;
  {
    std::lock_guard lock(mutex_);
    inputs_.push_back(std::move(input));
  }
  restartIfRunning();
}

void V4l2Session::removeInput(const CaptureDeviceInput& input) {
  {
    std::lock_guard lock(mutex_);
    std::erase_if(inputs_, [&](const auto& i) { return i.get() == &input; });
  }
  restartIfRunning();
}

bool V4l2Session::canAddOutput(const CaptureOutput& output) const {
  if (!dynamic_cast<const V4l2VideoDataOutput*>(&output)) return false;
  std::lock_guard lock(mutex_);
  return std::none_of(outputs_.begin(), outputs_.end(), [&](const auto& o) { return o.get() == &output; });
}

void V4l2Session::addOutput(std::shared_ptr<CaptureOutput> output) {
  if (!output || !canAddOutput(*output)) return;
  {
    std::lock_guard lock(mutex_);
    outputs_.push_back(std::move(output));
  }
  restartIfRunning();
}

void V4l2Session::removeOutput(const CaptureOutput& output) {
  {
    std::lock_guard lock(mutex_);
    std::erase_if(outputs_, [&](const auto& o) { return o.get() == &output; });
  }
  restartIfRunning();
}

std::vector<std::shared_ptr<CaptureDeviceInput>> V4l2Session::inputs() const {
  std::lock_guard lock(mutex_);
  return inputs_;
}

std::vector<std::shared_ptr<CaptureOutput>> V4l2Session::outputs() const {
  std::lock_guard lock(mutex_);
  return outputs_;
}

std::vector<V4l2Session::Link> V4l2Session::wantedLinks() const {
  std::vector<Link> links;
  for (const auto& in : inputs_) {
    auto camera = std::dynamic_pointer_cast<V4l2Camera>(in->device());
    if (!camera) continue;
    for (const auto& out : outputs_)
      if (auto video = std::dynamic_pointer_cast<V4l2VideoDataOutput>(out)) links.push_back({camera, video});
  }
  return links;
}

bool V4l2Session::attachAll(std::vector<Link>& links, PlatformError* error) {
  const uint64_t generation = generation_;
  std::weak_ptr<V4l2Session> weak = weak_from_this();
  auto queue = callbackQueue_;
  for (size_t i = 0; i < links.size(); ++i) {
    // A dying stream speaks from its capture thread: the session stops on
    // the callback queue.
    auto onFailure = [weak, queue, generation](const PlatformError& e) {
      queue->async([weak, generation, e] {
        if (auto self = weak.lock()) self->fail(e, generation);
      });
    };
    if (!links[i].camera->attach(links[i].output, onFailure, error)) {
      std::vector<Link> done(links.begin(), links.begin() + ptrdiff_t(i));
      detachAll(done);
      links.clear();
      return false;
    }
  }
  return true;
}

void V4l2Session::detachAll(std::vector<Link>& links) {
  for (auto& l : links) l.camera->detach(l.output.get());
  links.clear();
}

void V4l2Session::startRunning() {
  PlatformError error;
  {
    std::lock_guard lock(mutex_);
    if (running_) return;
    ++generation_;
    auto links = wantedLinks();
    if (attachAll(links, &error)) {
      running_ = true;
      attached_ = std::move(links);
      return;
    }
  }
  report(error);
}

void V4l2Session::stopRunning() {
  std::vector<Link> links;
  {
    std::lock_guard lock(mutex_);
    if (!running_) return;
    running_ = false;
    ++generation_;
    links.swap(attached_);
  }
  detachAll(links);
}

void V4l2Session::restartIfRunning() {
  std::vector<Link> old;
  PlatformError error;
  {
    std::lock_guard lock(mutex_);
    if (!running_) return;
    old.swap(attached_);
  }
  detachAll(old);
  {
    std::lock_guard lock(mutex_);
    if (!running_) return;
    ++generation_;
    auto links = wantedLinks();
    if (attachAll(links, &error)) {
      attached_ = std::move(links);
      return;
    }
    running_ = false;
  }
  report(error);
}

bool V4l2Session::isRunning() const {
  std::lock_guard lock(mutex_);
  return running_;
}

void V4l2Session::setRuntimeErrorHandler(std::function<void(const PlatformError&)> handler) {
  std::lock_guard lock(mutex_);
  onError_ = handler ? std::make_shared<std::function<void(const PlatformError&)>>(std::move(handler)) : nullptr;
}

void V4l2Session::fail(const PlatformError& error, uint64_t generation) {
  std::vector<Link> links;
  {
    std::lock_guard lock(mutex_);
    if (!running_ || generation != generation_) return;
    running_ = false;
    ++generation_;
    links.swap(attached_);
  }
  detachAll(links);
  report(error);
}

void V4l2Session::report(const PlatformError& error) {
  std::shared_ptr<std::function<void(const PlatformError&)>> handler;
  {
    std::lock_guard lock(mutex_);
    handler = onError_;
  }
  if (handler) callbackQueue_->async([handler, error] { (*handler)(error); });
  DeviceNotification n;
  n.kind = DeviceNotification::Kind::SessionRuntimeError;
  n.session = shared_from_this();
  n.error = error;
  notifications_->post(std::move(n));
}

}  // namespace trovix
