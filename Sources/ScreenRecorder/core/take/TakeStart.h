#pragma once
#include <QString>
#include <memory>
#include <vector>
#include <qcoro/qcorotask.h>

#include "Platform/screen/Stream.h"
#include "Platform/writer/AssetWriter.h"

namespace trovix {

class ScreenRecorderManager;

// Turning the armed tracks into a running take, and undoing a start that
// failed. Main thread.
struct TakeStart {
  // Checks, plans and makes every writer, starts them all at one common start
  // time, hands them to the capture callbacks and starts screen capture. Every
  // failure ends in `lastError`, the status "Failed to start" and the clean-up;
  // nothing is thrown to the caller.
  static QCoro::Task<> startRecording(ScreenRecorderManager& recorder, const QString& videoURL);

  // Undoes a failed start: stops the relay (and brings it back when still
  // wanted), stops a screen stream that had started, detaches every sink,
  // cancels the pacer and the writers that had started, and clears the take's
  // fields and counters. Leaves the status and the busy flag to the caller.
  // (Arguments by reference: they are copied before the first suspension.)
  static QCoro::Task<> cleanupAfterFailure(ScreenRecorderManager& recorder,
                                           const std::vector<std::shared_ptr<AssetWriter>>& started,
                                           const std::shared_ptr<Stream>& startedStream);

  // "Recording " + the armed parts joined with " + " + "…".
  static QString recordingStatus(bool screen, bool mic, bool daw, bool computerAudio, int cameras, int extraInputs);

  // Average bitrate of the screen movie: √(rate ÷ 30) × w × h × 4.5, truncated.
  static int64_t screenBitRate(int width, int height, int rate);
};

}  // namespace trovix
