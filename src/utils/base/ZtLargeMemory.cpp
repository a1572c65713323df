/*
 * Rounds the array inward to whole 2 MiB pages for huge-page advice, then to whole system pages to
 * fault it in with one madvise call; the results of both calls are ignored.
 */
#include "utils/base/ZtLargeMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace ZtLargeMemory {

void prepare(void* p, size_t n) {
  if (!p || n < kLarge) return;
  const uintptr_t kHugePage = uintptr_t(2) << 20;
  const uintptr_t at = reinterpret_cast<uintptr_t>(p), end = at + n;
  // Rounded inward, e.g. at = 3 MiB and n = 5 MiB advise only 4 MiB to 8 MiB.
  const uintptr_t hugeFrom = (at + kHugePage - 1) & ~(kHugePage - 1), hugeTo = end & ~(kHugePage - 1);
  if (hugeTo > hugeFrom) madvise(reinterpret_cast<void*>(hugeFrom), hugeTo - hugeFrom, MADV_HUGEPAGE);
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t from = (at + page - 1) & ~(page - 1), to = end & ~(page - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
}

}  // namespace ZtLargeMemory
