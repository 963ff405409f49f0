#pragma once
#include <QString>
#include <functional>
#include <memory>
#include <string_view>
#include <qcoro/qcorotask.h>

#include "Platform/screen/Stream.h"

namespace trovix {

class ScreenRecorderManager;

// Ending a take: capture stopped, every callback cut off, camera queues
// flushed and the screen grid closed, every writer finished one at a time,
// the take judged, the recording state reset, WAV tracks padded to the common
// start, the timeline file written and the outcome published. Main thread.
struct TakeStop {
  // Does nothing while busy or when no take runs. Never throws.
  static QCoro::Task<> stopRecording(ScreenRecorderManager& recorder);

  // Ends the take of a screen stream that stopped by itself: the stop runs
  // with the reason in lastError, and the status then reads
  // "Stopped unexpectedly". Nothing happens when no take runs.
  static QCoro::Task<> streamStoppedByItself(ScreenRecorderManager& recorder, const QString& reason);

  // Makes the recorder hear about `stream` stopping by itself; the handler
  // only hops to the main thread.
  static void watchStream(ScreenRecorderManager& recorder, const std::shared_ptr<Stream>& stream);

  // Each step of a stop as it begins ("stream stop", "detach", "finish mic
  // track", ...), on the main thread; for tests and the latency benchmark.
  using Trace = std::function<void(std::string_view step)>;
  static void setTrace(Trace trace);
};

}  // namespace trovix
