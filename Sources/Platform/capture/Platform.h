#pragma once
#include <functional>
#include <memory>
#include <string>

#include "Platform/audio_hw/AudioHardware.h"
#include "Platform/capture/CaptureBackend.h"
#include "Platform/screen/ScreenCaptureService.h"

namespace trovix {

// One backend's implementation of the three hardware services.
struct PlatformBackends {
  std::string name;  // "sim", "linux"
  std::shared_ptr<CaptureBackend> capture;
  std::shared_ptr<ScreenCaptureService> screen;
  std::shared_ptr<AudioHardware> audio;
};

// The active backend. Chosen on first use: the simulation when TROVIX_PLATFORM
// is "sim" (or a registered backend of another name), else the real services
// (LinuxPlatform), which show the devices they find and never simulated ones.
// Tests install their own (a configured simulation) before anything reads the
// platform; references returned below stay valid until the next install.
class Platform {
 public:
  using Factory = std::function<std::shared_ptr<PlatformBackends>()>;

  static std::shared_ptr<PlatformBackends> current();
  static CaptureBackend& capture() { return *current()->capture; }
  static ScreenCaptureService& screen() { return *current()->screen; }
  static AudioHardware& audio() { return *current()->audio; }
  static std::string name() { return current()->name; }

  // Replaces the active backend; nullptr makes the next use choose again.
  // Returns the previous one.
  static std::shared_ptr<PlatformBackends> install(std::shared_ptr<PlatformBackends> backends);
  // Makes a backend available under `name` for the automatic choice.
  static void registerBackend(const std::string& name, Factory factory);
  // The name asked for by TROVIX_PLATFORM ("" when unset).
  static std::string requestedName();
};

}  // namespace trovix
