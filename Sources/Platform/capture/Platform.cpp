#include "Platform/capture/Platform.h"

#include <cstdlib>
#include <map>
#include <mutex>

#include "Platform/linux/LinuxPlatform.h"
#include "Platform/sim/SimPlatform.h"
#include "Platform/system/Log.h"

namespace trovix {
namespace {

struct Registry {
  std::mutex mutex;
  std::shared_ptr<PlatformBackends> active;
  std::map<std::string, Platform::Factory> factories;
};

Registry& registry() {
  static auto* r = new Registry();  // never destroyed: backends may outlive statics
  return *r;
}

std::shared_ptr<PlatformBackends> choose(Registry& r) {
  std::string wanted = Platform::requestedName();
  if (wanted == "sim") return SimPlatform::make(SimCatalogue::standard())->backends();
  if (!wanted.empty()) {
    auto it = r.factories.find(wanted);
    if (it != r.factories.end()) {
      if (auto b = it->second()) return b;
    }
    if (wanted != "linux") Log("platform").error("backend \"%s\" is not available; using the real one", wanted.c_str());
  }
  // The real services, with the devices they find: the simulation never
  // stands in for them, only TROVIX_PLATFORM=sim asks for it.
  return LinuxPlatform::make();
}

}  // namespace

std::string Platform::requestedName() {
  const char* v = std::getenv("TROVIX_PLATFORM");
  return v ? std::string(v) : std::string();
}

std::shared_ptr<PlatformBackends> Platform::current() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (!r.active) r.active = choose(r);
  return r.active;
}

std::shared_ptr<PlatformBackends> Platform::install(std::shared_ptr<PlatformBackends> backends) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto previous = std::move(r.active);
  r.active = std::move(backends);
  return previous;
}

void Platform::registerBackend(const std::string& name, Factory factory) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.factories[name] = std::move(factory);
}

}  // namespace trovix
