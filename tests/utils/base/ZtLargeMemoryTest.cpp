#include "utils/base/ZtLargeMemory.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace zt_large_memory_test {

namespace {

long minorFaults() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_minflt;
}

// Preparing changes no byte, wherever the array starts and ends: what was
// written before stays, and the rest reads as the allocator left it.
TEST(ZtLargeMemory, PreparingKeepsEveryByte) {
  struct Case {
    size_t size;
    size_t offset;  // from a 2 MiB boundary
  };
  const Case cases[] = {
      {ZtLargeMemory::kLarge, 0},
      {ZtLargeMemory::kLarge + 4097, 13},
      {(size_t(9) << 20) + 1, (size_t(2) << 20) - 1},
      {ZtLargeMemory::kLarge - 1, 5},  // below the threshold: nothing done
      {1000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const size_t huge = size_t(2) << 20;
    std::unique_ptr<char[]> block(new char[c.size + c.offset + huge]);
    const uintptr_t base = (reinterpret_cast<uintptr_t>(block.get()) + huge - 1) & ~(huge - 1);
    char* p = reinterpret_cast<char*>(base) + c.offset;
    for (size_t i = 0; i < c.size; i += 997) p[i] = static_cast<char>(i * 31 + 7);
    ZtLargeMemory::prepare(p, c.size);
    for (size_t i = 0; i < c.size; i += 997) ASSERT_EQ(p[i], static_cast<char>(i * 31 + 7)) << i;
  }
  ZtLargeMemory::prepare(nullptr, ZtLargeMemory::kLarge);
}

// Faults taken writing n bytes of p page by page.
long faultsWritingPages(char* p, size_t n) {
  const long before = minorFaults();
  for (size_t i = 0; i < n; i += 4096) p[i] = 1;
  return minorFaults() - before;
}

// Faults taken writing a fresh, prepared array of n bytes page by page.
long faultsWritingPrepared(size_t n) {
  char* p = static_cast<char*>(std::malloc(n));
  if (!p) return -1;
  ZtLargeMemory::prepare(p, n);
  const long taken = faultsWritingPages(p, n);
  std::free(p);
  return taken;
}

// Faults taken writing n bytes of fresh memory that nothing has touched
// and that no huge page backs: one a page, whatever the kernel and the
// allocator (which may touch the first page of what it hands out, or back
// it with huge pages).
long faultsWritingUntouched(size_t n) {
  void* m = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) return -1;
  madvise(m, n, MADV_NOHUGEPAGE);
  const long taken = faultsWritingPages(static_cast<char*>(m), n);
  munmap(m, n);
  return taken;
}

// A prepared array is written without a fault per page: 16 MiB of
// untouched memory written page by page costs 4,096 faults, prepared a few
// (under AddressSanitizer its shadow's faults come on top of both).
TEST(ZtLargeMemory, PreparedArrayIsWrittenWithoutAFaultPerPage) {
  const size_t n = size_t(16) << 20;
  const long pages = static_cast<long>(n / 4096);
  void* probe = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(probe, MAP_FAILED);
  const bool populates = madvise(probe, 4096, MADV_POPULATE_WRITE) == 0;
  munmap(probe, 4096);
  if (!populates) GTEST_SKIP() << "this kernel does not fault memory in ahead";
  const long untouched = faultsWritingUntouched(n);
  if (untouched < pages)
    GTEST_SKIP() << "untouched memory is not faulted in page by page here (" << untouched << " faults for "
                 << pages << " pages): there is nothing to compare with";
  const long prepared = faultsWritingPrepared(n);
  ASSERT_GE(prepared, 0);
  EXPECT_LT(prepared, untouched / 4) << untouched << " faults untouched";
}

}  // namespace

}  // namespace zt_large_memory_test
