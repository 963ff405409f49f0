#pragma once
#include <functional>
#include <memory>
#include <variant>
#include <vector>

#include "Platform/screen/Screens.h"
#include "Platform/screen/ShareableContent.h"
#include "Platform/screen/Stream.h"

namespace trovix {

// The screen-capture framework: what can be captured, the screens of the
// windowing system, and streams.
//
// Asynchronous calls take a completion that runs exactly once on a background
// queue of the backend; main-thread code bridges them with a continuation
// (dispatch/Continuation.h) or awaits the QCoro wrappers below.
class ScreenCaptureService {
 public:
  using ContentResult = std::variant<ShareableContent, PlatformError>;

  virtual ~ScreenCaptureService() = default;

  // Displays, applications and windows as they are now, or an error (for
  // instance when screen recording is not allowed).
  virtual void currentContent(ShareableContentQuery query, std::function<void(ContentResult)> completion) = 0;

  // The screens of the windowing system, in the system's order. Synchronous.
  virtual std::vector<Screen> screens() = 0;

  // A stream for `filter` and `config`; nothing is captured until started.
  virtual std::shared_ptr<Stream> makeStream(const ContentFilter& filter, const StreamConfiguration& config) = 0;
};

}  // namespace trovix

#include "Platform/dispatch/Continuation.h"

namespace trovix {

// Awaitable forms of the asynchronous calls, for main-thread coroutines:
//   auto result = co_await awaitCurrentContent(service, {false, true});
inline Continuation<ScreenCaptureService::ContentResult> awaitCurrentContent(ScreenCaptureService& service,
                                                                             ShareableContentQuery query) {
  return withContinuation<ScreenCaptureService::ContentResult>([&](auto c) {
    service.currentContent(query, [c](ScreenCaptureService::ContentResult r) { c.resume(std::move(r)); });
  });
}
inline Continuation<std::optional<PlatformError>> awaitStartCapture(Stream& stream) {
  return withContinuation<std::optional<PlatformError>>(
      [&](auto c) { stream.startCapture([c](std::optional<PlatformError> e) { c.resume(std::move(e)); }); });
}
inline Continuation<std::optional<PlatformError>> awaitStopCapture(Stream& stream) {
  return withContinuation<std::optional<PlatformError>>(
      [&](auto c) { stream.stopCapture([c](std::optional<PlatformError> e) { c.resume(std::move(e)); }); });
}

}  // namespace trovix
