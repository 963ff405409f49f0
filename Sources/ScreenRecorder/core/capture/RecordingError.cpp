#include "ScreenRecorder/core/capture/RecordingError.h"

#include "ScreenRecorder/finishing/DiskSpace.h"

namespace trovix {

namespace {

std::string fixedText(RecordingError::Kind k) {
  using K = RecordingError::Kind;
  switch (k) {
    case K::noDisplay:
      return "No display available to capture.";
    case K::microphoneAccessDenied:
      return "Microphone access was denied. Enable it in your sound settings.";
    case K::duplicateAudioDevice:
      return "Mic and Virtual Input are set to the same device. Choose two different devices, or set one to None.";
    case K::cameraAccessDenied:
      return "Camera access was denied. Enable it by adding your account to the \u201cvideo\u201d group, then log in "
             "again.";
    case K::systemAudioUnavailable:
      return "Computer audio couldn't be routed through the Trovix Audio device, so this recording was stopped rather "
             "than saved without it. Check the device is installed, and that your output device is connected and "
             "working.";
    case K::windowUnavailable:
      return "The window you chose isn't available any more \u2014 it may have been closed. Pick another window, or "
             "switch to Full screen.";
    default:
      return {};
  }
}

}  // namespace

RecordingError::RecordingError(Kind k) : kind_(k), text_(fixedText(k)) {}

RecordingError RecordingError::cannotConfigureWriter(std::string detail) {
  RecordingError e(Kind::cannotConfigureWriter);
  e.text_ = "Couldn't set up " + detail + ".";
  e.detail_ = std::move(detail);
  return e;
}

RecordingError RecordingError::outputFilesExist(std::vector<std::string> names) {
  RecordingError e(Kind::outputFilesExist);
  std::string list;
  for (size_t i = 0; i < names.size() && i < 4; ++i) {
    if (i) list += ", ";
    list += names[i];
  }
  if (names.size() >= 5) list += " (and " + std::to_string(names.size() - 4) + " more)";
  e.text_ = "Output files already exist: " + list +
            ". Choose a different session name \u2014 recording over them would fail silently.";
  e.names_ = std::move(names);
  return e;
}

RecordingError RecordingError::writerFailed(std::string name, std::optional<std::string> underlying) {
  RecordingError e(Kind::writerFailed);
  e.text_ = "Could not start writing " + name + ": " + (underlying ? *underlying : std::string("unknown error"));
  e.detail_ = std::move(name);
  e.underlying_ = std::move(underlying);
  return e;
}

RecordingError RecordingError::diskAlmostFull(std::string name) {
  RecordingError e(Kind::diskAlmostFull);
  e.text_ = diskTooFullToStartSentence(name);
  e.detail_ = std::move(name);
  return e;
}

}  // namespace trovix
