/*
 * Checks three record types: job status codes with their names, predicates and group words; host
 * state codes with a separate set of names; and a tally of eleven counters keyed by status code.
 * Each type is read from and written to text, copied, packed in binary and XML, and read back from
 * every truncated prefix. For the tally, the group sums done(), active(), assigned() and total(),
 * wrapping addition, and the space-separated text form are also pinned down.
 */
#include <gtest/gtest.h>

#include <climits>
#include <sstream>
#include <string>

#include "common/job/ZtState.h"
#include "common/job/ZtStatus.h"
#include "common/job/ZtStatusTally.h"
#include "support/PackTestHelpers.h"
#include "support/PackTestRecords.h"

// Apart from the other test files compiled in the same batch.
namespace zt_status_test {

using packtest::bytes;
using packtest::forEachPrefix;
using packtest::packed;
using packtest::text;
using packtest::unpackExact;
using packtest::unpackXML;
using packtest::xml;

namespace {

// For each code, the test checks the name and the active(), done() and assigned() predicates, then
// collects the names of the true tests among none() through running(). Active codes are those with
// the 0x100 bit, so -1 and 0x1FF count as active while INT_MIN does not. done() is always the
// opposite of active(). assigned() holds only for dying, exiting, suspended, waiting and running.
TEST(ZtStatus, NamesAndTests) {
  // code, name, active, assigned, and the one test among none() .. running()
  // that is true (empty for codes without a name).
  struct Case {
    int code;
    const char* name;
    bool active;
    bool assigned;
  };
  const Case kCases[] = {
      {0, "none", false, false},         {5, "saved", false, false},
      {16, "complete", false, false},    {21, "warning", false, false},
      {32, "failed", false, false},      {48, "killed", false, false},
      {261, "dying", true, true},        {262, "exiting", true, true},
      {265, "registering", true, false}, {272, "blocked", true, false},
      {293, "paused", true, false},      {304, "suspended", true, true},
      {320, "pending", true, false},     {323, "waiting", true, true},
      {325, "badlogin", true, false},    {336, "running", true, true},
      // Without a name: "none", and activity is still the bit.
      {7, "none", false, false},         {0x1FF, "none", true, false},
      {-1, "none", true, false},         {INT_MIN, "none", false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.code);
    ZtStatus s(c.code);
    EXPECT_EQ(s.integervalue(), c.code);
    EXPECT_EQ(text(s.value()), c.name);
    EXPECT_EQ(s.active(), c.active);
    EXPECT_EQ(s.done(), !c.active);
    EXPECT_EQ(s.assigned(), c.assigned);
    std::string tests;
    const std::pair<const char*, bool> kTests[] = {
        {"none", s.none()},           {"saved", s.saved()},         {"complete", s.complete()},
        {"warning", s.warning()},     {"failed", s.failed()},       {"killed", s.killed()},
        {"dying", s.dying()},         {"exiting", s.exiting()},     {"registering", s.registering()},
        {"blocked", s.blocked()},     {"paused", s.paused()},       {"suspended", s.suspended()},
        {"pending", s.pending()},     {"waiting", s.waiting()},     {"badlogin", s.badlogin()},
        {"running", s.running()},
    };
    for (const auto& t : kTests)
      if (t.second) tests += t.first;
    // For a nonzero code without a name, value() writes "none" but none() is false, so no test is
    // true. For code 0 and each named code, exactly the test of that name is true.
    EXPECT_EQ(tests, s.value() == ZtString("none") && c.code != 0 ? "" : c.name);
    // A named code reads back from its name.
    if (c.code == 0 || std::string(c.name) != "none") {
      EXPECT_EQ(ZtStatus(ZtString(c.name)).integervalue(), c.code);
    }
    std::ostringstream os;
    os << s;
    EXPECT_EQ(os.str(), c.name);
  }
}

// Names are matched exactly, with no trimming or case folding. The group words "done", "active"
// and "assigned" are not codes. Reading through the constructor, value(), assignment and copy()
// all give the same code, and an unknown name replaces the prior 16 with 0.
TEST(ZtStatus, NamesAreReadExactly) {
  struct Case {
    const char* name;
    int code;
  };
  const Case kCases[] = {
      {"running", 336}, {"Running", 0}, {" running", 0}, {"running ", 0}, {"", 0},
      {"done", 0},      {"active", 0},  {"assigned", 0}, {"panic", 0},    {"badlogin", 325},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ZtStatus(ZtString(c.name)).integervalue(), c.code);
    ZtStatus s(16);
    s.value(ZtString(c.name));
    EXPECT_EQ(s.integervalue(), c.code);
    ZtStatus a(16);
    a = ZtString(c.name);
    EXPECT_EQ(a.integervalue(), c.code);
    ZtStatus b(16);
    b.copy(ZtString(c.name));
    EXPECT_EQ(b.integervalue(), c.code);
  }
}

// equals() accepts a status name or one of the group words "active", "assigned" and "done", judged
// by the predicates above. "none" matches every unnamed code, and matching is case-sensitive.
TEST(ZtStatus, Equals) {
  struct Case {
    int code;
    const char* word;
    bool expected;
  };
  const Case kCases[] = {
      {336, "active", true},    {336, "assigned", true}, {336, "done", false},
      {336, "running", true},   {336, "complete", false}, {16, "done", true},
      {16, "active", false},    {16, "complete", true},  {16, "assigned", false},
      {325, "assigned", false}, {325, "active", true},   {0, "none", true},
      {7, "none", true},        {-1, "none", true},      {336, "none", false},
      {336, "Running", false},  {336, "", false},        {5, "done", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.code) + " " + c.word);
    ZtString word(c.word);
    EXPECT_EQ(ZtStatus(c.code).equals(word), c.expected);
  }
}

