#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/audio_hw/AudioHardware.h"
#include "Platform/capture/CaptureDevice.h"
#include "Platform/capture/Permissions.h"
#include "Platform/screen/ShareableContent.h"

namespace trovix {

// What one input channel of a simulated audio device carries.
struct SimChannelSignal {
  enum class Kind { Silence, Tone };
  Kind kind = Kind::Silence;
  double frequency = 0;   // Hz
  double amplitude = 0;   // 0..1 of full scale
  static SimChannelSignal silence() { return {}; }
  static SimChannelSignal tone(double frequency, double amplitude = 0.25) { return {Kind::Tone, frequency, amplitude}; }
};

// A simulated display, with the screen that shows it.
struct SimDisplaySpec {
  uint32_t displayID = 1;
  int32_t widthPoints = 1512;
  int32_t heightPoints = 982;
  double originX = 0, originY = 0;  // top-left, points
  double scale = 2.0;                // backing scale factor of its screen
  std::string name = "Built-in Display";
  bool hasScreen = true;             // false: no screen describes this display
};

// A simulated window; `ownerProcessID` names an application of the catalogue.
struct SimWindowSpec {
  uint32_t windowID = 0;
  Rect frame;
  int32_t ownerProcessID = 0;
  std::string title;
  bool onScreen = true;
};

// A simulated camera. Frames follow the active format and frame duration.
struct SimCameraSpec {
  std::string uniqueID;
  std::string name;
  std::vector<CaptureFormat> formats;
  size_t activeFormatIndex = 0;
  // The frame rate the camera runs at before anyone configures it (0: the
  // active format's fastest rate).
  double initialFrameRate = 0;

  // 4K30, 1080p60, 720p30, all NV12 video range.
  static std::vector<CaptureFormat> standardFormats();
};

// A simulated audio device, as the audio hardware layer and, when it has input
// channels and `offeredToCapture`, the capture framework see it.
struct SimAudioDeviceSpec {
  std::optional<std::string> uid;   // nullopt: the UID cannot be read
  std::optional<std::string> name;  // nullopt: the name cannot be read
  std::vector<uint32_t> inputStreams;   // channels per input stream
  std::vector<uint32_t> outputStreams;  // channels per output stream
  TransportType transport = TransportType::BuiltIn;
  double nominalSampleRate = 48000;
  uint32_t bufferFrameSize = 512;
  AudioHardware::BufferFrameSizeRange bufferFrameSizeRange{15, 4096};
  // Per input channel (missing entries are silent).
  std::vector<SimChannelSignal> channels;
  bool offeredToCapture = true;
  // The input carries what is played to the output (the companion device).
  bool loopback = false;
  // A nominal-rate change takes effect this long after it was set.
  int64_t rateChangeDelayNanos = 0;
  // The device's clock runs this many parts per million fast (negative: slow)
  // against the host clock: its I/O cycles come at nominal rate x (1 + ppm/1e6)
  // frames per host second.
  double clockDriftPPM = 0;

  uint32_t inputChannels() const;
  uint32_t outputChannels() const;
};

// Everything the simulated backend offers, configurable per test.
struct SimCatalogue {
  std::vector<SimDisplaySpec> displays;
  std::vector<RunningApplication> applications;
  std::vector<SimWindowSpec> windows;
  std::vector<SimCameraSpec> cameras;
  std::vector<SimAudioDeviceSpec> audioDevices;  // in the hardware's list order
  // UIDs of the initial default output and default system output ("" none).
  std::string defaultOutputUID = "BuiltInSpeakerDevice";
  std::string defaultSystemOutputUID = "BuiltInSpeakerDevice";
  AuthorizationStatus microphoneAccess = AuthorizationStatus::Authorized;
  AuthorizationStatus cameraAccess = AuthorizationStatus::Authorized;
  // What the user answers when a prompt is shown.
  bool grantsWhenAsked = true;

  // One display at two pixels per point, this process's application with a
  // window plus another application's window, a webcam (4K30, 1080p60,
  // 720p30), a stereo microphone, an 8-channel interface with a distinct tone
  // per channel, "Built-in Output", and the companion "Trovix Audio".
  static SimCatalogue standard();
  // Nothing at all (tests add what they need).
  static SimCatalogue empty();

  // The pieces of standard(), for tests that compose their own.
  static SimDisplaySpec standardDisplay();
  static SimCameraSpec standardCamera();
  static SimAudioDeviceSpec stereoMicrophone();
  static SimAudioDeviceSpec eightChannelInterface();
  static SimAudioDeviceSpec builtInOutput();
  static SimAudioDeviceSpec companionDevice();
  // Frequency of channel k of the 8-channel interface: 220 Hz * (k + 2).
  static double interfaceToneFrequency(int channel);
};

// Well-known identities of the standard catalogue.
namespace SimIDs {
inline constexpr const char* kCompanionUID = "TrovixAudioDevice";
inline constexpr const char* kCompanionName = "Trovix Audio";
inline constexpr const char* kBuiltInOutputUID = "BuiltInSpeakerDevice";
inline constexpr const char* kBuiltInOutputName = "Built-in Output";
inline constexpr const char* kMicrophoneUID = "BuiltInMicrophoneDevice";
inline constexpr const char* kMicrophoneName = "Built-in Microphone";
inline constexpr const char* kInterfaceUID = "SimInterface8";
inline constexpr const char* kInterfaceName = "Studio Interface 8";
inline constexpr const char* kCameraUID = "SimCamera-0001";
inline constexpr const char* kCameraName = "Sim Camera";
inline constexpr uint32_t kDisplayID = 1;
}  // namespace SimIDs

}  // namespace trovix
