#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/linux/pulse/PulseCompanion.h"
#include "ScreenRecorder/shell/SelfRemoval.h"

namespace trovix {

// The removal steps of the "Trovix Audio" device, each with its own outcome:
// first its per-user configuration (plain files: removed whether or not a
// sound server answers), then the sink loaded in the running server (only
// when one answers; when none does, the user is told, and that is no
// failure).
namespace CompanionRemoval {

using Connect = std::function<std::shared_ptr<PulseConnection>(std::string* why)>;

// `connect` is asked once, when the unload step runs.
std::vector<SelfRemoval::Step> steps(const PulseCompanionConfig& config, Connect connect,
                                     PulseCompanion::Spec spec = {});

QString configurationStepName();
QString deviceStepName();
// The note when no sound server answered; `why` is the connection's reason.
QString noServerNote(const std::string& why, bool configurationRemoved);

}  // namespace CompanionRemoval
}  // namespace trovix
