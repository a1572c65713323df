#include "utils/base/ZtBorrowedList.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "utils/base/ZtBaseHash.h"
#include "utils/base/ZtString.h"

// Apart from the other test files compiled in the same batch.
namespace zt_borrowed_list_test {

namespace {

TEST(ZtBorrowedList, HoldsPointersInOrderAndDeletesNothing) {
  ZtString a("a"), b("b");
  {
    ZtBorrowedList<ZtString> list;
    EXPECT_EQ(list.length(), 0);
    EXPECT_EQ(list.get(0), nullptr);
    list.push(&a);
    list.push(nullptr);
    list.push(&b);
    ASSERT_EQ(list.length(), 3);
    EXPECT_EQ(list.get(0), &a);
    EXPECT_EQ(list.get(1), nullptr);
    EXPECT_EQ(list.get(2), &b);
    EXPECT_EQ(list.get(-1), nullptr);
    EXPECT_EQ(list.get(3), nullptr);
    list.clear();
    EXPECT_EQ(list.length(), 0);
    list.push(&a);
  }
  // Stack objects: a list that deleted them would be caught by the
  // sanitizer here.
  EXPECT_STREQ(a.value(), "a");
  EXPECT_STREQ(b.value(), "b");
}

// A hash lends its keys and elements; lending twice into the same lists
// and dropping them leaves the hash whole (the sanitizer sees any double
// free when the hash goes).
TEST(ZtBorrowedList, BorrowsAHashsKeysAndElements) {
  ZtBaseHash<ZtString> hash;
  hash.set(new ZtString("1"), ZtString("one"));
  hash.set(new ZtString("2"), ZtString("two"));
  hash.set(new ZtString("3"), ZtString("three"));
  {
    ZtBorrowedList<ZtString> keys;
    ZtBorrowedList<ZtString> values;
    for (int round = 0; round < 2; ++round) {
      hash.keys(keys);
      hash.values(values);
    }
    ASSERT_EQ(keys.length(), 3);
    ASSERT_EQ(values.length(), 3);
    std::set<std::string> pairs;
    for (int i = 0; i < 3; ++i)
      pairs.insert(std::string(keys.get(i)->value()) + "=" + values.get(i)->value());
    EXPECT_EQ(pairs, (std::set<std::string>{"one=1", "three=3", "two=2"}));
  }
  ASSERT_NE(hash.get(ZtString("two")), nullptr);
  EXPECT_STREQ(hash.get(ZtString("two"))->value(), "2");
}

}  // namespace

}  // namespace zt_borrowed_list_test
