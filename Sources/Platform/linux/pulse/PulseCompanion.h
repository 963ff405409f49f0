#pragma once
#include <memory>
#include <string>

#include "Platform/linux/pulse/PulseCompanionConfig.h"
#include "Platform/linux/pulse/PulseConnection.h"

namespace trovix {

// The companion device "Trovix Audio" on the sound server: a null sink named
// "TrovixAudioDevice", 48 kHz stereo float. It is installed when the sink and
// its monitor exist. Installing writes the per-user configuration that makes
// it at every login for both servers (a PipeWire drop-in for pipewire-pulse,
// and lines in PulseAudio's per-user default.pa, see PulseCompanionConfig) and
// loads it into the running server at once; removing undoes all of it.
class PulseCompanion {
 public:
  struct Spec {
    std::string sinkName = "TrovixAudioDevice";
    std::string description = "Trovix Audio";
    uint32_t rate = 48000;
    uint32_t channels = 2;
  };

  // `configHome`: the XDG config folder; empty means $XDG_CONFIG_HOME, else
  // ~/.config.
  PulseCompanion(std::shared_ptr<PulseConnection> connection, Spec spec, std::string configHome = {});
  explicit PulseCompanion(std::shared_ptr<PulseConnection> connection) : PulseCompanion(std::move(connection), Spec{}) {}

  bool isInstalled() const;
  // False with a readable reason when the configuration cannot be written or
  // the server refuses the sink. Installing twice changes nothing.
  bool install(std::string* error);
  // Removes the configuration and unloads the sink; each is tried whatever
  // the other did.
  bool remove(std::string* error);
  // Unloads the sink from the running server only (nothing loaded counts as
  // done).
  bool unload(std::string* error);

  // The configuration the running server reads: the PipeWire drop-in when the
  // server is PipeWire's, else PulseAudio's per-user default.pa (install
  // writes both).
  std::string configPath() const;
  bool serverIsPipeWire() const;
  // The module arguments of the sink.
  std::string moduleArguments() const;

  // What the recorder shows when the companion is missing.
  static std::string missingText();

 private:
  bool loadNow(std::string* error);

  std::shared_ptr<PulseConnection> connection_;
  Spec spec_;
  PulseCompanionConfig config_;
};

}  // namespace trovix
