#pragma once
#include <QString>
#include <QUuid>
#include <QVector>

namespace trovix {

// How every file of a take is named from the take's video file
// ("<folder>/<session>_video.mov"). Paths are plain file-system paths.
struct TakeFileNames {
  // Longest file name (one path component) Linux file systems take, in bytes.
  static constexpr int kMaxFileNameBytes = 255;
  // A track name is never cut shorter than this; the base name is cut instead.
  static constexpr int kMinTrackNameBytes = 48;

  // The video file's name without its extension and without one trailing
  // "_video".
  static QString baseName(const QString& videoPath);
  // The folder every derived file goes to: the video file's folder.
  static QString folder(const QString& videoPath);

  // <folder>/<base>_<suffix>.wav
  static QString trackURL(const QString& videoPath, const QString& suffix);
  // <folder>/<base>_webcam.mov
  static QString webcamURL(const QString& videoPath);
  // <folder>/<base>_webcam-<n>.mov; n below 2 gives the main webcam's file.
  static QString webcamURL(const QString& videoPath, int number);
  // In each derived file's name the base is cut (never a character split) as
  // far as needed for the name to fit kMaxFileNameBytes; one take's files keep
  // one base, so their distinct endings keep them apart.

  // The bytes a track name may take so that "<base>_<track>.wav" fits
  // (at least kMinTrackNameBytes).
  static int trackNameBytes(const QString& videoPath);
  // `s` cut to at most `maxBytes` UTF-8 bytes without splitting a character.
  static QString cutToUtf8Bytes(const QString& s, int maxBytes);

  // A typed track name made file-safe: trimmed, "/" replaced by "-"; nothing
  // left gives "input".
  static QString cleanedTrackName(const QString& name);
  // The microphone track: empty gives "mic", otherwise the cleaned name.
  static QString micTrackName(const QString& typed);
  // The computer-audio or virtual-input track, whichever it records.
  static QString dawTrackName() { return QStringLiteral("computer-audio"); }
  // An extra input: its cleaned name, or when unnamed the device's cleaned name
  // plus "_ch" and the 1-based channel (index clamped to the device's channels,
  // `deviceChannelCount` taken as at least 1).
  static QString extraInputTrackName(const QString& typed, const QString& deviceName, int channelIndex,
                                     int deviceChannelCount);

  // An extra camera's file number: 2 plus the position of its row among
  // `extraCameraIDs`; a camera without a row gets the row count plus its
  // position among the running extra cameras plus 2.
  static int extraCameraFileNumber(const QVector<QUuid>& extraCameraIDs, const QUuid& configID, int runningPosition);
};

}  // namespace trovix
