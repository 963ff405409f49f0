#include "Platform/linux/pulse/PulseCompanion.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>
#include <cstdlib>

namespace trovix {

namespace {

const QString kBegin = "### Trovix Audio: begin (added by Trovix)";
const QString kEnd = "### Trovix Audio: end";
const QString kCreated = "### Created by Trovix for Trovix Audio";
const QString kSystemInclude = ".include /etc/pulse/default.pa";

// Names and descriptions go into a module argument line: only plain text.
bool plain(const std::string& s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (c < 0x20 || c == '"' || c == '\'' || c == '\\' || c == '=' || c == 0x7f) return false;
  return true;
}

bool writeAtomically(const QString& path, const QByteArray& data, std::string* error) {
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
    if (error) *error = "Couldn't create the folder of " + path.toStdString() + ".";
    return false;
  }
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
    if (error) *error = "Couldn't write " + path.toStdString() + ": " + file.errorString().toStdString();
    return false;
  }
  return true;
}

}  // namespace

PulseCompanion::PulseCompanion(std::shared_ptr<PulseConnection> connection, Spec spec, std::string configHome)
    : connection_(std::move(connection)), spec_(std::move(spec)), configHome_(std::move(configHome)) {
  if (configHome_.empty()) {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
      configHome_ = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
      configHome_ = std::string(home) + "/.config";
  }
}

std::string PulseCompanion::missingText() {
  return "Trovix Audio is not installed. Computer audio is recorded through a virtual output named “Trovix Audio”. "
         "Install it from Trovix, or add it yourself: pactl load-module module-null-sink sink_name=TrovixAudioDevice "
         "'sink_properties=device.description=\"Trovix Audio\"' format=float32le rate=48000 channels=2 "
         "(and the same module line in ~/.config/pulse/default.pa to keep it after a restart).";
}

bool PulseCompanion::isInstalled() const { return connection_->snapshot().sink(spec_.sinkName) != nullptr; }

bool PulseCompanion::serverIsPipeWire() const {
  return connection_->snapshot().serverName.find("PipeWire") != std::string::npos;
}

std::string PulseCompanion::configPath() const {
  if (serverIsPipeWire()) return configHome_ + "/pipewire/pipewire-pulse.conf.d/trovix-audio.conf";
  return configHome_ + "/pulse/default.pa";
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
  if (configHome_.empty()) {
    if (error) *error = "There is no configuration folder (neither XDG_CONFIG_HOME nor HOME is set).";
    return false;
  }
  if (!writeConfig(error)) return false;
  return isInstalled() || loadNow(error);
}

bool PulseCompanion::remove(std::string* error) {
  if (!removeConfig(error)) return false;
  return !isInstalled() || unloadNow(error);
}

bool PulseCompanion::writeConfig(std::string* error) const {
  const QString path = QString::fromStdString(configPath());
  const QString load = "load-module module-null-sink " + QString::fromStdString(moduleArguments());
  if (serverIsPipeWire()) {
    QString args = QString::fromStdString(moduleArguments()).replace('"', "\\\"");
    const QString text = "# Trovix Audio, the companion output of Trovix. Removing it from Trovix deletes this file.\n"
                         "pulse.cmd = [\n  { cmd = \"load-module\" args = \"module-null-sink " +
                         args + "\" flags = [ \"nofail\" ] }\n]\n";
    return writeAtomically(path, text.toUtf8(), error);
  }
  QFile existing(path);
  QStringList lines;
  if (existing.exists()) {
    if (!existing.open(QIODevice::ReadOnly)) {
      if (error) *error = "Couldn't read " + path.toStdString() + ".";
      return false;
    }
    lines = QString::fromUtf8(existing.readAll()).split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    if (lines.contains(kBegin)) return true;  // already there
  } else {
    // A per-user default.pa replaces the system's: include it first.
    lines << kCreated << kSystemInclude;
  }
  lines << kBegin << ".nofail" << load << ".fail" << kEnd;
  return writeAtomically(path, (lines.join('\n') + '\n').toUtf8(), error);
}

bool PulseCompanion::removeConfig(std::string* error) const {
  // Both kinds, whichever server wrote them.
  const QString dropIn = QString::fromStdString(configHome_ + "/pipewire/pipewire-pulse.conf.d/trovix-audio.conf");
  if (QFile::exists(dropIn) && !QFile::remove(dropIn)) {
    if (error) *error = "Couldn't remove " + dropIn.toStdString() + ".";
    return false;
  }
  const QString path = QString::fromStdString(configHome_ + "/pulse/default.pa");
  QFile file(path);
  if (!file.exists()) return true;
  if (!file.open(QIODevice::ReadOnly)) {
    if (error) *error = "Couldn't read " + path.toStdString() + ".";
    return false;
  }
  QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
  file.close();
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  const auto begin = lines.indexOf(kBegin);
  if (begin < 0) return true;
  auto end = lines.indexOf(kEnd, begin);
  if (end < 0) end = lines.size() - 1;
  lines.erase(lines.begin() + begin, lines.begin() + end + 1);
  if (lines == QStringList{kCreated, kSystemInclude}) {
    if (!QFile::remove(path)) {
      if (error) *error = "Couldn't remove " + path.toStdString() + ".";
      return false;
    }
    return true;
  }
  return writeAtomically(path, (lines.join('\n') + '\n').toUtf8(), error);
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

bool PulseCompanion::unloadNow(std::string* error) {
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
