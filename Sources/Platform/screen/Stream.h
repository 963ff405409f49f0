#pragma once
#include <functional>
#include <memory>
#include <optional>

#include "Platform/dispatch/SerialQueue.h"
#include "Platform/media/SampleBuffer.h"
#include "Platform/screen/ContentFilter.h"
#include "Platform/screen/StreamConfiguration.h"
#include "Platform/media/PlatformError.h"  // PlatformError

namespace trovix {

// A screen-capture stream. Frames are sample buffers stamped on the host clock
// with a `frameStatus` attachment; complete frames carry a pixel buffer of the
// configured size and format, other statuses (idle: nothing changed) carry none.
class Stream {
 public:
  using FrameHandler = std::function<void(const Ref<SampleBuffer>&)>;
  using Completion = std::function<void(std::optional<PlatformError>)>;

  virtual ~Stream() = default;

  // Frames go to `handler` on `queue`, one at a time, in capture order. May
  // fail (false plus `error`), e.g. when a handler is already attached.
  virtual bool addOutput(FrameHandler handler, std::shared_ptr<SerialQueue> queue, PlatformError* error) = 0;
  // Removes the handler; frames already queued on its queue still arrive.
  virtual void removeOutput() = 0;

  // Starts capturing; `completion` runs once, on a background queue of the
  // backend, with an error when capture cannot start.
  virtual void startCapture(Completion completion) = 0;
  // Stops capturing; no frame is produced after `completion` runs (frames
  // already handed to the output queue are still delivered there).
  virtual void stopCapture(Completion completion) = 0;

  // Called once, on a background queue, when the stream stops by itself
  // (display gone, capture refused...). Not called for stopCapture.
  virtual void setStoppedWithErrorHandler(std::function<void(const PlatformError&)> handler) = 0;

  virtual const ContentFilter& filter() const = 0;
  virtual const StreamConfiguration& configuration() const = 0;
};

}  // namespace trovix
