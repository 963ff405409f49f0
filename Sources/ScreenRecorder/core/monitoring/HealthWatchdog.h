#pragma once
#include <QString>
#include <QStringList>
#include <optional>

#include "ScreenRecorder/core/capture/PictureWatch.h"

namespace trovix {

class ScreenRecorderManager;

// The health watchdog: a 2 s timer on the main thread that checks, in order,
// the computer-audio relay, the microphone, the DAW track, the cameras'
// pictures and the frames lost. Outside a take it repairs what stalled; during
// a take it only tells the user, once per problem. Its memory lives in the
// recorder's HealthWatchState.
struct HealthWatchdog {
  static constexpr double kIntervalSeconds = 2.0;

  // (Re)starts the timer; the timer holds the recorder weakly.
  static void start(ScreenRecorderManager& recorder);
  // One tick's checks, in order (what the timer runs).
  static void tick(ScreenRecorderManager& recorder);

  static void checkRelayHealth(ScreenRecorderManager& recorder);
  static void checkMicHealth(ScreenRecorderManager& recorder);
  static void checkDawHealth(ScreenRecorderManager& recorder);
  // Outside a take: extra-input sessions that failed during the last one are
  // built again.
  static void rebuildFailedExtraInputs(ScreenRecorderManager& recorder);
  static void checkCameraPictures(ScreenRecorderManager& recorder);
  static void checkFrameLoss(ScreenRecorderManager& recorder);
  // Cameras rebuilt after a failure that deliver again get their full
  // budget of rebuilds back.
  static void noteCamerasDelivering(ScreenRecorderManager& recorder);

  // Sentences.
  // An input that stopped during a take; `others` (what it says of the other
  // tracks once one of them stopped too) stands in for "the other tracks are
  // unaffected".
  static QString micRecordingSentence(const std::optional<QString>& others = std::nullopt);
  // The DAW track's, under its role word ("Computer audio", or "Virtual
  // input" for another virtual input).
  static QString dawRecordingSentence(const QString& role, const std::optional<QString>& others = std::nullopt);
  static constexpr const char* kMicGiveUpSentence =
      "Your microphone stopped sending audio and couldn't be restarted. Check it's still connected, then pick it "
      "again.";
  static constexpr const char* kDawGiveUpSentence =
      "Computer audio stopped arriving and couldn't be restarted. Untick Computer audio and tick it again.";
  static constexpr const char* kRelayRateSentence =
      "Your output device changed sample rate mid-recording, so computer audio may be off-pitch from here on. Other "
      "tracks are unaffected.";
  static constexpr const char* kRelayStalledSentence =
      "Computer audio stopped reaching your output device mid-recording. The recording is still running — restart "
      "it after this recording to fix monitoring.";
  static constexpr const char* kRelayGiveUpSentence =
      "Computer audio stopped reaching your output device and couldn't be restarted. Check the device in your sound "
      "settings, then untick and re-tick Computer audio.";

  // The picture sentence for a camera `label` and its stall.
  static QString pictureSentence(const QString& label, const PictureWatch::Stall& stall);
  // "a", "a and b", "a, b and c".
  static QString sourceList(const QStringList& sources);
  // The live frame-loss sentence; `remedy` may be empty.
  static QString frameLossSentence(const QStringList& sources, const QString& remedy);
  // `lastError` with `sentence` added after a space (or alone).
  static QString appended(const std::optional<QString>& lastError, const QString& sentence);
};

}  // namespace trovix