TEST(ZtStatus, CopiesTakeTheCode) {
  ZtStatus a(304);
  ZtStatus b(a);
  EXPECT_EQ(b.integervalue(), 304);
  ZtStatus c;
  c = a;
  EXPECT_EQ(c.integervalue(), 304);
  ZtStatus d;
  d.copy(a);
  EXPECT_EQ(d.integervalue(), 304);
  const ZtStatus& self = d;
  // Self-assignment through a const reference keeps the code.
  d = self;
  EXPECT_EQ(d.integervalue(), 304);
}

// The status record has type 2 and XML name "status", carrying the code in a single item or
// element.
TEST(ZtStatus, RecordForms) {
  ZtStatus s(336);
  EXPECT_EQ(s.type(), 2);
  EXPECT_STREQ(s.typeXML(), "status");
  const std::string b = bytes("00 00 00 01  00 01 00 01 00 00 01 50");
  EXPECT_EQ(packed(s), b);
  ZtStatus fresh;
  EXPECT_EQ(packed(fresh), bytes("00 00 00 01  00 01 00 01 00 00 00 00"));
  const char kXML[] =
      "<version>1</version>\n"
      "<object type = 'status'>\n"
      "\t<value>336</value>\n"
      "</object>";
  EXPECT_EQ(xml(s), kXML);

  ZtStatus viaBinary, viaXML;
  ASSERT_EQ(unpackExact(viaBinary, b), 0);
  ASSERT_EQ(unpackXML(viaXML, kXML), 0);
  EXPECT_EQ(viaBinary.integervalue(), 336);
  EXPECT_EQ(viaXML.integervalue(), 336);

  // A missing item or element keeps the code.
  ZtStatus kept(48);
  // The item here has a different tag, so the code 48 set earlier is kept. The XML object with no
  // value element keeps it too.
  ASSERT_EQ(unpackExact(kept, bytes("00 00 00 01 00 02 00 01 00 00 00 05")), 0);
  EXPECT_EQ(kept.integervalue(), 48);
  ASSERT_EQ(unpackXML(kept, "<version>1</version><object type = 'status'></object>"), 0);
  EXPECT_EQ(kept.integervalue(), 48);

  // Every truncated prefix reads back as code 0.
  forEachPrefix<ZtStatus>(b, [](ZtStatus& cut, size_t) { EXPECT_EQ(cut.integervalue(), 0); });
}

// Only codes 0, 1, 2, 3 and 257 have state names. Every other code, including the status code 336,
// writes "none", and each predicate is true for its own code only.
TEST(ZtState, NamesAndTests) {
  struct Case {
    int code;
    const char* name;
    bool active, registering, down;
  };
  const Case kCases[] = {
      {0, "none", false, false, false},   {1, "active", true, false, false},
      {2, "panic", false, false, false},  {3, "registering", false, true, false},
      {257, "down", false, false, true},  {4, "none", false, false, false},
      {336, "none", false, false, false}, {-1, "none", false, false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.code);
    ZtState s(c.code);
    EXPECT_EQ(text(s.value()), c.name);
    EXPECT_EQ(s.active(), c.active);
    EXPECT_EQ(s.registering(), c.registering);
    EXPECT_EQ(s.down(), c.down);
    std::ostringstream os;
    os << s;
    EXPECT_EQ(os.str(), c.name);
  }
  struct Read {
    const char* name;
    int code;
  };
  // State names are read exactly, and names from the status set such as "running" give 0.
  const Read kRead[] = {{"down", 257}, {"none", 0},    {"panic", 2}, {"active", 1},
                        {"registering", 3}, {"running", 0}, {"Down", 0}, {"", 0}};
  for (const auto& r : kRead) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(ZtState(ZtString(r.name)).integervalue(), r.code);
    ZtState s(1);
    s = ZtString(r.name);
    EXPECT_EQ(s.integervalue(), r.code);
  }
  // The vocabularies are separate.
  EXPECT_EQ(ZtStatus(ZtString("panic")).integervalue(), 0);
}

