/*
 * Checks the work record and its containers against fixed expectations. show joins every field.
 * The default and a fully set record are compared byte for byte with hex tables, then decoded back
 * and cut at every prefix. Other cases decode partial and reordered items into an already filled
 * record, and check XML element order and round trips. They also pin workid, the pointer-and-count
 * setters, sid, the status predicates and copying. The list test shows that list assignment and
 * the copy constructor carry status and tally, while the base copy and both record forms carry
 * only the items.
 */
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>

#include "common/job/ZtWork.h"
#include "common/job/ZtWorkList.h"
#include "support/PackTestHelpers.h"
#include "support/PackTestRecords.h"

// Apart from the other test files compiled in the same batch.
namespace zt_work_test {

using packtest::bytes;
using packtest::forEachPrefix;
using packtest::packed;
using packtest::text;
using packtest::unpackExact;
using packtest::unpackXML;
using packtest::xml;

namespace {

// Every field, in encode order.
std::string show(const ZtWork& w) {
  // Address always prints its integer, so 0x0a000001 shows as 167772161 in kFilled. The MAC
  // address prints empty while blank.
  return text(w.name()) + "|" + std::to_string(w.subid()) + "|" + text(w.host()) + "|" +
         std::to_string(w.status().integervalue()) + "|" + std::to_string(w.address().value()) + "|" + std::to_string(w.pid()) + "|" + text(w.data()) +
         "|" + std::to_string(w.id()) + "|" + text(w.result()) + "|" + std::to_string(w.retry()) +
         "|" + std::to_string(w.retrydelay()) + "|" + std::to_string(w.count()) + "|" +
         text(w.dependency()) + "|" + std::to_string(w.percent()) + "|" +
         std::to_string(w.lastupdate().value()) + "|" + std::to_string(w.seq()) + "|" +
         std::to_string(w.timestart().value()) + "|" + std::to_string(w.timecomplete().value()) +
         "|" + (w.macaddress().blank() ? "" : text(w.macaddress().value())) + "|" + std::to_string(w.timecumulative());
}

// Defaults: subid, pid and id are -1, every other number is 0 and every string is empty.
const char kDefault[] = "|-1||0|0|-1||-1||0|0|0||0|0|0|0|0||0";

// The nested records of a default item: status, address, time and MAC
// address with their type numbers and lengths.
#define STATUS0 "00 00 00 02 00 00 00 08 00 01 00 01 00 00 00 00"
#define ADDRESS0 "00 00 00 0d 00 00 00 08 00 01 00 01 00 00 00 00"
#define TIME0 "00 00 00 21 00 00 00 08 00 01 00 01 00 00 00 00"
#define MAC0 "00 00 00 9b 00 00 00 08 00 01 00 03 00 00 00 00"

// Rows follow encode order, not tag order: retrydelay is written right after retry and ahead of
// count. Each nested row splices one of the macros after its leading four bytes.
const char kDefaultItems[] =
    "00 01 00 03 00 00 00 00"   // name
    "00 02 00 01 ff ff ff ff"   // subid
    "00 03 00 03 00 00 00 00"   // host
    "00 04 00 04 " STATUS0      // status
    "00 05 00 04 " ADDRESS0     // address
    "00 06 00 01 ff ff ff ff"   // pid
    "00 07 00 03 00 00 00 00"   // data
    "00 08 00 01 ff ff ff ff"   // id
    "00 09 00 03 00 00 00 00"   // result
    "00 0a 00 01 00 00 00 00"   // retry
    "00 13 00 01 00 00 00 00"   // retrydelay
    "00 0b 00 01 00 00 00 00"   // count
    "00 0c 00 03 00 00 00 00"   // dependency
    "00 0d 00 01 00 00 00 00"   // percent
    "00 0e 00 04 " TIME0        // lastupdate
    "00 0f 00 01 00 00 00 00"   // seq
    "00 10 00 04 " TIME0        // timestart
    "00 11 00 04 " TIME0        // timecomplete
    "00 12 00 04 " MAC0         // macaddress
    "00 14 00 01 00 00 00 00";  // timecumulative

// Every field gets a value different from its default, so the round trips catch a dropped or
// misplaced field.
ZtWork filled() {
  ZtWork w;
  w.name("1-10");
  w.subid(2);
  w.host("node7");
  w.status(ZtStatus(336));
  w.address(ZtAddress(0x0a000001));
  w.pid(12);
  w.data("d");
  w.id(5);
  w.result("r");
  w.retry(3);
  w.retrydelay(30);
  w.count(1);
  w.dependency("x");
  w.percent(50);
  w.lastupdate(ZtTime(100));
  w.seq(9);
  w.timestart(ZtTime(90));
  w.timecomplete(ZtTime(110));
  w.macaddress(ZtMacAddress(ZtString("00:11:22:33:44:55")));
  w.timecumulative(20);
  return w;
}

const char kFilled[] =
    "1-10|2|node7|336|167772161|12|d|5|r|3|30|1|x|50|100|9|90|110|00:11:22:33:44:55|20";

const char kFilledItems[] =
    "00 01 00 03 00 00 00 04 31 2d 31 30"
    "00 02 00 01 00 00 00 02"
    "00 03 00 03 00 00 00 05 6e 6f 64 65 37"
    "00 04 00 04 00 00 00 02 00 00 00 08 00 01 00 01 00 00 01 50"
    "00 05 00 04 00 00 00 0d 00 00 00 08 00 01 00 01 0a 00 00 01"
    "00 06 00 01 00 00 00 0c"
    "00 07 00 03 00 00 00 01 64"
    "00 08 00 01 00 00 00 05"
    "00 09 00 03 00 00 00 01 72"
    "00 0a 00 01 00 00 00 03"
    "00 13 00 01 00 00 00 1e"
    "00 0b 00 01 00 00 00 01"
    "00 0c 00 03 00 00 00 01 78"
    "00 0d 00 01 00 00 00 32"
    "00 0e 00 04 00 00 00 21 00 00 00 08 00 01 00 01 00 00 00 64"
    "00 0f 00 01 00 00 00 09"
    "00 10 00 04 00 00 00 21 00 00 00 08 00 01 00 01 00 00 00 5a"
    "00 11 00 04 00 00 00 21 00 00 00 08 00 01 00 01 00 00 00 6e"
    "00 12 00 04 00 00 00 9b 00 00 00 19 00 01 00 03 00 00 00 11"
    "  30 30 3a 31 31 3a 32 32 3a 33 33 3a 34 34 3a 35 35"
    "00 14 00 01 00 00 00 14";

TEST(ZtWork, DefaultsAndBinaryForm) {
  ZtWork w;
  EXPECT_EQ(w.type(), 14);
  EXPECT_STREQ(w.typeXML(), "work");
  EXPECT_EQ(show(w), kDefault);
  EXPECT_TRUE(w.address().blank());
  EXPECT_TRUE(w.macaddress().blank());
  // The packed form is the word 00 00 00 01 followed by the items, the same leading word the
  // decoder is given in DecodingInPlace.
  const std::string b = bytes((std::string("00 00 00 01") + kDefaultItems).c_str());
  EXPECT_EQ(packed(w), b);
  ZtWork back;
  ASSERT_EQ(unpackExact(back, b), 0);
  EXPECT_EQ(show(back), kDefault);

  ZtWork f = filled();
  EXPECT_EQ(show(f), kFilled);
  const std::string fb = bytes((std::string("00 00 00 01") + kFilledItems).c_str());
  EXPECT_EQ(packed(f), fb);
  ZtWork fback;
  ASSERT_EQ(unpackExact(fback, fb), 0);
  EXPECT_EQ(show(fback), kFilled);
  forEachPrefix<ZtWork>(fb);
}

TEST(ZtWork, DecodingInPlace) {
  // A missing tag leaves its field; items may come in any order; a status
  // item of another record type is not taken.
  ZtWork w = filled();
  // Only three items are given, with retrydelay first. The status item carries the same record
  // type word as TIME0, so status must stay 336.
  ASSERT_EQ(unpackExact(w, bytes("00 00 00 01"
                                 "00 13 00 01 00 00 00 07"   // retrydelay first
                                 "00 04 00 04 00 00 00 21 00 00 00 08 00 01 00 01 00 00 00 10"
                                 "00 06 00 01 00 00 00 63")),
            0);
  // Against kFilled, only pid (now 99) and retrydelay (now 7) differ.
  EXPECT_EQ(show(w),
            "1-10|2|node7|336|167772161|99|d|5|r|3|7|1|x|50|100|9|90|110|00:11:22:33:44:55|20");
}

TEST(ZtWork, XMLForm) {
  ZtWork f = filled();
  const std::string x = xml(f);
  // Elements in table order.
  const char* const kElements[] = {"name", "sub_id", "host", "status", "address", "pid", "data",
                                   "id", "result", "retry", "retrydelay", "count", "dependency",
                                   "percent", "last_update", "seq", "time_start", "time_complete",
                                   "mac_address", "time_cumulative"};
  // Each search starts just past the previous match, so the elements must appear in table order.
  // The leading newline and single tab limit matches to direct children. Element names are taken
  // exactly as listed: sub_id has an underscore but retrydelay has none.
  size_t at = 0;
  for (const char* e : kElements) {
    SCOPED_TRACE(e);
    size_t found = x.find("\n\t<" + std::string(e) + ">", at);
    ASSERT_NE(found, std::string::npos);
    at = found + 1;
  }
  // Status is written as a nested status object, with its code as an integer value.
  EXPECT_NE(x.find("\t<status>\n\t\t<object type = 'status'>\n\t\t\t<value>336</value>\n"),
            std::string::npos);
  ZtWork back;
  ASSERT_EQ(unpackXML(back, x), 0);
  EXPECT_EQ(show(back), kFilled);
  ZtWork kept = filled();
  // A partial XML record sets only seq, and pid keeps its filled value.
  ASSERT_EQ(unpackXML(kept, "<version>1</version><object type = 'work'><seq>4</seq></object>"), 0);
  EXPECT_EQ(kept.seq(), 4);
  EXPECT_EQ(kept.pid(), 12);
}

TEST(ZtWork, AccessorsAndDerivedValues) {
  ZtWork w;
  // workid joins pid and name with a colon, so a default work gives -1: and a nameless one with
  // pid 7 gives 7:.
  EXPECT_EQ(text(w.workid()), "-1:");
  w.pid(7);
  EXPECT_EQ(text(w.workid()), "7:");
  w.pid(12);
  w.name("1-10");
  EXPECT_EQ(text(w.workid()), "12:1-10");

  // Pointer-and-count setters.
  w.host("abcdef", 3);
  EXPECT_EQ(text(w.host()), "abc");
  // A null pointer leaves host as it was, while a count of 0 empties it. The later setters each
  // take just their count of characters, giving data, re, dep and n.
  w.host(nullptr, 3);
  EXPECT_EQ(text(w.host()), "abc");
  w.host("xyz", 0);
  EXPECT_EQ(text(w.host()), "");
  w.data("data!", 4);
  w.result("res", 2);
  w.dependency("dep", 3);
  w.name("n", 1);
  EXPECT_EQ(text(w.data()) + text(w.result()) + text(w.dependency()) + text(w.name()),
            "dataredepn");

  struct Sid {
    int pid, n, expected;
  };
  // The cases expect pid % n with the dividend's sign, so -10 % 3 is -1, and -1 % 4 is -1 as well.
  // A zero divisor, or INT_MIN with -1, also gives -1.
  const Sid kSid[] = {{10, 3, 1}, {-10, 3, -1}, {-1, 4, -1}, {10, 0, -1}, {INT_MIN, -1, -1}};
  for (const auto& c : kSid) {
    SCOPED_TRACE(std::to_string(c.pid) + " % " + std::to_string(c.n));
    w.pid(c.pid);
    EXPECT_EQ(w.sid(c.n), c.expected);
  }

  // Status tests follow the status.
  struct Status {
    int code;
    const char* tests;  // the tests that are true
  };
  // There is no badlogin predicate here, so code 325 lists only active.
  const Status kStatus[] = {
      {0, "done none"},         {16, "complete done"},      {21, "done warning"},
      {32, "done failed"},      {48, "done killed"},        {272, "active blocked"},
      {304, "active assigned suspended"}, {320, "active pending"},
      {323, "active assigned waiting"},   {336, "active assigned running"},
      {325, "active"},
  };
  for (const auto& c : kStatus) {
    SCOPED_TRACE(c.code);
    w.status(ZtStatus(c.code));
    std::string tests;
    const std::pair<const char*, bool> kTests[] = {
        {"active", w.active()},   {"assigned", w.assigned()},   {"blocked", w.blocked()},
        {"complete", w.complete()}, {"done", w.done()},         {"failed", w.failed()},
        {"killed", w.killed()},   {"none", w.none()},           {"pending", w.pending()},
        {"running", w.running()}, {"suspended", w.suspended()}, {"waiting", w.waiting()},
        {"warning", w.warning()},
    };
    for (const auto& t : kTests)
      if (t.second) tests += (tests.empty() ? "" : " ") + std::string(t.first);
    EXPECT_EQ(tests, c.tests);
  }
}

TEST(ZtWork, Copies) {
  ZtWork src = filled();
  ZtWork built(src);
  EXPECT_EQ(show(built), kFilled);
  ZtWork assigned;
  assigned = src;
  EXPECT_EQ(show(assigned), kFilled);
  const ZtWork& self = assigned;
  assigned = self;
  EXPECT_EQ(show(assigned), kFilled);
  ZtWork copied;
  // copy() must fill an existing default work exactly as the copy constructor and assignment do.
  copied.copy(src);
  EXPECT_EQ(show(copied), kFilled);
}

TEST(ZtWorkContainers, ListAssignmentAndForms) {
  auto source = std::make_unique<ZtWorkList>();
  for (int i = 0; i < 3; ++i) {
    ZtWork* w = new ZtWork(filled());
    w->id(i);
    source->push(w);
  }
  source->status().value(336);
  source->tally().add(336, 3);

  ZtWorkList target;
  target.push(std::make_unique<ZtWork>());
  // Assignment drops target's single default item and takes all three, together with status and
  // the tally of 3 running.
  target = *source;
  ASSERT_EQ(target.length(), 3);
  EXPECT_EQ(target.status().integervalue(), 336);
  EXPECT_EQ(target.tally().running(), 3);
  ZtWorkList built(*source);
  EXPECT_EQ(built.length(), 3);
  EXPECT_EQ(built.tally().running(), 3);
  // Destroying the source before target's ids are read checks that assignment and the copy
  // constructor made their own items.
  source.reset();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(target.get(i)->id(), i);

  // Assigning a list to itself keeps it whole.
  const ZtWorkList& self = target;
  target = self;
  ASSERT_EQ(target.length(), 3);
  EXPECT_EQ(target.get(2)->id(), 2);
  EXPECT_EQ(text(target.get(2)->host()), "node7");
  EXPECT_EQ(target.tally().running(), 3);

  // The base list's copy takes the items only.
  ZtWorkList items;
  items.copy(target);
  EXPECT_EQ(items.length(), 3);
  EXPECT_EQ(items.status().integervalue(), 0);
  EXPECT_EQ(items.tally().total(), 0);

  EXPECT_EQ(target.type(), 15);
  EXPECT_STREQ(target.typeXML(), "work_list");
  // Status and tally do not travel.
  ZtWorkList back;
  ASSERT_EQ(unpackExact(back, packed(target)), 0);
  ASSERT_EQ(back.length(), 3);
  // Decoded items must match field for field.
  EXPECT_EQ(show(*back.get(0)), show(*target.get(0)));
  EXPECT_EQ(back.tally().total(), 0);
  EXPECT_EQ(back.status().integervalue(), 0);
  ZtWorkList backXML;
  ASSERT_EQ(unpackXML(backXML, xml(target)), 0);
  ASSERT_EQ(backXML.length(), 3);
  EXPECT_EQ(show(*backXML.get(1)), show(*target.get(1)));

  ZtWorkHash hash;
  EXPECT_EQ(hash.type(), 70);
  EXPECT_STREQ(hash.typeXML(), "work_hash");
  // The key matches filled()'s workid, 12:1-10, and the decoded hash must hold an equal record
  // under it.
  hash.set(new ZtWork(filled()), ZtString("12:1-10"));
  ZtWorkHash hashBack;
  ASSERT_EQ(unpackExact(hashBack, packed(hash)), 0);
  ASSERT_NE(hashBack.get("12:1-10"), nullptr);
  EXPECT_EQ(show(*hashBack.get("12:1-10")), kFilled);
}

}  // namespace

}  // namespace zt_work_test

#undef STATUS0
#undef ADDRESS0
#undef TIME0
#undef MAC0
