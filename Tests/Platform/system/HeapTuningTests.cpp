#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>

#include "Platform/system/HeapTuning.h"

namespace trovix::testing {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizerAllocator = true;
#else
constexpr bool kSanitizerAllocator = false;
#endif

// An index grown a step at a time, as the movie muxer grows its own, to
// 24 MiB: after the tuning no part of it lives in a mapping of its own.
TEST(HeapTuning, ArraysGrownToTensOfMegabytesStayInTheHeap) {
  if (kSanitizerAllocator) GTEST_SKIP() << "the sanitizer's allocator does not take glibc's settings";
  ASSERT_TRUE(keepLargeAllocationsInHeap());
  const size_t mappedBefore = mallinfo2().hblkhd;
  constexpr size_t kStep = 64 * 1024;
  constexpr size_t kLargest = 24 * 1024 * 1024;
  char* array = nullptr;
  for (size_t size = kStep; size <= kLargest; size += kStep) {
    auto* grown = static_cast<char*>(std::realloc(array, size));
    ASSERT_NE(grown, nullptr);
    array = grown;
    std::memset(array + size - kStep, 1, kStep);
    ASSERT_EQ(mallinfo2().hblkhd, mappedBefore) << "mapped on its own at " << size << " bytes";
  }
  EXPECT_EQ(array[0], 1);
  EXPECT_EQ(array[kLargest - 1], 1);
  std::free(array);
}

}  // namespace
}  // namespace trovix::testing
