/*
 * Tests three identifier records and the containers that hold them: a job id (id, subid), a
 * callback id (id, callid) and a work id (id, name, workid). Tables of cases write each identifier
 * as text and read text back, using show to compare all fields at once. The record tests check
 * each type code, XML name, default and filled binary forms and XML forms, and decode them again.
 * The container tests cover list and hash packing, deep copy against steal, and moves that hand
 * the same element pointers over.
 */
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>

#include "common/job/ZtCallbackId.h"
#include "common/job/ZtJobId.h"
#include "common/job/ZtWorkId.h"
#include "support/PackTestHelpers.h"
#include "support/PackTestRecords.h"

// Apart from the other test files compiled in the same batch.
namespace zt_identifier_test {

using packtest::bytes;
using packtest::forEachPrefix;
using packtest::packed;
using packtest::text;
using packtest::unpackExact;
using packtest::unpackXML;
using packtest::xml;

namespace {

// Joins the fields with commas so that one string comparison checks every field. The work id's
// name goes through text.
std::string show(const ZtJobId& j) { return std::to_string(j.id()) + "," + std::to_string(j.subid()); }
std::string show(const ZtCallbackId& c) {
  return std::to_string(c.id()) + "," + std::to_string(c.callid());
}
std::string show(const ZtWorkId& w) {
  return std::to_string(w.id()) + "," + text(w.name()) + "," + std::to_string(w.workid());
}

TEST(ZtJobId, Constructors) {
  EXPECT_EQ(show(ZtJobId()), "-1,-1");
  EXPECT_EQ(show(ZtJobId(1234)), "1234,-1");
  EXPECT_EQ(show(ZtJobId(1234, 5)), "1234,5");
  EXPECT_EQ(show(ZtJobId(ZtString("1234.5"))), "1234,5");
}

// The id is always written, even when negative. A subid of 0 or more follows a dot, -2 is written
// as "*", and -1 or any other negative (-5) leaves the dot off.
TEST(ZtJobId, TextForm) {
  struct Write {
    int id, subid;
    const char* text;
  };
  const Write kWrite[] = {
      {1234, -1, "1234"}, {1234, 5, "1234.5"}, {1234, -2, "1234.*"}, {-1, -1, "-1"},
      {12, 0, "12.0"},    {12, -5, "12"},      {-7, 3, "-7.3"},
  };
  for (const auto& c : kWrite) {
    SCOPED_TRACE(c.text);
    ZtJobId j(c.id, c.subid);
    EXPECT_EQ(text(j.value()), c.text);
    std::ostringstream os;
    os << j;
    EXPECT_EQ(os.str(), c.text);
  }

  struct Read {
    const char* text;
    const char* fields;  // id,subid
  };
  // The id is the leading integer, or 0 if there is none ("abc"). After the first dot, exactly "*"
  // gives -2, no word gives -1, and a non-number ("x", "**") gives 0. Reading stops at a second
  // dot ("1.2.3" gives 1,2), and spaces around the numbers are skipped.
  const Read kRead[] = {
      {"", "0,-1"},        {"abc", "0,-1"},      {".3", "0,3"},       {"12abc.3", "12,3"},
      {"12.", "12,-1"},    {"12.*", "12,-2"},    {"12.**", "12,0"},   {"12.x", "12,0"},
      {"1.2.3", "1,2"},    {"12.-2", "12,-2"},   {"1234", "1234,-1"}, {" 12 . 4", "12,4"},
      {"-3.7", "-3,7"},
  };
  for (const auto& c : kRead) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(show(ZtJobId(ZtString(c.text))), c.fields);
    // Reading into an identifier that already holds 99,99 replaces both fields, so the result does
    // not depend on earlier values.
    ZtJobId j(99, 99);
    j.value(ZtString(c.text));
    EXPECT_EQ(show(j), c.fields);
  }
  // "12.-2" writes back as 12.*.
  EXPECT_EQ(text(ZtJobId(ZtString("12.-2")).value()), "12.*");

