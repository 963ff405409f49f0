#include "Platform/writer/WriterTestHooks.h"

#include "Platform/writer/InputTrack.h"
#include "Platform/writer/WriterImpl.h"

namespace trovix {

void WriterTestHooks::holdEncoder(AssetWriterInput& input, bool held) { input.track_->setHeld(held); }

size_t WriterTestHooks::queuedSamples(const AssetWriterInput& input) { return input.track_->queued(); }

bool WriterTestHooks::redirectOutput(AssetWriter& writer, const char* devicePath) {
  return writer.impl_->core->file().redirectForTesting(devicePath);
}

void WriterTestHooks::limitFileSize(AssetWriter& writer, int64_t bytes, int error) {
  writer.impl_->core->file().limitSizeForTesting(bytes, error);
}

}  // namespace trovix
