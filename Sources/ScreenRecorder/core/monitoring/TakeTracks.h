#pragma once
#include <QString>
#include <QStringList>
#include <optional>

#include "ScreenRecorder/core/monitoring/StoppedTracks.h"

namespace trovix {

class AssetWriter;
class ScreenRecorderManager;

// The tracks of the running take as the sentences said during it name them,
// and the stops those sentences tell. Main thread.
struct TakeTracks {
  static constexpr const char* kScreen = "the screen";
  static constexpr const char* kMicrophone = "the microphone";

  // The DAW track: "computer audio" while "Computer audio" is ticked, else
  // "the virtual input".
  static QString daw(const ScreenRecorderManager& recorder);
  // The same as a sentence's role word: "Computer audio" or "Virtual input".
  static QString dawRole(const ScreenRecorderManager& recorder);
  // Every track of the running take, in order: the screen, the microphone,
  // the DAW track, the cameras (their labels), the extra inputs (their files'
  // names, as the take checks say them).
  static QStringList all(ScreenRecorderManager& recorder);
  // The take's cameras and extra-input tracks recorded from one device.
  static QStringList cameras(ScreenRecorderManager& recorder, const QString& deviceID);
  static QStringList extraInputs(ScreenRecorderManager& recorder, const QString& deviceID);
  // The track a writer of the take writes (nothing for a writer it does not have).
  static std::optional<QString> writtenBy(ScreenRecorderManager& recorder, const AssetWriter* writer);

  // A sentence tells that the tracks `told` stopped: those of the take are
  // noted, and what it says of the other tracks comes back (nothing: its
  // usual words).
  static std::optional<QString> stopped(ScreenRecorderManager& recorder, const QStringList& told,
                                        StoppedTracks::Voice voice);
  // What a sentence about `told` says of the other tracks, noting nothing.
  static std::optional<QString> others(ScreenRecorderManager& recorder, const QStringList& told,
                                       StoppedTracks::Voice voice);
};

}  // namespace trovix
