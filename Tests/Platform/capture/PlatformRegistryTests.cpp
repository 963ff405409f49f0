#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Platform/capture/Platform.h"
#include "Platform/sim/SimPlatform.h"

namespace trovix {
namespace {

struct EnvGuard {
  struct Saved {
    const char* name;
    std::string old;
    bool had;
  };
  std::vector<Saved> saved;
  EnvGuard() {
    for (const char* name : {"TROVIX_PLATFORM", "DISPLAY"}) {
      const char* v = std::getenv(name);
      saved.push_back({name, v ? v : "", v != nullptr});
    }
  }
  ~EnvGuard() {
    for (const auto& s : saved) {
      if (s.had) setenv(s.name, s.old.c_str(), 1);
      else unsetenv(s.name);
    }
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

TEST(PlatformRegistry, ChoiceFollowsTheEnvironmentAndNeverFallsBackToTheSimulation) {
  EnvGuard guard;
  setenv("TROVIX_PLATFORM", "sim", 1);
  Platform::install(nullptr);
  EXPECT_EQ(Platform::name(), "sim");
  EXPECT_FALSE(Platform::capture().devices(MediaType::Audio).empty()) << "the standard catalogue";

  // Unset, even without an X display: the real services, and no simulated
  // device among what they found.
  unsetenv("TROVIX_PLATFORM");
  unsetenv("DISPLAY");
  Platform::install(nullptr);
  EXPECT_EQ(Platform::name(), "linux");
  for (auto media : {MediaType::Audio, MediaType::Video})
    for (const auto& d : Platform::capture().devices(media))
      for (const char* sim : {SimIDs::kCameraUID, SimIDs::kMicrophoneUID, SimIDs::kInterfaceUID})
        EXPECT_NE(d->uniqueID(), sim);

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
