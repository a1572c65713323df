#ifndef ZT_POOL_H
#define ZT_POOL_H

#include <cstddef>

// Small blocks for the library's own objects and string buffers.  Every
// block is an ordinary malloc block; a released block of up to kLargest
// bytes is kept on a per-thread list of its size class (16-byte steps) and
// handed out again by the next request of that class, so that building and
// releasing many small objects does not go to malloc each time.  Each list
// keeps up to 64 KiB, or up to as many blocks as the thread has had out of
// that class at one time when that is more: a decoded list of many records
// is built again from its own released blocks, without malloc's search and
// without the pages going back to the kernel in between.  The rest goes
// back to free(), and everything kept goes back when the thread ends or
// calls trim().  A block may be released on any thread.  Nothing is
// required of the host's malloc.
namespace ZtPool {

constexpr size_t kLargest = 1024;

// A block of at least n bytes (n > 0), aligned as malloc aligns; throws
// std::bad_alloc when none can be had.
void* allocate(size_t n);
// Gives back a block that allocate(n) returned, with the same n.  Nothing
// for null.
void release(void* p, size_t n);
// Returns the blocks this thread keeps to free(), and starts counting the
// most it has had out of each class afresh.
void trim();
// Bytes this thread keeps for reuse (for tests and measurements).
size_t kept();

}  // namespace ZtPool

#endif
