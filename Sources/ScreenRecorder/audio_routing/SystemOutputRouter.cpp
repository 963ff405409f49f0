#include "ScreenRecorder/audio_routing/SystemOutputRouter.h"

#include "Platform/capture/Platform.h"
#include "Platform/system/Defaults.h"
#include "ScreenRecorder/audio_routing/CompanionDevice.h"

namespace trovix {

namespace {

const QString& pendingKey() {
  static const QString key = QString::fromLatin1(SystemOutputRouter::kPendingRestoreKey);
  return key;
}

bool isCompanion(const std::optional<std::string>& uid) { return uid && *uid == CompanionDevice::kUID; }

}  // namespace

std::optional<std::string> SystemOutputRouter::name(AudioHardware& hw, AudioObjectID device) {
  return hw.deviceName(device);
}

std::vector<AudioObjectID> SystemOutputRouter::allDevices(AudioHardware& hw) { return hw.devices(); }

std::optional<std::string> SystemOutputRouter::uid(AudioHardware& hw, AudioObjectID device) {
  return hw.deviceUID(device);
}

bool SystemOutputRouter::hasOutputChannels(AudioHardware& hw, AudioObjectID device) {
  const auto streams = hw.streamConfiguration(device, AudioHardware::Scope::Output);
  if (!streams) return false;
  uint64_t sum = 0;
  for (uint32_t c : *streams) sum += c;
  return sum > 0;
}

std::vector<SystemOutputRouter::OutputChoice> SystemOutputRouter::availableOutputs(AudioHardware& hw) {
  std::vector<OutputChoice> result;
  for (AudioObjectID device : allDevices(hw)) {
    if (!hasOutputChannels(hw, device)) continue;
    const auto deviceUID = uid(hw, device);
    if (!deviceUID || isCompanion(deviceUID)) continue;
    const auto deviceName = name(hw, device);
    if (!deviceName) continue;
    result.push_back({*deviceUID, *deviceName});
  }
  return result;
}

std::optional<AudioObjectID> SystemOutputRouter::deviceID(AudioHardware& hw, const std::string& wanted) {
  for (AudioObjectID device : allDevices(hw)) {
    if (uid(hw, device) == wanted) return device;
  }
  return std::nullopt;
}

SystemOutputRouter::Switch SystemOutputRouter::switchToVirtualDevice(AudioHardware& hw) {
  using Outcome = Switch::Outcome;
  const auto companion = deviceID(hw, CompanionDevice::kUID);
  if (!companion) return {Outcome::failed, std::nullopt};
  const auto current = hw.defaultOutputDevice();
  if (!current || *current == AudioHardware::kUnknownObject) return {Outcome::failed, std::nullopt};
  if (*current == *companion) return {Outcome::alreadyOnCompanion, std::nullopt};
  const auto currentUID = uid(hw, *current);
  if (!currentUID) return {Outcome::failed, std::nullopt};
  Defaults::standard().set(pendingKey(), QString::fromStdString(*currentUID));
  if (hw.setDefaultOutputDevice(*companion)) return {Outcome::switched, current};
  Defaults::standard().remove(pendingKey());
  return {Outcome::failed, std::nullopt};
}

void SystemOutputRouter::noteRestoreTarget(AudioHardware& hw, AudioObjectID device) {
  const auto deviceUID = uid(hw, device);
  if (!deviceUID || isCompanion(deviceUID)) return;
  Defaults::standard().set(pendingKey(), QString::fromStdString(*deviceUID));
}

std::optional<SystemOutputRouter::DeadEndRepair> SystemOutputRouter::restore(AudioHardware& hw,
                                                                             std::optional<AudioObjectID> device) {
  std::optional<DeadEndRepair> fallback;
  if (device) {
    if (!hw.setDefaultOutputDevice(*device)) {
      // The device to return to is gone: the output must not stay on the
      // companion, which is silent once nothing relays it.
      const auto current = hw.defaultOutputDevice();
      if (current && *current != AudioHardware::kUnknownObject && isCompanion(uid(hw, *current))) {
        fallback = moveToFallbackOutput(hw);
      }
    }
  } else if (auto stored = Defaults::standard().string(pendingKey())) {
    if (auto target = deviceID(hw, stored->toStdString())) hw.setDefaultOutputDevice(*target);
  }
  Defaults::standard().remove(pendingKey());
  return fallback;
}

void SystemOutputRouter::repairAlertOutput(AudioHardware& hw, AudioObjectID device) {
  const auto alert = hw.defaultSystemOutputDevice();
  if (!alert || *alert == AudioHardware::kUnknownObject) return;
  if (!isCompanion(uid(hw, *alert))) return;
  hw.setDefaultSystemOutputDevice(device);
}

std::optional<AudioObjectID> SystemOutputRouter::builtInOutput(AudioHardware& hw) {
  for (AudioObjectID device : allDevices(hw)) {
    if (hasOutputChannels(hw, device) && hw.transportType(device) == TransportType::BuiltIn) return device;
  }
  return std::nullopt;
}

std::optional<SystemOutputRouter::DeadEndRepair> SystemOutputRouter::moveToFallbackOutput(AudioHardware& hw) {
  std::optional<DeadEndRepair> result;
  // A candidate is passed over when it is the companion device itself (by a
  // readable UID), has no output channels, or refuses to become the output.
  auto tryCandidate = [&](AudioObjectID device) {
    if (isCompanion(uid(hw, device)) || !hasOutputChannels(hw, device)) return false;
    if (!hw.setDefaultOutputDevice(device)) return false;
    repairAlertOutput(hw, device);
    result = DeadEndRepair{name(hw, device).value_or(kUnnamedDevice), false};
    return true;
  };
  const auto alert = hw.defaultSystemOutputDevice();
  if (alert && *alert != AudioHardware::kUnknownObject && tryCandidate(*alert)) return result;
  if (auto builtIn = builtInOutput(hw); builtIn && tryCandidate(*builtIn)) return result;
  for (AudioObjectID device : allDevices(hw)) {
    if (tryCandidate(device)) break;
  }
  return result;
}

std::optional<SystemOutputRouter::DeadEndRepair> SystemOutputRouter::repairDeadEndOutput(AudioHardware& hw) {
  auto& defaults = Defaults::standard();
  const auto stored = defaults.string(pendingKey());
  std::optional<DeadEndRepair> result;

  const auto current = hw.defaultOutputDevice();
  const bool deadEnd = current && *current != AudioHardware::kUnknownObject && isCompanion(uid(hw, *current));
  if (deadEnd) {
    const auto remembered = stored ? deviceID(hw, stored->toStdString()) : std::nullopt;
    if (remembered && hw.setDefaultOutputDevice(*remembered)) {
      repairAlertOutput(hw, *remembered);
      result = DeadEndRepair{name(hw, *remembered).value_or(kUnnamedDevice), true};
    } else {
      result = moveToFallbackOutput(hw);
    }
  }
  defaults.remove(pendingKey());
  return result;
}

std::optional<SystemOutputRouter::DeadEndRepair> SystemOutputRouter::repairDeadEndOutput() {
  return repairDeadEndOutput(Platform::audio());
}

std::vector<SystemOutputRouter::OutputChoice> SystemOutputRouter::availableOutputs() {
  return availableOutputs(Platform::audio());
}

}  // namespace trovix
