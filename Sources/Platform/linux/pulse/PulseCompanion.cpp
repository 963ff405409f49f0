#include "Platform/linux/pulse/PulseCompanion.h"

namespace trovix {

namespace {

// Names and descriptions go into a module argument line: only plain text.
bool plain(const std::string& s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (c < 0x20 || c == '"' || c == '\'' || c == '\\' || c == '=' || c == 0x7f) return false;
  return true;
}

}  // namespace

PulseCompanion::PulseCompanion(std::shared_ptr<PulseConnection> connection, Spec spec, std::string configHome)
    : connection_(std::move(connection)), spec_(std::move(spec)), config_(std::move(configHome)) {}

std::string PulseCompanion::missingText() {
  return "Trovix Audio is not installed. Computer audio is recorded through a virtual output named “Trovix Audio”. "
         "Install it from Trovix, or add it yourself: pactl load-module module-null-sink sink_name=TrovixAudioDevice "
         "'sink_properties=device.description=\"Trovix Audio\"' format=float32le rate=48000 channels=2 "
         "(and the same module line in ~/.config/pulse/default.pa to keep it after a restart).";
}

bool PulseCompanion::isInstalled() const {
  // With its monitor, which is what records it.
  const auto snap = connection_->snapshot();
  const auto* sink = snap.sink(spec_.sinkName);
  return sink && snap.source(sink->monitorSource);
}

bool PulseCompanion::serverIsPipeWire() const {
  return connection_->snapshot().serverName.find("PipeWire") != std::string::npos;
}

std::string PulseCompanion::configPath() const {
  return serverIsPipeWire() ? config_.dropInPath() : config_.defaultPaPath();
}

std::string PulseCompanion::moduleArguments() const {
  return "sink_name=" + spec_.sinkName + " sink_properties=\"device.description='" + spec_.description +
         "'\" format=float32le rate=" + std::to_string(spec_.rate) + " channels=" + std::to_string(spec_.channels);
}

bool PulseCompanion::install(std::string* error) {
  if (!plain(spec_.sinkName) || !plain(spec_.description) || spec_.sinkName.find(' ') != std::string::npos) {
    if (error) *error = "The companion device's name is not plain text.";
    return false;
  }
  // Both servers' configurations, whichever runs now: the sink is still made
  // after the user moves from one to the other.
  for (const bool pipeWire : {true, false})
    if (!config_.write(pipeWire, moduleArguments(), error)) return false;
  return isInstalled() || loadNow(error);
}

bool PulseCompanion::remove(std::string* error) {
  std::string configError, unloadError;
  const bool configOk = config_.remove(&configError);
  const bool unloaded = unload(&unloadError);
  if (error) *error = configError + (!configError.empty() && !unloadError.empty() ? " " : "") + unloadError;
  return configOk && unloaded;
}

bool PulseCompanion::loadNow(std::string* error) {
  if (connection_->inLoopThread()) return false;
  PulseConnection::Lock lock(*connection_);
  struct Load {
    PulseConnection* connection;
    bool done = false;
    uint32_t index = PA_INVALID_INDEX;
  } load{connection_.get()};
  const std::string args = moduleArguments();
  pa_operation* op = pa_context_load_module(
      connection_->context(), "module-null-sink", args.c_str(),
      [](pa_context*, uint32_t index, void* ud) {
        auto* l = static_cast<Load*>(ud);
        l->index = index;
        l->done = true;
        l->connection->signal();
      },
      &load);
  if (!op) {
    if (error) *error = "The sound server refused Trovix Audio: " + pulseErrorText(connection_->context());
    return false;
  }
  const bool answered = connection_->waitLocked([&] { return load.done; });
  if (!answered) pa_operation_cancel(op);
  pa_operation_unref(op);
  if (!answered || load.index == PA_INVALID_INDEX) {
    if (error) *error = "The sound server refused Trovix Audio: " + pulseErrorText(connection_->context());
    return false;
  }
  // Present once the server has announced it.
  if (!connection_->waitLocked([&] { return isInstalled(); })) {
    if (error) *error = "The sound server made Trovix Audio but does not list it.";
    return false;
  }
  return true;
}

bool PulseCompanion::unload(std::string* error) {
  if (connection_->inLoopThread()) return false;
  const auto snap = connection_->snapshot();
  const auto* sink = snap.sink(spec_.sinkName);
  if (!sink) return true;
  if (sink->ownerModule == PA_INVALID_INDEX) {
    if (error) *error = "Trovix Audio was not made by a module and cannot be removed here.";
    return false;
  }
  const uint32_t module = sink->ownerModule;
  PulseConnection::Lock lock(*connection_);
  const bool ok = connection_->runSuccessOperation([&](pa_context_success_cb_t cb, void* ud) {
    return pa_context_unload_module(connection_->context(), module, cb, ud);
  });
  if (!ok || !connection_->waitLocked([&] { return !isInstalled(); })) {
    if (error) *error = "The sound server did not remove Trovix Audio: " + pulseErrorText(connection_->context());
    return false;
  }
  return true;
}

}  // namespace trovix
