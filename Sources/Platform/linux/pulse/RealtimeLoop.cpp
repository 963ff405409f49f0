#include "Platform/linux/pulse/RealtimeLoop.h"

#include <pulse/mainloop-api.h>
#include <sched.h>

#include <cerrno>
#include <cstring>

#include "Platform/system/Log.h"

namespace trovix {

namespace {

// On the loop's thread.
void raise() {
  sched_param param{};
  param.sched_priority = RealtimeLoop::kPriority;
  // Zero is the calling thread.
  if (sched_setscheduler(0, SCHED_RR | SCHED_RESET_ON_FORK, &param) == 0) {
    Log("platform").info("sound server thread: real-time priority %d", RealtimeLoop::kPriority);
  } else {
    Log("platform").info("sound server thread: normal priority (real-time refused: %s)", std::strerror(errno));
  }
}

}  // namespace

void RealtimeLoop::request(pa_threaded_mainloop* loop) {
  pa_threaded_mainloop_lock(loop);
  pa_mainloop_api_once(pa_threaded_mainloop_get_api(loop), [](pa_mainloop_api*, void*) { raise(); }, nullptr);
  pa_threaded_mainloop_unlock(loop);
}

}  // namespace trovix
