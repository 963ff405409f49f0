#include "Platform/sim/SimCatalogue.h"

#include <unistd.h>

namespace trovix {

uint32_t SimAudioDeviceSpec::inputChannels() const {
  uint32_t n = 0;
  for (auto c : inputStreams) n += c;
  return n;
}

uint32_t SimAudioDeviceSpec::outputChannels() const {
  uint32_t n = 0;
  for (auto c : outputStreams) n += c;
  return n;
}

std::vector<CaptureFormat> SimCameraSpec::standardFormats() {
  return {
      CaptureFormat::video(3840, 2160, PixelFormat::NV12, {FrameRateRange::between(1, 30)}),
      CaptureFormat::video(1920, 1080, PixelFormat::NV12, {FrameRateRange::between(1, 60)}),
      CaptureFormat::video(1280, 720, PixelFormat::NV12, {FrameRateRange::between(1, 30)}),
  };
}

double SimCatalogue::interfaceToneFrequency(int channel) { return 220.0 * (channel + 2); }

SimDisplaySpec SimCatalogue::standardDisplay() { return SimDisplaySpec{}; }

SimCameraSpec SimCatalogue::standardCamera() {
  SimCameraSpec c;
  c.uniqueID = SimIDs::kCameraUID;
  c.name = SimIDs::kCameraName;
  c.formats = SimCameraSpec::standardFormats();
  c.activeFormatIndex = 1;  // 1080p, like most webcams out of the box
  c.initialFrameRate = 30;
  return c;
}

SimAudioDeviceSpec SimCatalogue::stereoMicrophone() {
  SimAudioDeviceSpec d;
  d.uid = SimIDs::kMicrophoneUID;
  d.name = SimIDs::kMicrophoneName;
  d.inputStreams = {2};
  d.channels = {SimChannelSignal::tone(440, 0.25), SimChannelSignal::tone(660, 0.25)};
  return d;
}

SimAudioDeviceSpec SimCatalogue::eightChannelInterface() {
  SimAudioDeviceSpec d;
  d.uid = SimIDs::kInterfaceUID;
  d.name = SimIDs::kInterfaceName;
  d.transport = TransportType::USB;
  d.inputStreams = {8};
  d.outputStreams = {2};
  for (int k = 0; k < 8; ++k) d.channels.push_back(SimChannelSignal::tone(interfaceToneFrequency(k), 0.25));
  return d;
}

SimAudioDeviceSpec SimCatalogue::builtInOutput() {
  SimAudioDeviceSpec d;
  d.uid = SimIDs::kBuiltInOutputUID;
  d.name = SimIDs::kBuiltInOutputName;
  d.outputStreams = {2};
  return d;
}

SimAudioDeviceSpec SimCatalogue::companionDevice() {
  SimAudioDeviceSpec d;
  d.uid = SimIDs::kCompanionUID;
  d.name = SimIDs::kCompanionName;
  d.transport = TransportType::Virtual;
  d.inputStreams = {2};
  d.outputStreams = {2};
  d.loopback = true;
  d.bufferFrameSize = 512;
  d.bufferFrameSizeRange = {16, 4096};
  return d;
}

SimCatalogue SimCatalogue::empty() {
  SimCatalogue c;
  c.defaultOutputUID.clear();
  c.defaultSystemOutputUID.clear();
  return c;
}

SimCatalogue SimCatalogue::standard() {
  SimCatalogue c;
  c.displays = {standardDisplay()};
  int32_t self = int32_t(getpid());
  c.applications = {
      {self, "com.pellowmarsh.trovix", "Trovix"},
      {100, "org.example.editor", "Editor"},
  };
  c.windows = {
      {101, {100, 80, 420, 640}, self, "TROVIX Recorder", true},
      {102, {300, 200, 900, 600}, 100, "notes.txt", true},
      {103, {0, 0, 800, 600}, 100, "hidden.txt", false},
  };
  c.cameras = {standardCamera()};
  c.audioDevices = {builtInOutput(), stereoMicrophone(), eightChannelInterface(), companionDevice()};
  return c;
}

}  // namespace trovix
