#pragma once
#include "Platform/dispatch/Continuation.h"

namespace trovix {

class ScreenRecorderManager;

// The launch's repair of a default output left on the companion device by a
// run that did not quit: the output goes back to the device remembered (or
// another real one) and the window says so. Computer audio is routed only
// after it, so that this run's own routing, made while the repair still
// looked (a loaded machine runs it late), is never taken for a leftover.
// Main thread only.
namespace LaunchOutputRepair {

// Starts the repair for `recorder` from the main thread's event loop.
void start(ScreenRecorderManager& recorder);
// Resumed once the recorder's repair has finished (at once when it has, or
// none was started); also when the recorder goes first.
Continuation<void> done(ScreenRecorderManager& recorder);

}  // namespace LaunchOutputRepair

}  // namespace trovix
