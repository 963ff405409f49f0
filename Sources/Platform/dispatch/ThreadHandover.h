#pragma once

namespace trovix {

// Marks a hand-over between threads that goes through Qt (its thread pool,
// its futures): Qt is not built with ThreadSanitizer and synchronises through
// its own futex-based locks, which the tool cannot see. What one thread did
// before handOver(token) happens before what another does after
// takeOver(token), as Qt's locks already ensure; the marks only tell the
// tool. They do nothing in other builds.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
inline void handOver(const void* token) { __tsan_release(const_cast<void*>(token)); }
inline void takeOver(const void* token) { __tsan_acquire(const_cast<void*>(token)); }
#else
inline void handOver(const void*) {}
inline void takeOver(const void*) {}
#endif

}  // namespace trovix
