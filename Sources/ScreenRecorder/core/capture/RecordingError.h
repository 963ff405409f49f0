#pragma once
#include <QString>
#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace trovix {

// The failures of a take start (and the texts the camera previews borrow).
// Its description is what the user reads in `lastError`.
class RecordingError : public std::exception {
 public:
  enum class Kind {
    cannotConfigureWriter,
    outputFilesExist,
    writerFailed,
    noDisplay,
    microphoneAccessDenied,
    duplicateAudioDevice,
    cameraAccessDenied,
    systemAudioUnavailable,
    windowUnavailable,
    diskAlmostFull,
  };

  static RecordingError cannotConfigureWriter(std::string detail);
  static RecordingError outputFilesExist(std::vector<std::string> names);
  // `underlying` is the underlying error's description, when there is one.
  static RecordingError writerFailed(std::string name, std::optional<std::string> underlying = std::nullopt);
  static RecordingError noDisplay() { return RecordingError(Kind::noDisplay); }
  static RecordingError microphoneAccessDenied() { return RecordingError(Kind::microphoneAccessDenied); }
  static RecordingError duplicateAudioDevice() { return RecordingError(Kind::duplicateAudioDevice); }
  static RecordingError cameraAccessDenied() { return RecordingError(Kind::cameraAccessDenied); }
  static RecordingError systemAudioUnavailable() { return RecordingError(Kind::systemAudioUnavailable); }
  static RecordingError windowUnavailable() { return RecordingError(Kind::windowUnavailable); }
  // The disk `name` has too little room to record and finish every file.
  static RecordingError diskAlmostFull(std::string name);

  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }  // cannotConfigureWriter, writerFailed (name), diskAlmostFull (disk)
  const std::vector<std::string>& fileNames() const { return names_; }      // outputFilesExist
  const std::optional<std::string>& underlying() const { return underlying_; }  // writerFailed

  // The sentence shown to the user (UTF-8).
  const std::string& description() const { return text_; }
  QString localizedDescription() const { return QString::fromStdString(text_); }
  const char* what() const noexcept override { return text_.c_str(); }

  friend bool operator==(const RecordingError& a, const RecordingError& b) {
    return a.kind_ == b.kind_ && a.text_ == b.text_;
  }

 private:
  explicit RecordingError(Kind k);
  Kind kind_;
  std::string detail_;
  std::vector<std::string> names_;
  std::optional<std::string> underlying_;
  std::string text_;
};

}  // namespace trovix
