// Operations, posts and post lists: item order, defaults, the notification
// callback of a post.
#include <gtest/gtest.h>

#include <string>

#include "common/messaging/MessagingTestSupport.h"
#include "common/messaging/ZtOperation.h"
#include "common/messaging/ZtPost.h"

// Apart from the other test files compiled in the same batch.
namespace zt_post_test {

using namespace msgtest;
using packtest::packed;
using packtest::unpackExact;
using packtest::xml;

namespace {

// A post's items: pid, id, port, triggers, address.
std::string postItems(int pid, int id, int port, const std::string& triggers, int address) {
  // The tags are not ascending: pid is tag 2 ahead of id at tag 1, and the address comes last as
  // tag 3, nested with type 13 and holding one integer at tag 1. Every expected post encoding
  // below is built here, so a change to the write order must be made in this one place.
  return intItem(2, pid) + intItem(1, id) + intItem(4, port) + strItem(5, triggers) +
         objItem(3, 13, intItem(1, address));
}

// Moves each of the five packed fields off its default (-1, -1, -1, empty, blank address), so any
// field dropped by a decode or a copy changes the bytes.
void fill(ZtPost& p) {
  p.pid(42);
  p.id(3);
  p.port(50002);
  p.triggers(ZtString("done(42)"));
  p.address(ZtAddress(ZtString("10.1.2.3")));
}

// A fresh operation writes its items at tags 1, 3, 2, 5, 6, in that order. The tag-5 byte defaults
// to 1 and the tag-6 integer to 0.
TEST(ZtOperation, BinaryForm) {
  ZtOperation fresh;
  EXPECT_EQ(fresh.type(), 132);
  EXPECT_STREQ(fresh.typeXML(), "operation_id_list");
  EXPECT_EQ(packed(fresh), version() + objItem(1, 21, emptyItems()) + objItem(3, 18, emptyItems()) +
                               objItem(2, 131, emptyItems()) + byteItem(5, 1) + intItem(6, 0));

  // Each value differs from the fresh defaults, so the three rebuilt operations below can each be
  // checked for them.
  ZtOperation o;
  o.jobids().push(std::make_unique<ZtJobId>(8, 1));
  o.variableids().push(std::make_unique<ZtVariableId>());
  o.restrictions(0);
  o.limit(20);
  const std::string bytes = packed(o);
  ZtOperation fromBinary;
  ASSERT_EQ(unpackExact(fromBinary, bytes), 0);
  ZtOperation fromXml;
  ASSERT_EQ(packtest::readBack(o, fromXml), 0);
  ZtOperation copied(o);
  // A rebuilt operation has to match the bytes first; the field checks after that show which
  // member was lost if it does not.
  for (ZtOperation* back : {&fromBinary, &fromXml, &copied}) {
    EXPECT_EQ(packed(*back), bytes);
    EXPECT_EQ(back->restrictions(), 0);
    EXPECT_EQ(back->limit(), 20);
    ASSERT_EQ(back->jobids().length(), 1);
    EXPECT_EQ(back->jobids().get(0)->id(), 8);
    EXPECT_EQ(back->variableids().length(), 1);
  }
  packtest::forEachPrefix<ZtOperation>(bytes);
}

TEST(ZtPost, DefaultsAndBinaryForm) {
  ZtPost fresh;
  EXPECT_EQ(fresh.type(), 133);
  // A new post packs -1 for pid, id and port, empty triggers and address 0, and blank() reports
  // that address as blank.
  EXPECT_EQ(packed(fresh), version() + postItems(-1, -1, -1, "", 0));
  EXPECT_TRUE(fresh.address().blank());

  ZtPost p;
  fill(p);
  // The address packs as one integer with a byte per part: 10, 1, 2 and 3 give 0x0A010203.
  const std::string bytes = version() + postItems(42, 3, 50002, "done(42)", 0x0A010203);
  EXPECT_EQ(packed(p), bytes);
  ZtPost back;
  ASSERT_EQ(unpackExact(back, bytes), 0);
  EXPECT_EQ(back.pid(), 42);
  EXPECT_EQ(back.id(), 3);
  EXPECT_EQ(back.port(), 50002);
  EXPECT_EQ(str(back.triggers()), "done(42)");
  EXPECT_EQ(str(back.address().stringvalue()), "10.1.2.3");
  packtest::forEachPrefix<ZtPost>(bytes);

  // The XML route and the copy constructor must both give back the exact binary form, so any field
  // either one skips shows up as a byte difference.
  ZtPost fromXml;
  ASSERT_EQ(packtest::readBack(p, fromXml), 0);
  EXPECT_EQ(packed(fromXml), bytes);
  ZtPost copied(p);
  EXPECT_EQ(packed(copied), bytes);
}

TEST(ZtPost, TriggersFromABuffer) {
  ZtPost p;
  const char buffer[] = "done(7)garbage";
  // Only the first 7 characters are taken, giving "done(7)" and leaving "garbage" behind.
  p.triggers(buffer, 7);
  EXPECT_EQ(str(p.triggers()), "done(7)");
  // Both a zero length and a null buffer leave the triggers empty.
  p.triggers(buffer, 0);
  EXPECT_EQ(str(p.triggers()), "");
  p.triggers(nullptr, 5);
  EXPECT_EQ(str(p.triggers()), "");
}

TEST(ZtPost, CallbackNotifiesTheAddressAndPort) {
  struct Case {
    const char* address;
    int port, pid;
    const char* code;
  };
  const Case kCases[] = {
      {"10.0.0.9", 50001, 17, "10.0.0.9:50001"},
      {"10.1.2.3", 50002, 42, "10.1.2.3:50002"},
      {nullptr, -1, -1, "0.0.0.0:-1"},  // a new post
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.code);
    ZtPost p;
    if (c.address) {
      p.address(ZtAddress(ZtString(c.address)));
      p.port(c.port);
      p.pid(c.pid);
      p.triggers(ZtString("done(1) and done(2)"));
    }
    // Packed before callback() is called, so the last check can show that building the callback
    // leaves the post as it was.
    const std::string before = packed(p);
    ZtCallback cb = p.callback();
    EXPECT_EQ(str(cb.code()), c.code);
    EXPECT_EQ(cb.language(), 6);
    EXPECT_EQ(str(cb.languagestring()), "post");
    EXPECT_EQ(cb.pid(), c.pid);
    EXPECT_EQ(str(cb.triggers()), str(p.triggers()));
    // Everything else as in a new callback.
    ZtCallback fresh;
    // Only the code, language, pid and triggers come from the post; id, maximum, count and ready
    // must match a default callback.
    EXPECT_EQ(cb.id(), fresh.id());
    EXPECT_EQ(cb.maximum(), fresh.maximum());
    EXPECT_EQ(cb.count(), fresh.count());
    EXPECT_EQ(str(cb.ready()), str(fresh.ready()));
    EXPECT_EQ(packed(p), before) << "the post is unchanged";
  }
}

// A list writes its count as tag 1, then one tag-10 item of type 133 for each post, in push order.
TEST(ZtPostList, CountThenOneItemPerPost) {
  ZtPostList l;
  EXPECT_EQ(l.type(), 134);
  ZtPost* first = new ZtPost;
  fill(*first);
  // Both push forms are exercised: a raw pointer here and a unique_ptr on the next line.
  l.push(first);
  l.push(std::make_unique<ZtPost>());
  const std::string bytes = version() + intItem(1, 2) +
                            objItem(10, 133, postItems(42, 3, 50002, "done(42)", 0x0A010203)) +
                            objItem(10, 133, postItems(-1, -1, -1, "", 0));
  EXPECT_EQ(packed(l), bytes);
  ZtPostList back;
  ASSERT_EQ(unpackExact(back, bytes), 0);
  ASSERT_EQ(back.length(), 2);
  EXPECT_EQ(back.get(0)->pid(), 42);
  EXPECT_EQ(back.get(1)->pid(), -1);
  EXPECT_EQ(packed(back), bytes);
  ZtPostList fromXml;
  ASSERT_EQ(packtest::readBack(l, fromXml), 0);
  EXPECT_EQ(packed(fromXml), bytes);
  packtest::forEachPrefix<ZtPostList>(bytes);
}

}  // namespace

}  // namespace zt_post_test
