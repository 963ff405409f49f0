#pragma once
#include <QString>
#include <optional>
#include <vector>

namespace trovix {

// The files of one finished take, handed to the timeline export. Every URL is
// a local file path.
struct TakeFiles {
  QString take;    // the session name every file name of the take begins with
  QString folder;  // where the timeline file goes
  std::optional<QString> screen;
  std::vector<QString> cameras;
  std::vector<QString> sounds;
  // The WAV whose sound is also the cameras' reference audio; it only names
  // that embedded audio and is never placed as a track of its own.
  std::optional<QString> cameraSound;
  std::vector<double> markers;  // seconds from the start of the take

  // The display name of a track, from its file name: "demo_webcam-2.mov" of the
  // take "demo" is "Webcam 2", "demo_computer-audio.wav" is "Computer audio".
  QString trackName(const QString& url) const;

  // The part of the file name (without extension) after the take's name and
  // its separator, counted in user-visible characters.
  QString nameAfterTake(const QString& url) const;
};

}  // namespace trovix
