#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "utils/base/ZtBase.h"
#include "utils/base/ZtBaseList.h"
#include "utils/base/ZtPool.h"

// Apart from the other test files compiled in the same batch.
namespace zt_pool_test {

namespace {

// Each test starts and ends with nothing kept on its thread.
class ZtPoolTest : public ::testing::Test {
 protected:
  void SetUp() override { ZtPool::trim(); }
  void TearDown() override { ZtPool::trim(); }
};

// Released blocks are kept per size class up to 64 KiB and handed out
// again, last in first out; beyond that they go back to free(), so a
// thread that once had a large list out does not hold its memory after.
TEST_F(ZtPoolTest, KeepsUpTo64KiBPerClassAndHandsItBackOut) {
  struct Case {
    size_t bytes;  // request size
    size_t count;  // blocks out at once
  };
  const Case cases[] = {
      {600, 20000},  // a work item: 12 MB out, 64 KiB kept
      {72, 500},     // string buffers: 36 KB, all kept
      {1024, 2000},  // the largest class: 2 MB out, 64 KiB kept
  };
  const size_t kBound = 64 * 1024;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const size_t size = (c.bytes + 15) / 16 * 16;
    const size_t keep = std::min(c.count, kBound / size);
    std::vector<void*> first;
    for (size_t i = 0; i < c.count; ++i) first.push_back(ZtPool::allocate(c.bytes));
    for (void* p : first) ZtPool::release(p, c.bytes);
    EXPECT_EQ(ZtPool::kept(), keep * size);
    // The blocks kept are the first ones released, handed out newest first.
    std::vector<void*> second;
    for (size_t i = 0; i < keep; ++i) second.push_back(ZtPool::allocate(c.bytes));
    for (size_t i = 0; i < keep; ++i) EXPECT_EQ(second[i], first[keep - 1 - i]) << i;
    EXPECT_EQ(ZtPool::kept(), 0u);
    for (void* p : second) ZtPool::release(p, c.bytes);
    ZtPool::trim();
    EXPECT_EQ(ZtPool::kept(), 0u);
  }
}

// Blocks of another thread released here count against the same bound.
TEST_F(ZtPoolTest, AnotherThreadsBlocksStayWithinTheBound) {
  const size_t kBytes = 608;
  const size_t kCount = 1000;  // 608,000 bytes, beyond 64 KiB
  std::vector<void*> others(kCount);
  std::thread maker([&] {
    for (void*& p : others) p = ZtPool::allocate(kBytes);
  });
  maker.join();
  for (void* p : others) ZtPool::release(p, kBytes);
  EXPECT_LE(ZtPool::kept(), size_t{64 * 1024});
  EXPECT_GT(ZtPool::kept(), size_t{60 * 1024});
}

// A thread that only releases blocks keeps them within the bound too, and
// gives them back when it ends (the leak checker sees them otherwise).
TEST_F(ZtPoolTest, AThreadThatOnlyReleasesGivesItsBlocksBackWhenItEnds) {
  const size_t kBytes = 96;
  std::vector<void*> blocks;
  for (int i = 0; i < 100; ++i) blocks.push_back(ZtPool::allocate(kBytes));
  size_t keptThere = 0;
  std::thread releaser([&] {
    for (void* p : blocks) ZtPool::release(p, kBytes);
    keptThere = ZtPool::kept();
  });
  releaser.join();
  EXPECT_EQ(keptThere, 100 * kBytes);
  EXPECT_EQ(ZtPool::kept(), 0u);
}

// A list of objects released and built again gets its blocks back in the
// same order: the list deletes last to first, the pool hands out last in
// first out.
struct Item : ZtBase {
  int type() const override { return 0; }
  char body[200] = {};
};

TEST_F(ZtPoolTest, AListBuiltAgainGetsItsBlocksInOrder) {
  const int kItems = 300;  // 62,400 bytes of 208-byte blocks, all kept
  std::vector<const void*> before;
  {
    ZtBaseList<Item> list;
    for (int i = 0; i < kItems; ++i) list.push(std::make_unique<Item>());
    for (int i = 0; i < kItems; ++i) before.push_back(list.get(i));
  }
  ZtBaseList<Item> again;
  for (int i = 0; i < kItems; ++i) again.push(std::make_unique<Item>());
  int same = 0;
  for (int i = 0; i < kItems; ++i) same += again.get(i) == before[static_cast<size_t>(i)];
  EXPECT_EQ(same, kItems);
}

// A run hands out its slots from one block: each 16-byte aligned and apart
// from the others by at least the size asked for, none beyond the count.
// The block goes back when the run is closed and its last slot released,
// in either order and on any thread (the leak checker sees it otherwise).
TEST_F(ZtPoolTest, RunSlotsAreReleasedOneByOneOnAnyThread) {
  struct Case {
    size_t size;
    size_t count;
    bool closeFirst;  // the maker is done before any slot is released
    size_t unused;    // slots given back without an object
  };
  const Case cases[] = {
      {600, 100, false, 0},  // a job's work items
      {40, 3, true, 0},
      {1, 2, true, 1},
      {4096, 5, false, 2},
      {688, 8192, true, 3},  // the largest run of a long list: faulted in whole
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    ZtPool::Run* run = ZtPool::openRun(c.size, c.count);
    std::vector<char*> slots;
    for (size_t i = 0; i < c.count; ++i) {
      char* p = static_cast<char*>(ZtPool::runSlot(run));
      ASSERT_NE(p, nullptr) << i;
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << i;
      std::memset(p, static_cast<int>(i), c.size);
      slots.push_back(p);
    }
    EXPECT_EQ(ZtPool::runSlot(run), nullptr);
    std::vector<char*> sorted = slots;
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 1; i < sorted.size(); ++i)
      EXPECT_GE(static_cast<size_t>(sorted[i] - sorted[i - 1]), c.size) << i;
    // Every slot still holds what was written into it.
    for (size_t i = 0; i < c.count; ++i)
      EXPECT_EQ(static_cast<unsigned char>(slots[i][c.size - 1]), static_cast<unsigned char>(i));
    if (c.closeFirst) ZtPool::closeRun(run);
    for (size_t i = 0; i < c.unused; ++i) ZtPool::unusedSlot(slots[i]);
    // Half of the rest on another thread, the others here, last first.
    size_t half = c.unused + (c.count - c.unused) / 2;
    std::thread other([&] {
      for (size_t i = c.unused; i < half; ++i) ZtPool::releaseSlot(slots[i]);
    });
    other.join();
    for (size_t i = c.count; i-- > half;) ZtPool::releaseSlot(slots[i]);
    if (!c.closeFirst) ZtPool::closeRun(run);
  }
  ZtPool::releaseSlot(nullptr);
}

}  // namespace

}  // namespace zt_pool_test