// The state record has type 8 and XML name "state". Like the status record, it carries one item,
// here 257.
TEST(ZtState, RecordForms) {
  ZtState s(257);
  EXPECT_EQ(s.type(), 8);
  EXPECT_STREQ(s.typeXML(), "state");
  const std::string b = bytes("00 00 00 01  00 01 00 01 00 00 01 01");
  EXPECT_EQ(packed(s), b);
  const char kXML[] =
      "<version>1</version>\n"
      "<object type = 'state'>\n"
      "\t<value>257</value>\n"
      "</object>";
  EXPECT_EQ(xml(s), kXML);
  ZtState viaBinary, viaXML;
  ASSERT_EQ(unpackExact(viaBinary, b), 0);
  ASSERT_EQ(unpackXML(viaXML, kXML), 0);
  EXPECT_TRUE(viaBinary.down());
  EXPECT_TRUE(viaXML.down());
  ZtState copied(viaBinary);
  EXPECT_TRUE(copied.down());
  forEachPrefix<ZtState>(b);
}

// The counters in wire order, as convert() writes them.
std::string counters(const ZtStatusTally& t) { return text(t.convert()); }

// The wire order is running, blocked, complete, pending, suspended, failed, killed, waiting,
// unknown, warning, badlogin. Codes without a counter of their own, such as 0, saved, dying,
// exiting, registering, paused and 9999, add to the ninth counter, unknown. get() reads back the
// counter that add() used for the same code.
TEST(ZtStatusTally, CountsByStatus) {
  // Each status code goes to one counter; the rest to unknown.
  struct Case {
    int code;
    const char* counters;
  };
  const Case kCases[] = {
      {336, "1 0 0 0 0 0 0 0 0 0 0"}, {272, "0 1 0 0 0 0 0 0 0 0 0"},
      {16, "0 0 1 0 0 0 0 0 0 0 0"},  {320, "0 0 0 1 0 0 0 0 0 0 0"},
      {304, "0 0 0 0 1 0 0 0 0 0 0"}, {32, "0 0 0 0 0 1 0 0 0 0 0"},
      {48, "0 0 0 0 0 0 1 0 0 0 0"},  {323, "0 0 0 0 0 0 0 1 0 0 0"},
      {21, "0 0 0 0 0 0 0 0 0 1 0"},  {325, "0 0 0 0 0 0 0 0 0 0 1"},
      {0, "0 0 0 0 0 0 0 0 1 0 0"},   {5, "0 0 0 0 0 0 0 0 1 0 0"},
      {261, "0 0 0 0 0 0 0 0 1 0 0"}, {262, "0 0 0 0 0 0 0 0 1 0 0"},
      {265, "0 0 0 0 0 0 0 0 1 0 0"}, {293, "0 0 0 0 0 0 0 0 1 0 0"},
      {9999, "0 0 0 0 0 0 0 0 1 0 0"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.code);
    ZtStatusTally t;
    t.add(c.code, 1);
    EXPECT_EQ(counters(t), c.counters);
    EXPECT_EQ(t.get(c.code), 1);
    EXPECT_EQ(t.total(), 1);
  }
}

