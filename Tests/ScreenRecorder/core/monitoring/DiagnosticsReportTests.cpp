#include <gtest/gtest.h>

#include "ScreenRecorder/core/monitoring/DiagnosticsReport.h"

namespace trovix {
namespace {

using Facts = DiagnosticsReport::Facts;

Facts base() {
  Facts f;
  f.app = {"1.4", "212", "Debian GNU/Linux 12", "kernel 6.1", "ThinkPad X1"};
  f.outputName = "Built-in Output";
  f.outputRate = 48000;
  f.cameraCap = 30;
  f.micDeviceID = "mic1";
  f.audioDeviceNames = {{"mic1", "USB Mic"}};
  f.audioDeviceChannelCounts = {{"mic1", 2}};
  f.micGainDB = 3.9;
  f.statusMessage = "Ready";
  return f;
}

TEST(DiagnosticsReport, IdleSetupGolden) {
  const QString expected = QString::fromUtf8(
      "Trovix 1.4 (build 212)\n"
      "Debian GNU/Linux 12 kernel 6.1 · ThinkPad X1\n"
      "\n"
      "Output device: Built-in Output @48 kHz\n"
      "Screen: on\n"
      "Webcam: off\n"
      "  camera frame rate ceiling: 30 fps (default) · put back 0 times after something reset it\n"
      "Mic: USB Mic (2ch) · ch 1 · gain +3dB · name \"mic\"\n"
      "Virtual input: off · gain +0dB · trim -6dB\n"
      "Extra inputs: none\n"
      "\n"
      "State: idle · Ready");
  EXPECT_EQ(DiagnosticsReport::text(base()), expected);
}

TEST(DiagnosticsReport, TakeWithCamerasAndComputerAudioGolden) {
  Facts f = base();
  f.outputRate = 44100;
  f.showMouseClicks = true;
  f.lastScreenDropSummary = "screen drops: 3 (at 0:04, 0:05, 0:09)";
  f.webcam = DiagnosticsReport::Camera{"Camera A", 3840, 2160, 1.0 / 30, 1.0 / 30, FrameSize{1920, 1080}, true};
  f.extraWebcams = {DiagnosticsReport::Camera{"Camera B", 1920, 1080, 1.0 / 60, 1.0 / 24, std::nullopt, false},
                    DiagnosticsReport::Camera{"Camera C", 1280, 720, 0, 0, FrameSize{1280, 720}, false}};
  f.capFromSetting = true;
  f.cameraCap = 24.9;
  f.reasserts = 1;
  f.lastCameraTakeSummary = {"webcam (Camera A): 300 written", "webcam 2 (Camera B): no frames"};
  f.micTrackName = "Host";
  f.micChannelIndex = 1;
  f.computerAudio = true;
  f.usesVirtualAudioDevice = true;
  f.driverFound = true;
  f.companionRate = 48000;
  f.companionInDeviceList = true;
  f.dawGainDB = -2.5;
  f.lowLatencyMonitoring = true;
  f.relaySummary = "cycles 100/100";
  f.lastRelaySummary = "old";
  f.monitorUID = "Headphones";
  f.monitorName = "My Headphones";
  f.extraInputs = {{"", std::nullopt, 0, 0}, {"Guest", QString("gone1"), 3, 6.7}};
  f.audioDeviceChannelCounts.insert("gone1", 8);
  f.recording = true;
  f.statusMessage = QString::fromUtf8("Recording screen + mic…");
  f.lastError = "Something happened.";
  const QString expected = QString::fromUtf8(
      "Trovix 1.4 (build 212)\n"
      "Debian GNU/Linux 12 kernel 6.1 · ThinkPad X1\n"
      "\n"
      "Output device: Built-in Output @44.1 kHz  (resampled to 48 kHz on write)\n"
      "Screen: on (click highlight on)\n"
      "  screen drops: 3 (at 0:04, 0:05, 0:09)\n"
      "Webcam: Camera A · 3840×2160 @30.00 · sending 1920×1080 · 1080p chosen\n"
      "Extra webcams: Camera B · 1920×1080 @24.00–60.00 | Camera C · 1280×720\n"
      "  camera frame rate ceiling: 24 fps (set by webcamMaxFrameRate) · put back 1 time after something reset it\n"
      "  webcam (Camera A): 300 written\n"
      "  webcam 2 (Camera B): no frames\n"
      "Mic: USB Mic (2ch) · ch 2 · gain +3dB · name \"Host\"\n"
      "Computer audio: Trovix Audio device · device @48000Hz · gain +-2dB · trim -6dB · LOW LATENCY monitoring\n"
      "Relay: cycles 100/100\n"
      "  device installed: true · in device list: true · monitor: My Headphones\n"
      "Extra inputs (2):\n"
      "  · (unnamed): off ch 1 · gain +0dB\n"
      "  · Guest: gone1 (8ch) ch 4 · gain +6dB\n"
      "\n"
      "State: recording · Recording screen + mic…\n"
      "Last message: Something happened.");
  EXPECT_EQ(DiagnosticsReport::text(f), expected);
}

struct Variant {
  const char* name;
  void (*change)(Facts&);
  const char* line;  // must appear as a whole line
};

class DiagnosticsLines : public ::testing::TestWithParam<Variant> {};

TEST_P(DiagnosticsLines, ShowTheCase) {
  Facts f = base();
  GetParam().change(f);
  const QStringList lines = DiagnosticsReport::text(f).split('\n');
  EXPECT_TRUE(lines.contains(QString::fromUtf8(GetParam().line))) << GetParam().name << "\n"
                                                                   << DiagnosticsReport::text(f).toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DiagnosticsLines,
    ::testing::Values(
        Variant{"unreadable output", [](Facts& f) { f.outputName.reset(); }, "Output device: could not be read"},
        Variant{"48 kHz exactly gets no suffix", [](Facts&) {}, "Output device: Built-in Output @48 kHz"},
        Variant{"chosen webcam not open", [](Facts& f) { f.selectedCameraID = "cam9"; f.selectedCameraName = "Desk Cam"; },
                "Webcam: Desk Cam"},
        Variant{"chosen webcam not listed", [](Facts& f) { f.selectedCameraID = "cam9"; }, "Webcam: cam9"},
        Variant{"several put-backs", [](Facts& f) { f.reasserts = 2; },
                "  camera frame rate ceiling: 30 fps (default) · put back 2 times after something reset it"},
        Variant{"ceiling lifted", [](Facts& f) { f.cameraCap.reset(); f.capFromSetting = true; },
                "  camera frame rate ceiling: none (lifted by webcamMaxFrameRate)"},
        Variant{"device missing",
                [](Facts& f) { f.computerAudio = true; },
                "Computer audio: system audio tap (Trovix Audio device not found) · gain +0dB · trim -6dB"},
        Variant{"device missing says false twice", [](Facts& f) { f.computerAudio = true; },
                "  device installed: false · in device list: false · monitor: same as before"},
        Variant{"device but no relay: the kept summary",
                [](Facts& f) {
                  f.computerAudio = true;
                  f.driverFound = true;
                  f.lastRelaySummary = "cycles 5/5";
                  f.monitorUID = "gone";
                },
                "Relay (last take): cycles 5/5"},
        Variant{"device but no relay: the kind",
                [](Facts& f) {
                  f.computerAudio = true;
                  f.driverFound = true;
                },
                "Computer audio: system audio tap (Trovix Audio device installed, but relay not running) · device @0Hz "
                "· gain +0dB · trim -6dB"},
        Variant{"saved monitor not attached",
                [](Facts& f) {
                  f.computerAudio = true;
                  f.monitorUID = "gone";
                },
                "  device installed: false · in device list: false · monitor: saved device not attached"},
        Variant{"device id no longer listed", [](Facts& f) { f.micDeviceID = "old-mic"; },
                "Mic: old-mic · ch 1 · gain +3dB · name \"mic\""}));

TEST(DiagnosticsReport, NoRelayLineWithoutARelayOrAKeptSummary) {
  Facts f = base();
  f.computerAudio = true;
  f.driverFound = true;
  EXPECT_FALSE(DiagnosticsReport::text(f).contains("Relay"));
}

}  // namespace
}  // namespace trovix
