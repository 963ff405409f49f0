#pragma once
#include <memory>
#include <qcoro/qcorotask.h>

#include "Platform/capture/CaptureSession.h"
#include "Platform/dispatch/SerialQueue.h"

namespace trovix {

class ScreenRecorderManager;

// Capture sessions start and stop only on the recorder's session-control
// queue, one at a time in the order asked. All of these are called on the main
// thread.
struct SessionControl {
  // Queues the start and returns at once.
  static void startSession(ScreenRecorderManager& recorder, std::shared_ptr<CaptureSession> session);
  // Resumes once the session has stopped (at once for no session, after the
  // queue's earlier work).
  static QCoro::Task<> stopSession(ScreenRecorderManager& recorder, std::shared_ptr<CaptureSession> session);
  // Resumes once everything queued on `queue` before the call has run.
  static QCoro::Task<> drain(std::shared_ptr<SerialQueue> queue);
  // Takes the take's writers away from every capture callback (each sink
  // emptied under its own lock, then each extra camera's slot), then waits
  // for every output queue in turn. When it returns no callback holds a writer
  // of the take or is inside an append.
  static QCoro::Task<> detachSinks(ScreenRecorderManager& recorder);
};

}  // namespace trovix
