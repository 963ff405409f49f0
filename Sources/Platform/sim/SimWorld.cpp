#include "Platform/sim/SimWorld.h"

#include "Platform/dispatch/MainThread.h"

namespace trovix {

SimWorld::SimWorld(const SimCatalogue& c) {
  for (const auto& d : c.displays) displays.push_back(std::make_shared<SimDisplay>(d));
  applications = c.applications;
  windows = c.windows;
  for (const auto& cam : c.cameras) cameras.push_back(std::make_shared<SimCamera>(cam, nextSeed++));
  for (const auto& a : c.audioDevices) addAudioDeviceLocked(a);
  for (const auto& d : audioDevices) {
    if (!c.defaultOutputUID.empty() && d->spec().uid == c.defaultOutputUID) defaultOutput = d->objectID();
    if (!c.defaultSystemOutputUID.empty() && d->spec().uid == c.defaultSystemOutputUID)
      defaultSystemOutput = d->objectID();
  }
  access = {c.microphoneAccess, c.cameraAccess};
  grantsWhenAsked = c.grantsWhenAsked;
  callbackQueue = SerialQueue::create("com.trovix.sim.callbacks");
}

std::shared_ptr<SimAudioDevice> SimWorld::addAudioDeviceLocked(const SimAudioDeviceSpec& spec) {
  auto d = std::make_shared<SimAudioDevice>(nextObjectID++, spec);
  audioDevices.push_back(d);
  if (spec.inputChannels() > 0 && spec.offeredToCapture && spec.uid)
    audioCaptureDevices[d->objectID()] = std::make_shared<SimAudioCaptureDevice>(d);
  return d;
}

void SimWorld::fireListeners(AudioObjectID object, AudioHardware::Property property) {
  std::vector<uint64_t> tokens;
  {
    std::lock_guard lock(mutex);
    for (const auto& [token, l] : listeners)
      if (l.object == object && l.property == property) tokens.push_back(token);
  }
  std::weak_ptr<SimWorld> weak = weak_from_this();
  for (uint64_t t : tokens) {
    MainThread::post([weak, t] {
      auto self = weak.lock();
      if (!self) return;
      std::shared_ptr<std::function<void()>> fn;
      {
        std::lock_guard lock(self->mutex);
        auto it = self->listeners.find(t);
        if (it == self->listeners.end()) return;
        fn = it->second.onChange;
      }
      (*fn)();
    });
  }
}

std::shared_ptr<SimAudioDevice> SimWorld::audioDevice(AudioObjectID id) const {
  std::lock_guard lock(mutex);
  for (const auto& d : audioDevices)
    if (d->objectID() == id) return d;
  return nullptr;
}

std::shared_ptr<SimAudioDevice> SimWorld::audioDeviceByUID(const std::string& uid) const {
  std::lock_guard lock(mutex);
  for (const auto& d : audioDevices)
    if (d->spec().uid == uid) return d;
  return nullptr;
}

std::shared_ptr<SimCamera> SimWorld::cameraByUID(const std::string& uid) const {
  std::lock_guard lock(mutex);
  for (const auto& c : cameras)
    if (c->uniqueID() == uid) return c;
  return nullptr;
}

std::shared_ptr<SimDisplay> SimWorld::display(uint32_t id) const {
  std::lock_guard lock(mutex);
  for (const auto& d : displays)
    if (d->spec().displayID == id) return d;
  return nullptr;
}

}  // namespace trovix