  // Written forms read back whenever subid is -1, -2 or 0 and up.
  for (int subid : {-2, -1, 0, 1, 99}) {
    SCOPED_TRACE(subid);
    ZtJobId j(4321, subid);
    EXPECT_EQ(show(ZtJobId(j.value())), show(j));
  }
}

// sid is the id modulo n, with C++ remainder rounding toward zero: -7 % 5 = -2, and INT_MIN % 3 =
// -2. The n < 1 rule also keeps INT_MIN % -1 from being computed, since that overflows.
TEST(ZtJobId, Sid) {
  struct Case {
    int id, n, expected;
  };
  const Case kCases[] = {
      {17, 5, 2}, {-7, 5, -2}, {10, 1, 0}, {INT_MIN, 3, -2},
      // A divisor below 1 answers -1 rather than dividing by zero.
      {17, 0, -1}, {17, -1, -1}, {INT_MIN, -1, -1}, {INT_MIN, 0, -1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.id) + " % " + std::to_string(c.n));
    EXPECT_EQ(ZtJobId(c.id).sid(c.n), c.expected);
  }
}

// The callback id works like the job id with "^" in place of the dot. A callid of -1 or below,
// other than -2, is not written. On reading, "12^" gives -1, and "12.3" gives id 12 with callid
// -1, because "." is not its separator.
TEST(ZtCallbackId, TextForm) {
  EXPECT_EQ(show(ZtCallbackId()), "-1,-1");
  EXPECT_EQ(show(ZtCallbackId(12)), "12,-1");
  struct Write {
    int id, callid;
    const char* text;
  };
  const Write kWrite[] = {
      {12, 3, "12^3"}, {12, -2, "12^*"}, {12, -1, "12"}, {12, -9, "12"}, {12, 0, "12^0"}, {-1, -1, "-1"},
  };
  for (const auto& c : kWrite) {
    SCOPED_TRACE(c.text);
    ZtCallbackId id(c.id, c.callid);
    EXPECT_EQ(text(id.value()), c.text);
    std::ostringstream os;
    os << id;
    EXPECT_EQ(os.str(), c.text);
  }
  struct Read {
    const char* text;
    const char* fields;
  };
  const Read kRead[] = {
      {"12^3", "12,3"}, {"12^*", "12,-2"}, {"12", "12,-1"},  {"12^", "12,-1"}, {"^4", "0,4"},
      {"", "0,-1"},     {"1^2^3", "1,2"},  {"12^x", "12,0"}, {"12.3", "12,-1"},
  };
  for (const auto& c : kRead) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(show(ZtCallbackId(ZtString(c.text))), c.fields);
    ZtCallbackId id(7, 7);
    id.value(ZtString(c.text));
    EXPECT_EQ(show(id), c.fields);
  }
}

// The text form is "id:name", and workid is neither written nor read. Reading splits at the first
// colon and keeps the rest as the name, colons included ("a:b"). The id stops at the first
// non-digit, so "1-10:frame 3" gives 1.
TEST(ZtWorkId, TextForm) {
  EXPECT_EQ(show(ZtWorkId()), "-1,,-1");
  EXPECT_EQ(show(ZtWorkId(12)), "12,,-1");
  EXPECT_EQ(show(ZtWorkId(12, "frame")), "12,frame,-1");

  ZtWorkId w(12, "frame");
  w.workid(7);
  EXPECT_EQ(text(w.value()), "12:frame");
  std::ostringstream os;
  os << w;
  EXPECT_EQ(os.str(), "12:frame");
  EXPECT_EQ(text(ZtWorkId(12).value()), "12");

  struct Read {
    const char* text;
    const char* fields;
  };
  const Read kRead[] = {
      {"12:a:b", "12,a:b,-1"}, {"12", "12,,-1"}, {":x", "0,x,-1"},
      {"12:", "12,,-1"},       {"", "0,,-1"},    {"1-10:frame 3", "1,frame 3,-1"},
  };
  for (const auto& c : kRead) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(show(ZtWorkId(ZtString(c.text))), c.fields);
  }
  // Reading into an identifier that has a name replaces it; workid stays.
  ZtWorkId named(5, "old");
  named.workid(3);
  // The identifier's own name can be the text it reads: "new" has no number and no colon, so it
  // gives 0 and an empty name. "9:self" gives 9 and "self". workid stays 3 throughout.
  named.value(ZtString("6:new"));
  EXPECT_EQ(show(named), "6,new,3");
  named.value(named.name());
  EXPECT_EQ(show(named), "0,,3");
  named.name("9:self");
  named.value(named.name());
  EXPECT_EQ(show(named), "9,self,3");
}

