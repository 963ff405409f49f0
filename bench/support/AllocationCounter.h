// Counts every heap allocation of the benchmark program, so a benchmark can
// report allocations per call. Replaces the global operator new/delete, hence
// include it in exactly one source file of each benchmark program (every
// bench/*.cpp is a program of its own).
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

namespace trovix::bench {

// Under ThreadSanitizer the global operators are left to the tool: memory
// that Qt allocates on one thread and frees on another (its posted events)
// is handed over through locks the tool cannot see, and it ignores such
// frees only when they come from Qt itself, not through a replacement here.
// Nothing is counted then: checks of the counts skip.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kCountsAllocations = false;
#else
inline constexpr bool kCountsAllocations = true;
#endif

inline std::atomic<long> heapAllocationCounter{0};
inline thread_local long threadHeapAllocationCounter = 0;

// Allocations made by the whole process so far, all threads.
inline long heapAllocations() { return heapAllocationCounter.load(std::memory_order_relaxed); }
// Allocations made by the calling thread so far.
inline long heapAllocationsOnThisThread() { return threadHeapAllocationCounter; }

}  // namespace trovix::bench

#if !defined(__SANITIZE_THREAD__)
void* operator new(std::size_t n) {
  trovix::bench::heapAllocationCounter.fetch_add(1, std::memory_order_relaxed);
  ++trovix::bench::threadHeapAllocationCounter;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#endif
