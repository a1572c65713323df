/*
 * Checks the duty record and its list through their binary and XML encodings, copies and debug
 * dumps. A duty holds an instance, a job and a host. The tests fill one through filled(), encode
 * it, and compare results through show(). show() joins the encoded ids and host fields with the
 * preempt flag and instance type, which no encoding carries, so every decoded duty shows 0 for
 * both. The host's version text and major number are never set directly: they are derived from the
 * host properties, so every expected string carries the version that filled() puts there.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/farm/FarmTestSupport.h"
#include "common/farm/ZtDuty.h"
#include "support/PackTestHelpers.h"
#include "support/PackTestRecords.h"

// Apart from the other test files compiled in the same batch.
namespace zt_duty_test {

using farmtest::Item;
using farmtest::nestedItems;
using farmtest::packedItems;
using packtest::bytes;
using packtest::forEachPrefix;
using packtest::packed;
using packtest::text;
using packtest::unpackExact;
using packtest::unpackXML;
using packtest::xml;

namespace {

// Output layout: instance id|job id|host name|host version|major version, then after the slash
// preempt|instance type. The part after the slash is what the encodings leave out.
std::string show(const ZtDuty& d) {
  return std::to_string(d.subjob().id()) + "|" + std::to_string(d.job().id()) + "|" +
         text(d.host().name()) + "|" + text(d.host().version()) + "|" +
         std::to_string(d.host().majorver()) + " / " + std::to_string(d.preempt()) + "|" +
         std::to_string(static_cast<int>(d.instance_type()));
}

// Gives each field a non-default value. The properties yield version 12.3 with major 12, and the
// instance type is cast from a bare integer.
ZtDuty filled() {
  ZtDuty d;
  d.subjob().id(4);
  d.job().id(77);
  d.host().name("w2");
  d.host().properties("host.zeft_version=12.3");
  d.preempt(1);
  d.instance_type(static_cast<ZtInstanceType>(2));
  return d;
}

}  // namespace

TEST(ZtDuty, BinaryForm) {
  ZtDuty d;
  EXPECT_EQ(d.type(), 44);
  EXPECT_STREQ(d.typeXML(), "duty");
  // A fresh duty's job already reads id 1 while its instance reads 0.
  EXPECT_EQ(show(d), "0|1|||0 / 0|0");

  // The instance first, then the job, then the host; each nested item
  // holds that record's own items.  preempt and instance_type never go.
  ZtDuty f = filled();
  // Each element of got holds one top-level item's raw bytes, in the order checked against kItems
  // below.
  const std::vector<Item> got = packedItems(f);
  ASSERT_EQ(got.size(), 3u);
  const struct {
    const char* head;  // tag, kind, nested type
    ZtPack* record;
  } kItems[] = {
      {"00 02 00 04 00 00 00 04", &f.subjob()},
      {"00 01 00 04 00 00 00 01", &f.job()},
      {"00 03 00 04 00 00 00 09", &f.host()},
  };
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // Bytes 8 to 11 of each item are not checked. The body from byte 12 on must equal the record's
    // own items, so an item is a 12-byte header plus that body and nothing more.
    EXPECT_EQ(got[i].bytes.substr(0, 8), bytes(kItems[i].head));
    const std::string items = nestedItems(*kItems[i].record);
    EXPECT_EQ(got[i].bytes.substr(12), items);
    EXPECT_EQ(got[i].bytes.size(), 12 + items.size());
  }

  // Items in any order decode alike; the host derives its version.  An
  // item of an unknown tag is passed over.
  std::vector<int> order = {0, 1, 2};
  // next_permutation, starting from the sorted {0,1,2}, walks all six orders before it returns
  // false, so every order is decoded once.
  do {
    // Every body opens with the same four leading bytes; the item placed right after them carries
    // the unknown tag.
    std::string b = bytes("00 00 00 01  00 09 00 01 00 00 00 05");
    for (int i : order) b += got[static_cast<size_t>(i)].bytes;
    SCOPED_TRACE(std::to_string(order[0]) + std::to_string(order[1]) + std::to_string(order[2]));
    ZtDuty back;
    ASSERT_EQ(unpackExact(back, b), 0);
    EXPECT_EQ(show(back), "4|77|w2|12.3|12 / 0|0");
  } while (std::next_permutation(order.begin(), order.end()));

  forEachPrefix<ZtDuty>(packed(f));
}

TEST(ZtDuty, XMLForm) {
  ZtDuty f = filled();
  const std::string x = xml(f);
  // Only host is checked against npos. npos is larger than any found position, so a missing subjob
  // or job fails one of the two ordering checks below.
  const size_t subjob = x.find("\n\t<subjob>");
  const size_t job = x.find("\n\t<job>");
  const size_t host = x.find("\n\t<host>");
  ASSERT_NE(host, std::string::npos);
  EXPECT_LT(subjob, job);
  EXPECT_LT(job, host);
  EXPECT_EQ(x.find("preempt"), std::string::npos);
  ZtDuty back;
  ASSERT_EQ(unpackXML(back, x), 0);
  EXPECT_EQ(show(back), "4|77|w2|12.3|12 / 0|0");
}

TEST(ZtDuty, CopyTakesPreemptButNotTheInstanceType) {
  ZtDuty from = filled();
  // The source host's version stays from its earlier properties; the copy
  // derives its own from the properties it receives.
  from.host().properties("host.memory=5");
  // The version stays at 12.3 because the new properties have no version key.
  ASSERT_EQ(text(from.host().version()), "12.3");

  ZtDuty to;
  to.instance_type(static_cast<ZtInstanceType>(9));
  to.host().properties("host.zeft_version=2.0");
  // Assignment takes ids, host and preempt but keeps the target's instance type 9. The target host
  // derives from the copied properties, which hold no version key, so it keeps its earlier 2.0.
  to = from;
  EXPECT_EQ(show(to), "4|77|w2|2.0|2 / 1|9");

  from.host().properties("host.zeft_version=13.1");
  // A copy-constructed duty starts fresh, so its instance type is 0 while preempt 1 is copied.
  // 13.1 is derived from the new properties.
  ZtDuty built(from);
  EXPECT_EQ(show(built), "4|77|w2|13.1|13 / 1|0");

  // Setting the three records one by one copies no preempt, which stays at its default 0.
  ZtDuty set;
  set.job(from.job());
  set.subjob(from.subjob());
  set.host(from.host());
  EXPECT_EQ(show(set), "4|77|w2|13.1|13 / 0|0");
}

TEST(ZtDutyList, Forms) {
  ZtDutyList list;
  EXPECT_EQ(list.type(), 45);
  EXPECT_STREQ(list.typeXML(), "duty_list");
  // A body holding no duties decodes to an empty list; shift on it returns null instead of
  // failing.
  ASSERT_EQ(unpackExact(list, bytes("00 00 00 01  00 01 00 01 00 00 00 00")), 0);
  EXPECT_EQ(list.length(), 0);
  EXPECT_EQ(list.shift(), nullptr);

  // Received duties carry preempt 0 whatever the sender held.
  ZtDutyList sent;
  sent.push(std::make_unique<ZtDuty>(filled()));
  sent.push(std::make_unique<ZtDuty>(filled()));
  ASSERT_EQ(sent.get(0)->preempt(), 1);
  const std::string b = packed(sent);
  ASSERT_EQ(unpackExact(list, b), 0);
  ASSERT_EQ(list.length(), 2);
  ZtDutyList viaXML;
  ASSERT_EQ(packtest::readBack(sent, viaXML), 0);
  ASSERT_EQ(viaXML.length(), 2);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(show(*list.get(i)), "4|77|w2|12.3|12 / 0|0");
    EXPECT_EQ(show(*viaXML.get(i)), "4|77|w2|12.3|12 / 0|0");
  }
  // The test takes the shifted duty into its own unique_ptr; the list keeps the remaining one.
  std::unique_ptr<ZtDuty> first(list.shift());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(list.length(), 1);
  forEachPrefix<ZtDutyList>(b);
}

TEST(ZtDutyList, HeldJobPasswordStaysOutOfDumps) {
  ZtDutyList list;
  list.push(std::make_unique<ZtDuty>());
  list.get(0)->job().password(ZtString("hunter3"));
  // The secret check follows a pack call.
  ASSERT_TRUE(list.pack());
  EXPECT_TRUE(list._holdsSecret());
  // Both dumps go to stdout and are captured together, so one search covers both. The password
  // text must be absent and the masked element present.
  testing::internal::CaptureStdout();
  list._debug_print();
  list.showXML();
  const std::string shown = testing::internal::GetCapturedStdout();
  EXPECT_EQ(shown.find("hunter3"), std::string::npos);
  EXPECT_NE(shown.find("<password>****</password>"), std::string::npos);
}

}  // namespace zt_duty_test
