#include <gtest/gtest.h>

#include "ScreenRecorder/core/capture/RecordingError.h"

using namespace trovix;

TEST(RecordingError, DescriptionsAreTheUsersSentences) {
  struct Case {
    RecordingError error;
    const char* text;
  };
  const Case cases[] = {
      {RecordingError::cannotConfigureWriter("the screen recording file"),
       "Couldn't set up the screen recording file."},
      {RecordingError::outputFilesExist({"a.wav", "b.wav", "c.mov", "d.mov"}),
       "Output files already exist: a.wav, b.wav, c.mov, d.mov. Choose a different session name \u2014 recording over "
       "them would fail silently."},
      {RecordingError::outputFilesExist({"1", "2", "3", "4", "5", "6"}),
       "Output files already exist: 1, 2, 3, 4 (and 2 more). Choose a different session name \u2014 recording over "
       "them would fail silently."},
      {RecordingError::outputFilesExist({"1", "2", "3", "4", "5"}),
       "Output files already exist: 1, 2, 3, 4 (and 1 more). Choose a different session name \u2014 recording over "
       "them would fail silently."},
      {RecordingError::writerFailed("the screen", std::string("disk full")),
       "Could not start writing the screen: disk full"},
      {RecordingError::writerFailed("s_mic.wav"), "Could not start writing s_mic.wav: unknown error"},
      {RecordingError::noDisplay(), "No display available to capture."},
      {RecordingError::microphoneAccessDenied(), "Microphone access was denied. Enable it in your sound settings."},
      {RecordingError::duplicateAudioDevice(),
       "Mic and Virtual Input are set to the same device. Choose two different devices, or set one to None."},
      {RecordingError::cameraAccessDenied(),
       "Camera access was denied. Enable it by adding your account to the \u201cvideo\u201d group, then log in again."},
      {RecordingError::systemAudioUnavailable(),
       "Computer audio couldn't be routed through the Trovix Audio device, so this recording was stopped rather than "
       "saved without it. Check the device is installed, and that your output device is connected and working."},
      {RecordingError::windowUnavailable(),
       "The window you chose isn't available any more \u2014 it may have been closed. Pick another window, or switch "
       "to Full screen."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.description(), c.text);
    EXPECT_STREQ(c.error.what(), c.text);
    EXPECT_EQ(c.error.localizedDescription(), QString::fromUtf8(c.text));
  }
  // The em dash is U+2014, encoded once; the apostrophes are plain ASCII.
  const std::string window = RecordingError::windowUnavailable().description();
  EXPECT_NE(window.find("\xE2\x80\x94"), std::string::npos);
  EXPECT_EQ(window.find("\xE2\x80\x99"), std::string::npos);
}

TEST(RecordingError, CarriesItsKindAndPayload) {
  auto e = RecordingError::writerFailed("x", std::string("boom"));
  EXPECT_EQ(e.kind(), RecordingError::Kind::writerFailed);
  EXPECT_EQ(e.detail(), "x");
  EXPECT_EQ(e.underlying(), "boom");
  auto files = RecordingError::outputFilesExist({"a", "b"});
  EXPECT_EQ(files.fileNames().size(), 2u);
  try {
    throw RecordingError::noDisplay();
  } catch (const std::exception& ex) {
    EXPECT_STREQ(ex.what(), "No display available to capture.");
  }
}
