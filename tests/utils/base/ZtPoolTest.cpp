#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

#include "utils/base/ZtBase.h"
#include "utils/base/ZtBaseList.h"
#include "utils/base/ZtPool.h"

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
    for (int i = 0; i < kItems; ++i) list.push(new Item);
    for (int i = 0; i < kItems; ++i) before.push_back(list.get(i));
  }
  ZtBaseList<Item> again;
  for (int i = 0; i < kItems; ++i) again.push(new Item);
  int same = 0;
  for (int i = 0; i < kItems; ++i) same += again.get(i) == before[static_cast<size_t>(i)];
  EXPECT_EQ(same, kItems);
}

}  // namespace
