#pragma once
#include <memory>
#include <string>

#include "Platform/writer/AssetWriter.h"
#include "ScreenRecorder/core/capture/ExtraCameraTap.h"
#include "ScreenRecorder/core/capture/FrameSink.h"

namespace trovix {

// One extra camera of a take (the recorder keeps these for the stop).
struct ExtraCameraRecording {
  std::shared_ptr<ExtraCameraTap> tap;
  std::shared_ptr<AssetWriter> writer;
  std::shared_ptr<AssetWriterInput> input;
  std::shared_ptr<FrameSink> frames;  // `input` as the write queue sees it
  std::string label;                  // "webcam " + number + " (" + name + ")"
  std::string name;
  std::string deviceID;

  static std::string labelFor(int number, const std::string& name) {
    return "webcam " + std::to_string(number) + " (" + name + ")";
  }
};

}  // namespace trovix