// Copy construction, assignment and self-assignment through a const reference all keep all three
// work id fields, workid included. copy() and assignment do the same for the other two types.
TEST(ZtIdentifiers, Copies) {
  ZtWorkId w(12, "frame");
  w.workid(4);
  ZtWorkId built(w);
  EXPECT_EQ(show(built), "12,frame,4");
  ZtWorkId assigned;
  assigned = w;
  EXPECT_EQ(show(assigned), "12,frame,4");
  const ZtWorkId& self = assigned;
  assigned = self;
  EXPECT_EQ(show(assigned), "12,frame,4");

  ZtJobId j(3, 4), jc;
  jc.copy(j);
  EXPECT_EQ(show(jc), "3,4");
  ZtCallbackId c(5, 6), cc;
  cc = c;
  EXPECT_EQ(show(cc), "5,6");
}

// Each case gives the record's type code, its XML type name, the items of a default record, the
// items of a filled record and its XML. The test puts the four version bytes in front of both item
// strings.
TEST(ZtIdentifiers, RecordForms) {
  struct Case {
    const char* name;
    ZtPack* filled;
    ZtPack* fresh;
    int type;
    const char* typeXML;
    const char* defaultItems;
    const char* filledItems;
    const char* filledXML;
  };
  ZtJobId job(1234, 5), jobFresh;
  ZtWorkId work(12, "frame"), workFresh;
  work.workid(7);
  ZtCallbackId call(12, -2), callFresh;
  const Case kCases[] = {
      {"job id", &job, &jobFresh, 19, "job_id",
       "00 01 00 01 ff ff ff ff  00 02 00 01 ff ff ff ff",
       "00 01 00 01 00 00 04 d2  00 02 00 01 00 00 00 05",
       "<version>1</version>\n<object type = 'job_id'>\n\t<id>1234</id>\n\t<sub_id>5</sub_id>\n"
       "</object>"},
      {"work id", &work, &workFresh, 59, "work_id",
       "00 01 00 01 ff ff ff ff  00 02 00 03 00 00 00 00  00 03 00 01 ff ff ff ff",
       "00 01 00 01 00 00 00 0c  00 02 00 03 00 00 00 05 66 72 61 6d 65"
       "00 03 00 01 00 00 00 07",
       "<version>1</version>\n<object type = 'work_id'>\n\t<id>12</id>\n\t<name>frame</name>\n"
       "\t<work_id>7</work_id>\n</object>"},
      {"callback id", &call, &callFresh, 197, "callback_id",
       "00 01 00 01 ff ff ff ff  00 02 00 01 ff ff ff ff",
       "00 01 00 01 00 00 00 0c  00 02 00 01 ff ff ff fe",
       "<version>1</version>\n<object type = 'callback_id'>\n\t<id>12</id>\n"
       "\t<callid>-2</callid>\n</object>"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.filled->type(), c.type);
    EXPECT_STREQ(c.filled->typeXML(), c.typeXML);
    EXPECT_EQ(packed(*c.fresh), bytes((std::string("00 00 00 01") + c.defaultItems).c_str()));
    const std::string b = bytes((std::string("00 00 00 01") + c.filledItems).c_str());
    EXPECT_EQ(packed(*c.filled), b);
    EXPECT_EQ(xml(*c.filled), c.filledXML);
    // Both forms decode into a fresh record that writes the same bytes.
    ASSERT_EQ(unpackExact(*c.fresh, b), 0);
    EXPECT_EQ(packed(*c.fresh), b);
  }
  // The XML form of each filled record decodes back to the same fields.
  ZtWorkId viaXML;
  ASSERT_EQ(unpackXML(viaXML, xml(work)), 0);
  EXPECT_EQ(show(viaXML), "12,frame,7");
  ZtJobId jobXML;
  ASSERT_EQ(unpackXML(jobXML, xml(job)), 0);
  EXPECT_EQ(show(jobXML), "1234,5");
  ZtCallbackId callXML;
  ASSERT_EQ(unpackXML(callXML, xml(call)), 0);
  EXPECT_EQ(show(callXML), "12,-2");

  // An empty name item leaves the name; a missing item leaves its field.
  ZtWorkId kept(1, "keep");
  kept.workid(2);
  ASSERT_EQ(unpackExact(kept, bytes("00 00 00 01  00 02 00 03 00 00 00 00  00 01 00 01 00 00 00 09")), 0);
  EXPECT_EQ(show(kept), "9,keep,2");

  // Each record type's packed bytes go through forEachPrefix, as in the event tests.
  forEachPrefix<ZtWorkId>(packed(work));
  forEachPrefix<ZtJobId>(packed(job));
  forEachPrefix<ZtCallbackId>(packed(call));
}

