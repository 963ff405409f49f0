#include "Platform/dispatch/SerialQueue.h"

namespace trovix {

// Detached work goes to whichever dispatcher is current, so that under the
// virtual-time executor it runs deterministically like everything else.
void runDetached(std::function<void()> fn) { Dispatcher::current()->detached(std::move(fn)); }

}  // namespace trovix
