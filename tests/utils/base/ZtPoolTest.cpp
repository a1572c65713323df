#include <gtest/gtest.h>

#include <cstddef>
#include <set>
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

// Blocks far beyond 64 KiB of one class come back to the thread that
// released them: a second round of the same requests gets exactly the
// first round's blocks, and nothing stays kept once they are all out.
TEST_F(ZtPoolTest, KeepsWhatTheThreadHadOutAndHandsItBackOut) {
  struct Case {
    size_t bytes;  // request size
    size_t count;  // blocks out at once
  };
  const Case cases[] = {
      {600, 20000},  // a work item: 12 MB
      {72, 50000},   // a string buffer: 4 MB
      {1024, 2000},  // the largest class: 2 MB
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    size_t size = (c.bytes + 15) / 16 * 16;
    std::vector<void*> first;
    for (size_t i = 0; i < c.count; ++i) first.push_back(ZtPool::allocate(c.bytes));
    for (void* p : first) ZtPool::release(p, c.bytes);
    EXPECT_EQ(ZtPool::kept(), c.count * size);
    std::set<void*> known(first.begin(), first.end());
    std::vector<void*> second;
    for (size_t i = 0; i < c.count; ++i) second.push_back(ZtPool::allocate(c.bytes));
    size_t reused = 0;
    for (void* p : second) reused += known.count(p);
    EXPECT_EQ(reused, c.count);
    EXPECT_EQ(ZtPool::kept(), 0u);
    for (void* p : second) ZtPool::release(p, c.bytes);
    ZtPool::trim();
    EXPECT_EQ(ZtPool::kept(), 0u);
  }
}

// What is kept is bounded by the most the thread has had out at once (at
// least 64 KiB), not by what is released on it; trim() starts that count
// afresh.  Blocks of another thread released here beyond the bound go back
// to free().
TEST_F(ZtPoolTest, KeepsNoMoreThanTheThreadHadOut) {
  const size_t kBytes = 608;
  const size_t kCount = 1000;  // 608,000 bytes, beyond 64 KiB
  std::vector<void*> own;
  for (size_t i = 0; i < kCount; ++i) own.push_back(ZtPool::allocate(kBytes));
  for (void* p : own) ZtPool::release(p, kBytes);
  EXPECT_EQ(ZtPool::kept(), kCount * kBytes);
  ZtPool::trim();
  EXPECT_EQ(ZtPool::kept(), 0u);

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
  const int kItems = 5000;  // 1 MB of 208-byte blocks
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