// Each container has its own type code and XML name. A job id list packs a count and then each
// element as a nested item. The hash also writes each key's text before its element.
TEST(ZtIdentifierContainers, TypesAndForms) {
  ZtJobIdList jobs;
  ZtWorkIdList works;
  ZtCallbackIdList calls;
  ZtJobIdHash hash;
  EXPECT_EQ(jobs.type(), 18);
  EXPECT_STREQ(jobs.typeXML(), "job_id_list");
  EXPECT_EQ(works.type(), 60);
  EXPECT_STREQ(works.typeXML(), "work_id_list");
  EXPECT_EQ(calls.type(), 198);
  EXPECT_STREQ(calls.typeXML(), "callback_id_list");
  EXPECT_EQ(hash.type(), 174);
  EXPECT_STREQ(hash.typeXML(), "job_id_hash");

  jobs.push(std::make_unique<ZtJobId>(7, 1));
  jobs.push(std::make_unique<ZtJobId>(8));
  const std::string b = bytes(
      "00 00 00 01  00 01 00 01 00 00 00 02"
      "00 0a 00 04 00 00 00 13 00 00 00 10  00 01 00 01 00 00 00 07  00 02 00 01 00 00 00 01"
      "00 0a 00 04 00 00 00 13 00 00 00 10  00 01 00 01 00 00 00 08  00 02 00 01 ff ff ff ff");
  EXPECT_EQ(packed(jobs), b);
  ZtJobIdList back;
  ASSERT_EQ(unpackExact(back, b), 0);
  ASSERT_EQ(back.length(), 2);
  EXPECT_EQ(text(back.get(0)->value()), "7.1");
  EXPECT_EQ(text(back.get(1)->value()), "8");
  forEachPrefix<ZtJobIdList>(b);

  // The key "a" finds the same "3.*" after both the binary and the XML round trip.
  hash.set(new ZtJobId(3, -2), ZtString("a"));
  const std::string hb = bytes(
      "00 00 00 01  00 01 00 01 00 00 00 01  00 0a 00 03 00 00 00 01 61"
      "00 1e 00 04 00 00 00 13 00 00 00 10  00 01 00 01 00 00 00 03  00 02 00 01 ff ff ff fe");
  EXPECT_EQ(packed(hash), hb);
  ZtJobIdHash hashBack;
  ASSERT_EQ(unpackExact(hashBack, hb), 0);
  ASSERT_NE(hashBack.get("a"), nullptr);
  EXPECT_EQ(text(hashBack.get("a")->value()), "3.*");
  ZtJobIdHash hashXML;
  ASSERT_EQ(unpackXML(hashXML, xml(hash)), 0);
  ASSERT_NE(hashXML.get("a"), nullptr);
  EXPECT_EQ(text(hashXML.get("a")->value()), "3.*");

  works.push(std::make_unique<ZtWorkId>(1, "a"));
  works.push(std::make_unique<ZtWorkId>(2, "b"));
  ZtWorkIdList worksXML;
  ASSERT_EQ(unpackXML(worksXML, xml(works)), 0);
  ASSERT_EQ(worksXML.length(), 2);
  EXPECT_EQ(text(worksXML.get(1)->value()), "2:b");

  // copy makes new equal elements; steal hands them over.
  ZtWorkIdList copied;
  copied.copy(works);
  ASSERT_EQ(copied.length(), 2);
  // copy builds new elements (the pointers differ) with equal text. steal moves the same pointers
  // over and leaves the source empty.
  EXPECT_NE(copied.get(0), works.get(0));
  EXPECT_EQ(text(copied.get(0)->value()), "1:a");
  ZtWorkId* first = works.get(0);
  ZtWorkIdList stolen;
  stolen.steal(works);
  EXPECT_EQ(works.length(), 0);
  EXPECT_EQ(stolen.get(0), first);

  calls.push(std::make_unique<ZtCallbackId>(4, 2));
  // The copy-constructed list holds its own elements, so clearing the source leaves it with "4^2".
  ZtCallbackIdList callsCopy(calls);
  calls.clear();
  ASSERT_EQ(callsCopy.length(), 1);
  EXPECT_EQ(text(callsCopy.get(0)->value()), "4^2");
  // Copying a list from itself keeps it.
  const ZtCallbackIdList& self = callsCopy;
  callsCopy = self;
  EXPECT_EQ(callsCopy.length(), 1);
}