// Only unknown is charged here, and it belongs to neither the active nor the assigned sum.
TEST(ZtStatusTally, Sums) {
  ZtStatusTally t;
  t.add(261, 1);
  t.add(5, 2);
  EXPECT_EQ(t.unknown(), 3);
  EXPECT_EQ(t.active(), 0);
  EXPECT_EQ(t.assigned(), 0);
  EXPECT_EQ(t.total(), 3);

  ZtStatusTally u;
  u.add(16, 1);
  u.add(21, 1);
  u.add(336, 2);
  // done() is complete plus warning, 1 + 1 = 2. Running 2 counts in both active() and assigned().
  EXPECT_EQ(u.done(), 2);
  EXPECT_EQ(u.active(), 2);
  EXPECT_EQ(u.assigned(), 2);
  EXPECT_EQ(u.total(), 4);
  EXPECT_EQ(counters(u), "2 0 1 0 0 0 0 0 0 1 0");

  // Every counter by its own setter, then the groups.
  ZtStatusTally all;
  all.complete(1);
  all.failed(2);
  all.killed(4);
  all.warning(8);
  all.blocked(16);
  all.waiting(32);
  all.suspended(64);
  all.pending(128);
  all.running(256);
  all.unknown(512);
  all.badlogin(1024);
  // With powers of two per counter, the sums show their members. done() = complete + failed +
  // killed + warning = 1+2+4+8 = 15. active() = blocked + waiting + suspended + pending + running
  // = 16+32+64+128+256 = 496. assigned() = waiting + suspended + running = 32+64+256 = 352.
  // total() adds all eleven counters, 2047.
  EXPECT_EQ(all.done(), 15);
  EXPECT_EQ(all.active(), 496);
  EXPECT_EQ(all.assigned(), 352);
  EXPECT_EQ(all.total(), 2047);
  EXPECT_EQ(counters(all), "256 16 1 128 64 2 4 32 512 8 1024");

  all.add(u);
  EXPECT_EQ(counters(all), "258 16 2 128 64 2 4 32 512 9 1024");
  // Adding a tally to itself doubles every counter.
  all.add(all);
  EXPECT_EQ(counters(all), "516 32 4 256 128 4 8 64 1024 18 2048");
  // A negative amount subtracts: running 516 - 516 = 0.
  all.add(336, -516);
  EXPECT_EQ(all.running(), 0);

  // Sums wrap around instead of overflowing.
  ZtStatusTally big;
  // Unlike resource charges, these sums wrap: INT_MAX + 1 becomes INT_MIN, and active() = INT_MIN
  // + INT_MIN wraps to 0.
  big.running(INT_MAX);
  big.add(336, 1);
  EXPECT_EQ(big.running(), INT_MIN);
  big.blocked(INT_MIN);
  EXPECT_EQ(big.active(), 0);

  all.clear();
  EXPECT_EQ(counters(all), "0 0 0 0 0 0 0 0 0 0 0");
}

