#ifndef ZT_LARGE_MEMORY_H
#define ZT_LARGE_MEMORY_H

#include <cstddef>

// Large arrays written soon after they are had.  Memory fresh from the
// system costs a page fault for every 4 KiB page on its first write: on a
// virtual machine 3 to 15 microseconds each, so 50 to 250 ms for the 15 MB
// of a large listing against about a millisecond for the copy itself.
// ZtLargeMemory::prepare asks for transparent huge pages over the whole
// 2 MiB pages of the array and faults all of it in with one call, before
// the array is written.  Where the system offers neither (older kernels,
// huge pages off) the advice fails and nothing changes.  The array stays
// whatever allocator's it was.
namespace ZtLargeMemory {

// Arrays from this size up are worth preparing; below it the calls cost
// more than the faults they save.
constexpr size_t kLarge = size_t(4) << 20;

// Prepares the n bytes at p (any alignment) for writing, when n is at
// least kLarge; nothing otherwise.
void prepare(void* p, size_t n);

}  // namespace ZtLargeMemory

#endif
