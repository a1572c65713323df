#include "utils/base/ZtPool.h"

#include <cstdlib>
#include <new>

// Under AddressSanitizer a kept block is poisoned, so that a use after its
// release is still caught; its link (then in its last word, outside any
// object's first bytes) stays readable for the leak checker.  Otherwise the
// link is the first word, on the cache line the next user touches first.
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define ZT_POOL_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, (n) - sizeof(void*))
#define ZT_POOL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, (n) - sizeof(void*))
constexpr bool kLinkLast = true;
#else
#define ZT_POOL_POISON(p, n) ((void)(p), (void)(n))
#define ZT_POOL_UNPOISON(p, n) ((void)(p), (void)(n))
constexpr bool kLinkLast = false;
#endif

namespace {

constexpr size_t kStep = 16;
constexpr size_t kKeptBytes = 64 * 1024;
constexpr size_t kClasses = ZtPool::kLargest / kStep;

// A kept block and its link to the next one.
using FreeBlock = char;

FreeBlock*& link(FreeBlock* b, size_t size) {
  return *reinterpret_cast<FreeBlock**>(kLinkLast ? b + size - sizeof(FreeBlock*) : b);
}

// Trivially destructible, so that it stays usable while other objects of
// the thread are destroyed after the lists were emptied.
struct Lists {
  FreeBlock* head[kClasses];
  size_t kept[kClasses];  // bytes on each list
  bool closed;            // the thread is ending: no more keeping
};

thread_local Lists t_lists;

void drain(Lists& lists) {
  for (size_t c = 0; c < kClasses; ++c) {
    size_t size = (c + 1) * kStep;
    while (FreeBlock* b = lists.head[c]) {
      ZT_POOL_UNPOISON(b, size);
      lists.head[c] = link(b, size);
      std::free(b);
    }
    lists.kept[c] = 0;
  }
}

// Empties the lists when the thread ends.
struct Closer {
  bool armed = false;
  ~Closer() {
    t_lists.closed = true;
    drain(t_lists);
  }
};

thread_local Closer t_closer;

}  // namespace

void* ZtPool::allocate(size_t n) {
  if (n == 0) n = 1;
  if (n <= kLargest) {
    size_t c = (n - 1) / kStep;
    Lists& lists = t_lists;
    if (FreeBlock* b = lists.head[c]) {
      size_t size = (c + 1) * kStep;
      ZT_POOL_UNPOISON(b, size);
      lists.head[c] = link(b, size);
      lists.kept[c] -= size;
      return b;
    }
    // The first block of the thread registers the lists' release.
    if (!lists.closed) t_closer.armed = true;
    n = (c + 1) * kStep;
  }
  void* p = std::malloc(n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void ZtPool::release(void* p, size_t n) {
  if (p == nullptr) return;
  if (n == 0) n = 1;
  Lists& lists = t_lists;
  if (n <= kLargest && !lists.closed) {
    size_t c = (n - 1) / kStep;
    size_t size = (c + 1) * kStep;
    if (lists.kept[c] + size <= kKeptBytes) {
      FreeBlock* b = static_cast<FreeBlock*>(p);
      link(b, size) = lists.head[c];
      lists.head[c] = b;
      lists.kept[c] += size;
      ZT_POOL_POISON(b, size);
      return;
    }
  }
  std::free(p);
}

void ZtPool::trim() { drain(t_lists); }

size_t ZtPool::kept() {
  size_t total = 0;
  for (size_t c = 0; c < kClasses; ++c) total += t_lists.kept[c];
  return total;
}
