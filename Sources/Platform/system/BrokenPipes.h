#pragma once

namespace trovix {

// A reader that goes away (the terminal closed, `trovix 2>&1 | tee log` with
// tee ended, a log collector that died) must not end the program: by default
// the next write to its pipe raises SIGPIPE, which kills the process in the
// middle of whatever it was doing, a take included. With SIGPIPE ignored that
// write fails with EPIPE instead, and each writer deals with the failure.
//
// Process-wide and inherited by every thread: the application calls it first
// thing in main, before any thread starts. Qt resets the signal to its default
// in the programs it starts.
void ignoreBrokenPipes();

}  // namespace trovix
