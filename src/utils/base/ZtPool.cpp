#include "utils/base/ZtPool.h"

#include "utils/base/ZtLargeMemory.h"

#include <atomic>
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
      // A thread may release blocks without ever having asked for one:
      // what it keeps goes back when it ends all the same.
      if (lists.kept[c] == 0) t_closer.armed = true;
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

struct ZtPool::Run {
  // Objects held plus one while the run is open.
  std::atomic<size_t> refs;
  size_t size;   // bytes of a slot behind its link
  size_t count;  // slots
  size_t used;   // slots handed out
};

namespace {

constexpr size_t kLink = 16;
static_assert(sizeof(ZtPool::Run) % kLink == 0, "slots stay 16-byte aligned");

char* firstSlot(ZtPool::Run* run) { return reinterpret_cast<char*>(run) + sizeof(ZtPool::Run); }

ZtPool::Run*& linkOf(void* slot) {
  return *reinterpret_cast<ZtPool::Run**>(static_cast<char*>(slot) - kLink);
}

void unref(ZtPool::Run* run) {
  if (run->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    run->~Run();
    std::free(run);
  }
}

}  // namespace

ZtPool::Run* ZtPool::openRun(size_t size, size_t count) {
  size = (size + kLink - 1) / kLink * kLink;
  if (count == 0 || size > (static_cast<size_t>(-1) - sizeof(Run)) / count - kLink)
    throw std::bad_alloc();
  const size_t bytes = sizeof(Run) + count * (kLink + size);
  void* block = std::malloc(bytes);
  if (block == nullptr) throw std::bad_alloc();
  // The slots are written one after the other as the objects are made.
  ZtLargeMemory::prepare(block, bytes);
  Run* run = new (block) Run;
  run->refs.store(1, std::memory_order_relaxed);
  run->size = size;
  run->count = count;
  run->used = 0;
  return run;
}

void* ZtPool::runSlot(Run* run) {
  if (run->used == run->count) return nullptr;
  void* slot = firstSlot(run) + run->used * (kLink + run->size) + kLink;
  ++run->used;
  linkOf(slot) = run;
  run->refs.fetch_add(1, std::memory_order_relaxed);
  return slot;
}

void ZtPool::unusedSlot(void* slot) { unref(linkOf(slot)); }

void ZtPool::closeRun(Run* run) { unref(run); }

void ZtPool::releaseSlot(void* slot) {
  if (slot != nullptr) unref(linkOf(slot));
}
