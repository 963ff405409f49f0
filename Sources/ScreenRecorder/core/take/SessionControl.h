#pragma once
#include <memory>
#include <qcoro/qcorotask.h>

#include "Platform/capture/CaptureSession.h"
#include "Platform/dispatch/Continuation.h"
#include "Platform/dispatch/SerialQueue.h"

namespace trovix {

class ScreenRecorderManager;

// Capture sessions start and stop only on the recorder's session-control
// queue, one at a time in the order asked. All of these are called on the main
// thread. The waits are plain functions returning a continuation, not
// coroutines: a coroutine's by-value arguments inside a co_await expression are
// destroyed twice by GCC 12, which releases a session or a queue early. Await
// them from a local: `auto stopped = stopSession(r, s); co_await stopped;`.
struct SessionControl {
  // Queues the start and returns at once.
  static void startSession(ScreenRecorderManager& recorder, std::shared_ptr<CaptureSession> session);
  // Resumes once the session has stopped (at once for no session, after the
  // queue's earlier work).
  static Continuation<void> stopSession(ScreenRecorderManager& recorder, std::shared_ptr<CaptureSession> session);
  // Resumes once everything queued on `queue` before the call has run.
  static Continuation<void> drain(SerialQueue& queue);
  // The audio monitor sessions (microphone, DAW slot, extra inputs), as they
  // stand now: what their sources' timing still holds goes to the sinks
  // (CaptureSession::releaseHeldAudio, on the queue, then each audio output
  // queue waited for, so that it is written while the sinks still hold the
  // take's writers). Returns once every session has done so.
  static QCoro::Task<> releaseHeldAudio(ScreenRecorderManager& recorder);
  // Takes the take's writers away from every capture callback (each sink
  // emptied under its own lock, then each extra camera's slot), then waits
  // for every output queue in turn. When it returns no callback holds a writer
  // of the take or is inside an append.
  static QCoro::Task<> detachSinks(ScreenRecorderManager& recorder);
};

}  // namespace trovix
