#pragma once
#include <memory>

#include "Platform/writer/AssetWriter.h"
#include "ScreenRecorder/core/capture/FrameSink.h"

namespace trovix {

// A writer's video input seen as a FrameSink.
class AssetWriterFrameSink final : public FrameSink {
 public:
  explicit AssetWriterFrameSink(std::shared_ptr<AssetWriterInput> input) : input_(std::move(input)) {}
  bool isReadyForMoreMediaData() const override;
  bool append(const Ref<SampleBuffer>& sample) override;
  const std::shared_ptr<AssetWriterInput>& input() const { return input_; }

 private:
  std::shared_ptr<AssetWriterInput> input_;
};

}  // namespace trovix