// revert() fills the counters in wire order from decimal runs separated by spaces. It stops at the
// first comma, sign, tab or other character, ignores runs past the eleventh, and sets every
// counter it did not read to 0, which clears the unknown value of 5 set before. Leading zeros are
// allowed. A leading space leaves the first counter 0 and shifts the rest.
TEST(ZtStatusTally, TextForm) {
  struct Case {
    const char* text;
    const char* counters;
  };
  const Case kCases[] = {
      {"", "0 0 0 0 0 0 0 0 0 0 0"},
      {"1 2 3", "1 2 3 0 0 0 0 0 0 0 0"},
      {"1  2", "1 2 0 0 0 0 0 0 0 0 0"},
      {" 1 2", "0 1 2 0 0 0 0 0 0 0 0"},
      {"1,2", "1 0 0 0 0 0 0 0 0 0 0"},
      {"1 -2 3", "1 0 0 0 0 0 0 0 0 0 0"},
      {"1\t2", "1 0 0 0 0 0 0 0 0 0 0"},
      {"1 2 3 4 5 6 7 8 9 10 11 12 13", "1 2 3 4 5 6 7 8 9 10 11"},
      {"007 x", "7 0 0 0 0 0 0 0 0 0 0"},
      // A run of digits beyond the range of an int saturates.
      {"99999999999 1", "2147483647 1 0 0 0 0 0 0 0 0 0"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    ZtStatusTally t;
    t.unknown(5);
    t.revert(c.text);
    EXPECT_EQ(counters(t), c.counters);
  }

  // A negative counter is written with its sign but does not read back.
  ZtStatusTally neg;
  neg.blocked(-2);
  neg.complete(3);
  // Negative counters are written with '-'. Reading stops at that sign, so every counter of the
  // read-back tally is 0.
  EXPECT_EQ(counters(neg), "0 -2 3 0 0 0 0 0 0 0 0");
  ZtStatusTally back;
  back.revert(neg.convert());
  EXPECT_EQ(counters(back), "0 0 0 0 0 0 0 0 0 0 0");
}

// running 1, blocked 2, ... badlogin 11, in wire order.
ZtStatusTally numbered() {
  ZtStatusTally t;
  t.revert("1 2 3 4 5 6 7 8 9 10 11");
  return t;
}

// The eleven items of the numbered() tally, one per counter. Prefixed with the four leading bytes,
// they must equal packed(numbered()).
const char kTallyItems[] =
    "00 00 00 01 00 00 00 01  00 01 00 01 00 00 00 02  00 02 00 01 00 00 00 03"
    "00 03 00 01 00 00 00 04  00 04 00 01 00 00 00 05  00 05 00 01 00 00 00 06"
    "00 06 00 01 00 00 00 07  00 07 00 01 00 00 00 08  00 08 00 01 00 00 00 09"
    "00 09 00 01 00 00 00 0a  00 0a 00 01 00 00 00 0b";

const char kTallyXML[] =
    "<version>1</version>\n"
    "<object type = 'status_tally'>\n"
    "\t<running>1</running>\n"
    "\t<blocked>2</blocked>\n"
    "\t<complete>3</complete>\n"
    "\t<pending>4</pending>\n"
    "\t<suspended>5</suspended>\n"
    "\t<failed>6</failed>\n"
    "\t<killed>7</killed>\n"
    "\t<waiting>8</waiting>\n"
    "\t<unknown>9</unknown>\n"
    "\t<warning>10</warning>\n"
    "\t<badlogin>11</badlogin>\n"
    "</object>";

TEST(ZtStatusTally, RecordForms) {
  ZtStatusTally t = numbered();
  EXPECT_EQ(t.type(), 32);
  EXPECT_STREQ(t.typeXML(), "status_tally");
  EXPECT_EQ(t.running(), 1);
  EXPECT_EQ(t.badlogin(), 11);
  const std::string b = bytes((std::string("00 00 00 01") + kTallyItems).c_str());
  EXPECT_EQ(packed(t), b);
  EXPECT_EQ(xml(t), kTallyXML);

  ZtStatusTally fresh;
  // Every counter is packed even when zero: 4 leading bytes plus 8 bytes for each of the 11
  // counters.
  EXPECT_EQ(packed(fresh).size(), 4u + 11u * 8u);

  ZtStatusTally viaBinary, viaXML;
  ASSERT_EQ(unpackExact(viaBinary, b), 0);
  ASSERT_EQ(unpackXML(viaXML, kTallyXML), 0);
  EXPECT_EQ(counters(viaBinary), "1 2 3 4 5 6 7 8 9 10 11");
  EXPECT_EQ(counters(viaXML), "1 2 3 4 5 6 7 8 9 10 11");

  // Items in another order, some missing: tag 0 is read like any other,
  // the missing counters keep their values.
  ZtStatusTally kept;
  kept.revert("50 50 50 50 50 50 50 50 50 50 50");
  ASSERT_EQ(unpackExact(kept, bytes("00 00 00 01  00 0a 00 01 00 00 00 0b"
                                    "00 00 00 01 00 00 00 01")),
            0);
  // The two items set running to 1 and badlogin to 11, and the other nine counters keep the 50 set
  // before unpacking.
  EXPECT_EQ(counters(kept), "1 50 50 50 50 50 50 50 50 50 11");
  ASSERT_EQ(unpackXML(kept, "<version>1</version><object type = 'status_tally'>"
                            "<blocked>7</blocked></object>"),
            0);
  // Only the blocked element is present, so only blocked changes, to 7.
  EXPECT_EQ(counters(kept), "1 7 50 50 50 50 50 50 50 50 11");

  // Every prefix: the counters whose items are whole, in wire order.
  forEachPrefix<ZtStatusTally>(b, [](ZtStatusTally& cut, size_t n) {
    // A prefix of n bytes holds (n - 4) / 8 whole items. For n = 20 that is 2, so the expected
    // counters are "1 2" followed by nine zeros.
    int whole = n < 4 ? 0 : static_cast<int>((n - 4) / 8);
    ZtStatusTally expected;
    std::string numbers;
    for (int i = 0; i < 11; ++i) numbers += std::to_string(i < whole ? i + 1 : 0) + " ";
    expected.revert(numbers.c_str());
    EXPECT_EQ(counters(cut), counters(expected));
  });
}

TEST(ZtStatusTally, CopiesTakeEveryCounter) {
  ZtStatusTally src = numbered();
  ZtStatusTally built(src);
  EXPECT_EQ(counters(built), counters(src));
  ZtStatusTally assigned;
  assigned = src;
  EXPECT_EQ(counters(assigned), counters(src));
  ZtStatusTally copied;
  copied.copy(src);
  EXPECT_EQ(counters(copied), counters(src));
  const ZtStatusTally& self = copied;
  // Self-assignment through a const reference keeps every counter.
  copied = self;
  EXPECT_EQ(counters(copied), counters(src));
}

}  // namespace

}  // namespace zt_status_test
