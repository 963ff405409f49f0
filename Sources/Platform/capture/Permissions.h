#pragma once
#include <functional>

#include "Platform/media/PlatformError.h"  // MediaType

namespace trovix {

// Privacy permission of microphone (audio) and camera (video) capture.
enum class AuthorizationStatus { NotDetermined = 0, Restricted = 1, Denied = 2, Authorized = 3 };

class Permissions {
 public:
  virtual ~Permissions() = default;
  virtual AuthorizationStatus authorizationStatus(MediaType media) = 0;
  // Asks the user when the status is not determined (the system prompt) and
  // answers once, on a background queue. When the status is already decided,
  // answers it without a prompt.
  virtual void requestAccess(MediaType media, std::function<void(bool granted)> completion) = 0;
};

}  // namespace trovix

#include "Platform/dispatch/Continuation.h"

namespace trovix {

// Awaitable form of requestAccess for main-thread coroutines.
inline Continuation<bool> awaitRequestAccess(Permissions& permissions, MediaType media) {
  return withContinuation<bool>(
      [&](auto c) { permissions.requestAccess(media, [c](bool granted) { c.resume(granted); }); });
}

}  // namespace trovix
