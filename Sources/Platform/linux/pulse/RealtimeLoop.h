#pragma once
#include <pulse/thread-mainloop.h>

namespace trovix {

// The sound server runs its own threads at a raised, real-time priority; the
// connection's loop thread, which runs the I/O procs' cycles (the
// computer-audio relay) and cuts captured audio into buffers, asks for the
// same scheduling class at a priority below the server's, so that a machine
// kept busy by other programs does not hold it back. Where the system refuses
// (an ordinary user without a real-time allowance), the thread stays as it
// was and this is said once in the log. Forked children do not inherit it.
namespace RealtimeLoop {

// The real-time priority asked for (the server's default is 5).
constexpr int kPriority = 3;

// Asks from the loop's own thread, once the loop runs; returns at once. Not
// on the loop's thread, without the loop's lock.
void request(pa_threaded_mainloop* loop);

}  // namespace RealtimeLoop

}  // namespace trovix
