#include "Platform/system/HeapTuning.h"

#include <malloc.h>

namespace trovix {

namespace {
// glibc's upper bound for the threshold on 64-bit systems.
constexpr int kLargestHeapAllocation = 32 * 1024 * 1024;
}  // namespace

bool keepLargeAllocationsInHeap() {
#if defined(__GLIBC__)
  return mallopt(M_MMAP_THRESHOLD, kLargestHeapAllocation) == 1;
#else
  return false;
#endif
}

void giveBackFreeHeap() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace trovix