// Lists made by ZT_RECORD_LIST move: the elements go over as they are,
// nothing is copied, the source ends empty and the record form stays.
static_assert(std::is_nothrow_move_constructible<ZtJobIdList>::value &&
                  std::is_nothrow_move_assignable<ZtJobIdList>::value &&
                  std::is_copy_constructible<ZtJobIdList>::value,
              "record lists move and copy");

// Move construction and move assignment both keep the source's element pointers and bytes and
// leave the source empty. The target's own element 9 is gone after assignment, since it ends with
// exactly the two moved elements.
TEST(ZtIdentifierContainers, MovesHandTheElementsOver) {
  ZtJobIdList jobs;
  jobs.push(std::make_unique<ZtJobId>(7, 1));
  jobs.push(std::make_unique<ZtJobId>(8));
  const ZtJobId* first = jobs.get(0);
  const std::string b = packed(jobs);

  ZtJobIdList moved(std::move(jobs));
  EXPECT_EQ(jobs.length(), 0);  // NOLINT(bugprone-use-after-move): a move empties it
  ASSERT_EQ(moved.length(), 2);
  EXPECT_EQ(moved.get(0), first);
  EXPECT_EQ(packed(moved), b);

  ZtJobIdList target;
  target.push(std::make_unique<ZtJobId>(9));
  target = std::move(moved);
  EXPECT_EQ(moved.length(), 0);  // NOLINT(bugprone-use-after-move)
  ASSERT_EQ(target.length(), 2);
  EXPECT_EQ(target.get(0), first);
  EXPECT_EQ(packed(target), b);
}

}  // namespace

}  // namespace zt_identifier_test
