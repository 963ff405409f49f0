#pragma once
#include <string>

namespace trovix {

// The per-user configuration that makes the companion device "Trovix Audio"
// at every login, and the names and markers that say which of it is Trovix's.
// Installing and removing both go through here, so they always agree:
//  - for PipeWire's pulse server, a drop-in of our own,
//    <config>/pipewire/pipewire-pulse.conf.d/trovix-audio.conf;
//  - for PulseAudio, a block between kBlockBegin and kBlockEnd in the per-user
//    <config>/pulse/default.pa. When Trovix made that file, its first line is
//    kCreatedLine and it includes the system's configuration (kSystemInclude).
// Files are replaced atomically; a user's own lines are never changed. Needs no
// sound server.
class PulseCompanionConfig {
 public:
  static constexpr const char* kDropInName = "trovix-audio.conf";
  static constexpr const char* kBlockBegin = "### Trovix Audio: begin (added by Trovix)";
  static constexpr const char* kBlockEnd = "### Trovix Audio: end";
  static constexpr const char* kCreatedLine = "### Created by Trovix for Trovix Audio";
  static constexpr const char* kSystemInclude = ".include /etc/pulse/default.pa";

  // `configHome`: the XDG config folder; empty means $XDG_CONFIG_HOME, else
  // ~/.config (empty when neither HOME nor XDG_CONFIG_HOME is set).
  explicit PulseCompanionConfig(std::string configHome = {});

  const std::string& configHome() const { return configHome_; }
  std::string dropInPath() const;
  std::string defaultPaPath() const;

  // Makes the sink with `moduleArguments` at every start of the server: the
  // drop-in for PipeWire, else the block in default.pa (once).
  bool write(bool pipeWire, const std::string& moduleArguments, std::string* error) const;

  // Removes the drop-in and the block in default.pa, and default.pa itself
  // when Trovix made it and nothing else is left in it. A default.pa whose
  // block lacks its end marker is left as it is (removing to the end of the
  // file could take the user's own lines): false, and `error` says so. Nothing
  // there counts as removed.
  bool remove(std::string* error) const;

 private:
  bool removeBlock(std::string* error) const;
  std::string configHome_;
};

}  // namespace trovix
