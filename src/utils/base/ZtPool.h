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

}  // namespace ZtPool

#endif
