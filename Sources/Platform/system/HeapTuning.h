#pragma once

namespace trovix {

// Keeps allocations of up to 32 MiB in the allocator's heaps instead of giving
// each one a mapping of its own.
//
// Above its threshold glibc maps every allocation separately, and it grows
// such a block with mremap. The pages of a moved mapping are faulted in again
// the next time they are touched, and on a virtual machine a fault can cost
// some ten microseconds. The movie muxer grows its sample index that way for
// the whole take and reads all of it when it writes the movie's sample tables
// at the stop, so an hour's take paid for tens of thousands of faults then;
// in the heap the index grows in place or is copied while the take runs, and
// its pages stay mapped. Blocks past 32 MiB (the allocator's limit) are still
// mapped on their own.
//
// Process-wide: the application calls it once before it records. False when
// the allocator does not take the setting (a sanitizer's allocator, for one).
bool keepLargeAllocationsInHeap();

// Hands the heaps' free pages back to the system (every arena, the free
// stretches between blocks in use as well as the top). With large blocks kept
// in the heap, a take's indexes and frames leave hundreds of megabytes free but
// resident once they are freed; the recorder calls this when a take's writers
// are gone, on a worker thread: it walks every arena under its lock, which
// takes milliseconds for a large heap. Does nothing where the allocator is not
// glibc's.
void giveBackFreeHeap();

}  // namespace trovix
