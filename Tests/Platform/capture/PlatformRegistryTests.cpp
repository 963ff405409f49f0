#include <gtest/gtest.h>

#include <cstdlib>

#include "Platform/capture/Platform.h"
#include "Platform/sim/SimPlatform.h"

namespace trovix {
namespace {

struct EnvGuard {
  std::string old;
  bool had;
  EnvGuard() {
    const char* v = std::getenv("TROVIX_PLATFORM");
    had = v != nullptr;
    if (had) old = v;
  }
  ~EnvGuard() {
    if (had) setenv("TROVIX_PLATFORM", old.c_str(), 1);
    else unsetenv("TROVIX_PLATFORM");
    Platform::install(nullptr);
  }
};

TEST(PlatformRegistry, InstalledBackendIsWhatEveryoneReads) {
  EnvGuard guard;
  auto sim = SimPlatform::make(SimCatalogue::empty());
  Platform::install(sim->backends());
  EXPECT_EQ(&Platform::capture(), &sim->capture());
  EXPECT_EQ(&Platform::screen(), &sim->screen());
  EXPECT_EQ(&Platform::audio(), &sim->audio());
  EXPECT_TRUE(Platform::audio().devices().empty());
  auto previous = Platform::install(nullptr);
  EXPECT_EQ(previous, sim->backends());
}

TEST(PlatformRegistry, ChoiceFollowsTheEnvironmentAndFallsBackToTheSimulation) {
  EnvGuard guard;
  unsetenv("TROVIX_PLATFORM");
  Platform::install(nullptr);
  EXPECT_EQ(Platform::name(), "sim");
  EXPECT_FALSE(Platform::capture().devices(MediaType::Audio).empty()) << "the standard catalogue";

  setenv("TROVIX_PLATFORM", "linux", 1);
  Platform::install(nullptr);
  EXPECT_EQ(Platform::requestedName(), "linux");
  EXPECT_EQ(Platform::name(), "linux");

  bool made = false;
  Platform::registerBackend("linux", [&] {
    made = true;
    auto b = SimPlatform::make(SimCatalogue::empty())->backends();
    b->name = "linux";
    return b;
  });
  Platform::install(nullptr);
  EXPECT_EQ(Platform::name(), "linux");
  EXPECT_TRUE(made);
  Platform::registerBackend("linux", [] { return std::shared_ptr<PlatformBackends>(); });
  Platform::install(nullptr);
  EXPECT_EQ(Platform::name(), "linux") << "a factory that gives nothing leaves the built-in Linux backend";
}

}  // namespace
}  // namespace trovix
