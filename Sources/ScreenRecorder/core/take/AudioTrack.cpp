#include "ScreenRecorder/core/take/AudioTrack.h"

#include <algorithm>
#include <cstring>

namespace trovix {

bool containsNonZeroSample(const SampleBuffer& buffer) {
  const uint8_t* p = buffer.data();
  const size_t n = buffer.dataSize();
  if (!p || n < 1) return false;
  // Word-wise first, then the tail, so a long silent buffer is cheap.
  size_t i = 0;
  for (; i + sizeof(uint64_t) <= n; i += sizeof(uint64_t)) {
    uint64_t w;
    std::memcpy(&w, p + i, sizeof w);
    if (w != 0) return true;
  }
  for (; i < n; ++i) {
    if (p[i] != 0) return true;
  }
  return false;
}

void AudioTrackWriter::appendToFileAndReference(const Ref<SampleBuffer>& buffer) {
  if (warmupCutoff && buffer->presentationTime < *warmupCutoff && buffer->dataSize() > 0) {
    std::memset(buffer->data(), 0, buffer->dataSize());
  }
  if (!firstSamplePTS) {
    if (!sessionStart) {
      firstSamplePTS = buffer->presentationTime;
    } else if (const MediaTime& pts = buffer->presentationTime;
               pts >= *sessionStart || (buffer->duration.isNumeric() && buffer->endTime() > *sessionStart)) {
      firstSamplePTS = *sessionStart;
    }
  }
  if (!sawSignal && containsNonZeroSample(*buffer)) sawSignal = true;
  lastSamplePTS = buffer->presentationTime + buffer->duration;
  if (input->isReadyForMoreMediaData()) {
    input->append(buffer);
  } else {
    ++droppedBufferCount;
  }
  if (referenceInput && referenceInput->isReadyForMoreMediaData()) referenceInput->append(buffer);
}

void AudioTrack::append(const Ref<SampleBuffer>& buffer) {
  appendToFileAndReference(buffer);
  for (const auto& reference : webcamReferenceInputs) {
    if (reference->isReadyForMoreMediaData()) reference->append(buffer);
  }
}

}  // namespace trovix
