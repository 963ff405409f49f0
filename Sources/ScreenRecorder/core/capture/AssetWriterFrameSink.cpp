#include "ScreenRecorder/core/capture/AssetWriterFrameSink.h"

namespace trovix {

bool AssetWriterFrameSink::isReadyForMoreMediaData() const { return input_ && input_->isReadyForMoreMediaData(); }

bool AssetWriterFrameSink::append(const Ref<SampleBuffer>& sample) { return input_ && input_->append(sample); }

}  // namespace trovix
