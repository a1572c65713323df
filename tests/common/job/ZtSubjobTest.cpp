/*
 * Checks the subjob record and its list against fixed expectations. show renders a record as one
 * bar-joined line. The default and a fully set record are packed and compared byte for byte with
 * hex tables, then decoded back, cut at every prefix and sent through XML and back. Further cases
 * pin the slot count read from the allocations text, the pointer-and-count setters, sid and the
 * status predicates. The list test checks that copy, assignment and both record forms carry the
 * items, while status and tally stay with the list they started in.
 */
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>

#include "common/job/ZtSubjob.h"
#include "common/job/ZtSubjobList.h"
#include "support/PackTestHelpers.h"
#include "support/PackTestRecords.h"

// Apart from the other test files compiled in the same batch.
namespace zt_subjob_test {

using packtest::bytes;
using packtest::forEachPrefix;
using packtest::packed;
using packtest::text;
using packtest::unpackExact;
using packtest::unpackXML;
using packtest::xml;

namespace {

// Every field, in encode order.
std::string show(const ZtSubjob& s) {
  // Address always prints as its integer, so 0x0a000001 from filled() shows as 167772161. The MAC
  // address prints empty while blank, so a default record gives an empty field there.
  return std::to_string(s.id()) + "|" + std::to_string(s.pid()) + "|" + text(s.host()) + "|" +
         std::to_string(s.status().integervalue()) + "|" + std::to_string(s.address().value()) + "|" + text(s.data()) + "|" + text(s.result()) + "|" +
         (s.macaddress().blank() ? "" : text(s.macaddress().value())) + "|" + std::to_string(s.retry()) + "|" +
         std::to_string(s.count()) + "|" + std::to_string(s.lastupdate().value()) + "|" +
         std::to_string(s.seq()) + "|" + std::to_string(s.timestart().value()) + "|" +
         std::to_string(s.timecomplete().value()) + "|" + text(s.allocations()) + "|" +
         std::to_string(s.timecumulative());
}

// In show order, pid is -1 and every other number is 0. Every string, including the blank MAC
// address, is empty.
const char kDefault[] = "0|-1||0|0||||0|0|0|0|0|0||0";

// One row per field, in encode order rather than tag order: the lastupdate row sits after count.
// Nested records such as status, address, time and MAC address take longer rows than plain
// integers and strings.
const char kDefaultItems[] =
    "00 01 00 01 00 00 00 00"  // id
    "00 02 00 01 ff ff ff ff"  // pid
    "00 03 00 03 00 00 00 00"  // host
    "00 04 00 04 00 00 00 02 00 00 00 08 00 01 00 01 00 00 00 00"  // status
    "00 05 00 04 00 00 00 0d 00 00 00 08 00 01 00 01 00 00 00 00"  // address
    "00 07 00 03 00 00 00 00"  // data
    "00 08 00 03 00 00 00 00"  // result
    "00 09 00 04 00 00 00 9b 00 00 00 08 00 01 00 03 00 00 00 00"  // macaddress
    "00 0a 00 01 00 00 00 00"  // retry
    "00 0b 00 01 00 00 00 00"  // count
    "00 06 00 04 00 00 00 21 00 00 00 08 00 01 00 01 00 00 00 00"  // lastupdate
    "00 0c 00 01 00 00 00 00"  // seq
    "00 0d 00 04 00 00 00 21 00 00 00 08 00 01 00 01 00 00 00 00"  // timestart
    "00 0e 00 04 00 00 00 21 00 00 00 08 00 01 00 01 00 00 00 00"  // timecomplete
    "00 0f 00 03 00 00 00 00"  // allocations
    "00 10 00 01 00 00 00 00";  // timecumulative

// Every field gets a value different from its default, so a field dropped or swapped in either
// record form shows up as a mismatch against kFilled.
ZtSubjob filled() {
  ZtSubjob s;
  s.id(3);
  s.pid(12);
  s.host("node7");
  s.status(ZtStatus(336));
  s.address(ZtAddress(0x0a000001));
  s.data("d");
  s.result("r");
  s.macaddress(ZtMacAddress(ZtString("00:11:22:33:44:55")));
  s.retry(2);
  s.count(4);
  s.lastupdate(ZtTime(100));
  s.seq(6);
  s.timestart(ZtTime(90));
  s.timecomplete(ZtTime(110));
  s.allocations("host.processors=2");
  s.timecumulative(20);
  return s;
}

const char kFilled[] =
    "3|12|node7|336|167772161|d|r|00:11:22:33:44:55|2|4|100|6|90|110|host.processors=2|20";

const char kFilledItems[] =
    "00 01 00 01 00 00 00 03"
    "00 02 00 01 00 00 00 0c"
    "00 03 00 03 00 00 00 05 6e 6f 64 65 37"
    "00 04 00 04 00 00 00 02 00 00 00 08 00 01 00 01 00 00 01 50"
    "00 05 00 04 00 00 00 0d 00 00 00 08 00 01 00 01 0a 00 00 01"
    "00 07 00 03 00 00 00 01 64"
    "00 08 00 03 00 00 00 01 72"
    "00 09 00 04 00 00 00 9b 00 00 00 19 00 01 00 03 00 00 00 11"
    "  30 30 3a 31 31 3a 32 32 3a 33 33 3a 34 34 3a 35 35"
    "00 0a 00 01 00 00 00 02"
    "00 0b 00 01 00 00 00 04"
    "00 06 00 04 00 00 00 21 00 00 00 08 00 01 00 01 00 00 00 64"
    "00 0c 00 01 00 00 00 06"
    "00 0d 00 04 00 00 00 21 00 00 00 08 00 01 00 01 00 00 00 5a"
    "00 0e 00 04 00 00 00 21 00 00 00 08 00 01 00 01 00 00 00 6e"
    "00 0f 00 03 00 00 00 11 68 6f 73 74 2e 70 72 6f 63 65 73 73 6f 72 73 3d 32"
    "00 10 00 01 00 00 00 14";

TEST(ZtSubjob, RecordForms) {
  ZtSubjob s;
  EXPECT_EQ(s.type(), 4);
  EXPECT_STREQ(s.typeXML(), "subjob");
  EXPECT_EQ(show(s), kDefault);
  EXPECT_TRUE(s.address().blank());
  EXPECT_TRUE(s.macaddress().blank());
  // The packed form is the leading word 00 00 00 01 followed by the items; the filled record below
  // uses the same prefix.
  const std::string b = bytes((std::string("00 00 00 01") + kDefaultItems).c_str());
  EXPECT_EQ(packed(s), b);
  ZtSubjob back;
  // A result of 0 is expected, and the decoded record must then render exactly as kDefault.
  ASSERT_EQ(unpackExact(back, b), 0);
  EXPECT_EQ(show(back), kDefault);

  ZtSubjob f = filled();
  EXPECT_EQ(show(f), kFilled);
  const std::string fb = bytes((std::string("00 00 00 01") + kFilledItems).c_str());
  EXPECT_EQ(packed(f), fb);
  ZtSubjob fback;
  ASSERT_EQ(unpackExact(fback, fb), 0);
  EXPECT_EQ(show(fback), kFilled);
  forEachPrefix<ZtSubjob>(fb);

  // XML: elements in table order, and back.
  const std::string x = xml(f);
  const char* const kElements[] = {"id", "pid", "host", "status", "address", "data", "result",
                                   "mac_address", "retry", "count", "last_update", "seq",
                                   "time_start", "time_complete", "allocations",
                                   "time_cumulative"};
  // at moves just past each match, so each element must appear after the one before it. Searching
  // for a newline and one tab keeps deeper nested elements from matching.
  size_t at = 0;
  for (const char* e : kElements) {
    SCOPED_TRACE(e);
    size_t found = x.find("\n\t<" + std::string(e) + ">", at);
    ASSERT_NE(found, std::string::npos);
    at = found + 1;
  }
  ZtSubjob viaXML;
  ASSERT_EQ(unpackXML(viaXML, x), 0);
  EXPECT_EQ(show(viaXML), kFilled);

  // A form without tag 2 leaves pid as it was.
  ZtSubjob kept = filled();
  // The single item sets id to 9, replacing the filled value of 3.
  ASSERT_EQ(unpackExact(kept, bytes("00 00 00 01  00 01 00 01 00 00 00 09")), 0);
  EXPECT_EQ(kept.pid(), 12);
  EXPECT_EQ(kept.id(), 9);
}

TEST(ZtSubjob, Slots) {
  struct Case {
    const char* allocations;
    int slots;
  };
  // Only host.processors entries count: other keys and the global prefix give 0, and the
  // non-numeric all gives 1. With two processors entries the expected count is 3.
  const Case kCases[] = {
      {"host.processors=4", 4},
      {"host.memory=100,host.processors=2", 2},
      {"", 0},
      {"host.memory=100", 0},
      {"host.processors=all", 1},
      {"host.processors=1+,host.processors=3", 3},
      {"global.processors=5", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.allocations);
    ZtSubjob s;
    s.allocations(c.allocations);
    EXPECT_EQ(s.slots(), c.slots);
    // The second call must give the same count, and the check after it shows that reading slots
    // leaves the allocations text unchanged.
    EXPECT_EQ(s.slots(), c.slots);
    EXPECT_EQ(text(s.allocations()), c.allocations);
  }
}

TEST(ZtSubjob, AccessorsAndTests) {
  ZtSubjob s;
  // Each setter takes at most the given count of characters. For example, abcdef with 3 gives abc,
  // and 17 characters of host.processors=12 drop the final 2. A null pointer leaves result at its
  // empty default.
  s.host("abcdef", 3);
  s.data("xy", 1);
  s.result(nullptr, 4);
  s.allocations("host.processors=12", 17);
  EXPECT_EQ(text(s.host()) + "|" + text(s.data()) + "|" + text(s.result()) + "|" +
                text(s.allocations()),
            "abc|x||host.processors=1");

  struct Sid {
    int pid, n, expected;
  };
  // The cases expect pid % n with C++ sign rules, so -12 % 5 gives -2. A divisor of 0, and INT_MIN
  // with -1 whose quotient would overflow, both give -1.
  const Sid kSid[] = {{12, 5, 2}, {-12, 5, -2}, {12, 0, -1}, {INT_MIN, -1, -1}};
  for (const auto& c : kSid) {
    SCOPED_TRACE(std::to_string(c.pid) + " % " + std::to_string(c.n));
    s.pid(c.pid);
    EXPECT_EQ(s.sid(c.n), c.expected);
  }

  struct Status {
    int code;
    const char* tests;
  };
  // Each entry lists, in kTests order, every predicate that must hold, so any extra true predicate
  // also fails the case.
  const Status kStatus[] = {
      {0, "done none"},       {16, "complete done"},  {21, "done warning"},
      {32, "done failed"},    {48, "done killed"},    {272, "active blocked"},
      {304, "active assigned suspended"},             {320, "active pending"},
      {323, "active assigned waiting"},               {325, "active badlogin"},
      {336, "active assigned running"},
  };
  for (const auto& c : kStatus) {
    SCOPED_TRACE(c.code);
    s.status(ZtStatus(c.code));
    std::string tests;
    const std::pair<const char*, bool> kTests[] = {
        {"active", s.active()},     {"assigned", s.assigned()}, {"badlogin", s.badlogin()},
        {"blocked", s.blocked()},   {"complete", s.complete()}, {"done", s.done()},
        {"failed", s.failed()},     {"killed", s.killed()},     {"none", s.none()},
        {"pending", s.pending()},   {"running", s.running()},   {"suspended", s.suspended()},
        {"waiting", s.waiting()},   {"warning", s.warning()},
    };
    for (const auto& t : kTests)
      if (t.second) tests += (tests.empty() ? "" : " ") + std::string(t.first);
    EXPECT_EQ(tests, c.tests);
  }
}

TEST(ZtSubjob, CopiesAndList) {
  ZtSubjob src = filled();
  ZtSubjob built(src);
  EXPECT_EQ(show(built), kFilled);
  ZtSubjob assigned;
  assigned = src;
  // Assigning a record to itself through a const reference must leave every field intact.
  const ZtSubjob& self = assigned;
  assigned = self;
  EXPECT_EQ(show(assigned), kFilled);

  ZtSubjobList two;
  two.push(std::make_unique<ZtSubjob>(src));
  two.push(std::make_unique<ZtSubjob>());
  // The later check on three.get(1) after the copy shows that get hands out the stored item, so
  // this id change sticks.
  two.get(1)->id(8);
  two.status().value(336);
  two.tally().add(336, 1);
  ZtSubjobList three;
  for (int i = 0; i < 3; ++i) three.push(std::make_unique<ZtSubjob>());
  three.tally().add(16, 5);
  // copy replaces the three items with copies of two's two items. three's tally of 5 and zero
  // status survive.
  three.copy(two);
  ASSERT_EQ(three.length(), 2);
  EXPECT_EQ(show(*three.get(0)), kFilled);
  EXPECT_EQ(three.get(1)->id(), 8);
  // Status and tally are left alone by copies and assignment.
  EXPECT_EQ(three.tally().complete(), 5);
  EXPECT_EQ(three.status().integervalue(), 0);
  // Plain assignment also keeps the target's own tally of 5.
  three = two;
  EXPECT_EQ(three.length(), 2);
  EXPECT_EQ(three.tally().complete(), 5);
  const ZtSubjobList& selfList = three;
  three = selfList;
  EXPECT_EQ(three.length(), 2);

  EXPECT_EQ(two.type(), 6);
  EXPECT_STREQ(two.typeXML(), "subjob_list");
  ZtSubjobList back;
  // The packed and XML forms carry only the items: the decoded list's tally total is 0, although
  // two had a tally entry.
  ASSERT_EQ(unpackExact(back, packed(two)), 0);
  ASSERT_EQ(back.length(), 2);
  EXPECT_EQ(show(*back.get(0)), kFilled);
  EXPECT_EQ(back.tally().total(), 0);
  ZtSubjobList backXML;
  ASSERT_EQ(unpackXML(backXML, xml(two)), 0);
  ASSERT_EQ(backXML.length(), 2);
  EXPECT_EQ(backXML.get(1)->id(), 8);
}

}  // namespace

}  // namespace zt_subjob_test
