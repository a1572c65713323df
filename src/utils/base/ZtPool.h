#ifndef ZT_POOL_H
#define ZT_POOL_H

#include <cstddef>

// Small blocks for the library's own objects and string buffers.  Every
// block is an ordinary malloc block; a released block of up to kLargest
// bytes is kept on a per-thread list of its size class (16-byte steps) and
// handed out again by the next request of that class, so that building and
// releasing many small objects does not go to malloc each time.  Each list
// keeps at most 64 KiB; the rest goes back to free().  A block may be
// released on any thread.  Nothing is required of the host's malloc.
namespace ZtPool {

constexpr size_t kLargest = 1024;

// A block of at least n bytes (n > 0), aligned as malloc aligns; throws
// std::bad_alloc when none can be had.
void* allocate(size_t n);
// Gives back a block that allocate(n) returned, with the same n.  Nothing
// for null.
void release(void* p, size_t n);
// Returns the blocks this thread keeps to free().
void trim();
// Bytes this thread keeps for reuse (for tests and measurements).
size_t kept();

// Runs: one block for a number of objects of one size that are made
// together (the elements of a list being decoded) and are each released
// on their own, on any thread.  The block goes back to free() when the
// last of its objects is released and the run is closed, so an object
// outlives whatever made it.  Each slot is `size` bytes (a multiple of
// 16) behind a 16-byte link to the run.  A block of ZtLargeMemory::kLarge
// bytes or more is faulted in when the run opens.
struct Run;
// A run of `count` slots (count > 0); throws std::bad_alloc when the block
// cannot be had.
Run* openRun(size_t size, size_t count);
// The next free slot, counted as in use; null when every slot was handed
// out.
void* runSlot(Run* run);
// Gives back a slot that was handed out but never held an object.
void unusedSlot(void* slot);
// The maker is done: no further slots are taken.
void closeRun(Run* run);
// Releases a slot that held an object.
void releaseSlot(void* slot);

}  // namespace ZtPool

#endif
