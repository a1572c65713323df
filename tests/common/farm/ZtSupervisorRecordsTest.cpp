// Supervisor, subscription, domain and fault records and their lists:
// their binary form against bytes written out by hand, their XML element
// names, decoding in place and copying.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/farm/ZtDomain.h"
#include "common/farm/ZtFault.h"
#include "common/farm/ZtSubscription.h"
#include "common/farm/ZtSupe.h"
#include "support/PackTestHelpers.h"
#include "support/PackTestRecords.h"

// Apart from the other test files compiled in the same batch.
namespace zt_supervisor_records_test {

using packtest::bytes;
using packtest::expectElementsInOrder;
using packtest::forEachPrefix;
using packtest::packed;
using packtest::packedOf;
using packtest::text;
using packtest::unpackExact;
using packtest::unpackXML;
using packtest::xml;

namespace {


// --- supervisor --------------------------------------------------------------

std::string show(const ZtSupe& s) {
  // Joins all nine supervisor fields with '|': the state as its integer value, the address as its
  // text form and lastsync as its raw value.
  return text(s.name()) + "|" + text(s.domain()) + "|" + text(s.region()) + "|" +
         std::to_string(s.state().integervalue()) + "|" + text(s.address().stringvalue()) + "|" + std::to_string(s.flags()) + "|" +
         std::to_string(s.id()) + "|" + std::to_string(s.total()) + "|" +
         std::to_string(s.lastsync().value());
}

const char kSupeDefault[] = "|||0|0.0.0.0|0|-1|0|0";

// A blank address, a zero state and a zero time as nested records, shared by the default tables
// and the decoding tests.
#define ADDRESS0 "00 00 00 0d 00 00 00 08 00 01 00 01 00 00 00 00"
#define STATE0 "00 00 00 08 00 00 00 08 00 01 00 01 00 00 00 00"
#define TIME0 "00 00 00 21 00 00 00 08 00 01 00 01 00 00 00 00"

// domain and region come last, after total, so the packed order differs from the order show()
// uses.
const char kSupeDefaultItems[] =
    "00 01 00 03 00 00 00 00"  // name
    "00 02 00 04 " ADDRESS0    // address
    "00 03 00 04 " STATE0      // state
    "00 04 00 01 00 00 00 00"  // flags
    "00 05 00 01 ff ff ff ff"  // id
    "00 06 00 04 " TIME0       // lastsync
    "00 07 00 01 00 00 00 00"  // total
    "00 08 00 03 00 00 00 00"  // domain
    "00 09 00 03 00 00 00 00"; // region

// Every field differs from its default, so a field that was dropped or swapped shows up in both
// show() and the bytes.
ZtSupe filledSupe() {
  ZtSupe s;
  s.name(ZtString("sup1"));
  s.domain(ZtString("east"));
  s.region(ZtString("eu"));
  s.state(ZtState(1));
  s.address(ZtAddress(ZtString("10.0.0.1")));
  s.flags(5);
  s.id(3);
  s.total(7);
  s.lastsync(ZtTime(100));
  return s;
}

const char kSupeFilled[] = "sup1|east|eu|1|10.0.0.1|5|3|7|100";

const char kSupeFilledItems[] =
    "00 01 00 03 00 00 00 04 73 75 70 31"
    "00 02 00 04 00 00 00 0d 00 00 00 08 00 01 00 01 0a 00 00 01"
    "00 03 00 04 00 00 00 08 00 00 00 08 00 01 00 01 00 00 00 01"
    "00 04 00 01 00 00 00 05"
    "00 05 00 01 00 00 00 03"
    "00 06 00 04 00 00 00 21 00 00 00 08 00 01 00 01 00 00 00 64"
    "00 07 00 01 00 00 00 07"
    "00 08 00 03 00 00 00 04 65 61 73 74"
    "00 09 00 03 00 00 00 02 65 75";

TEST(ZtSupe, DefaultsAndBinaryForm) {
  ZtSupe s;
  EXPECT_EQ(s.type(), 172);
  EXPECT_STREQ(s.typeXML(), "supe");
  EXPECT_EQ(show(s), kSupeDefault);
  EXPECT_TRUE(s.address().blank());
  // Both the default and the filled supervisor must pack to exactly the bytes written out by hand.
  EXPECT_EQ(packed(s), packedOf(kSupeDefaultItems));

  ZtSupe f = filledSupe();
  EXPECT_EQ(show(f), kSupeFilled);
  const std::string fb = packedOf(kSupeFilledItems);
  EXPECT_EQ(packed(f), fb);
  ZtSupe back;
  ASSERT_EQ(unpackExact(back, fb), 0);
  EXPECT_EQ(show(back), kSupeFilled);
  // Every shorter cut of the filled buffer goes through the shared truncation checks.
  forEachPrefix<ZtSupe>(fb);
}

TEST(ZtSupe, MissingItemsKeepTheirValues) {
  // Without tag 5 the id stays -1, without tag 3 the state stays none.
  ZtSupe s;
  // Only the name and total items are present; every other field keeps the value it had before
  // decoding.
  ASSERT_EQ(unpackExact(s, packedOf("00 01 00 03 00 00 00 01 61"
                                    "00 07 00 01 00 00 00 02")),
            0);
  EXPECT_EQ(show(s), "a|||0|0.0.0.0|0|-1|2|0");
  // A state item of another type is not the state.
  ZtSupe t = filledSupe();
  // Tag 3 holding a time record is not taken as the state, which stays 1; only the id item changes
  // a field, to 9.
  ASSERT_EQ(unpackExact(t, packedOf("00 03 00 04 " TIME0 "00 05 00 01 00 00 00 09")), 0);
  EXPECT_EQ(show(t), "sup1|east|eu|1|10.0.0.1|5|9|7|100");
}

TEST(ZtSupe, XMLFormAndCopy) {
  ZtSupe f = filledSupe();
  const std::string x = xml(f);
  // The XML elements appear in the same order as the binary tags.
  expectElementsInOrder(x, {"name", "address", "state", "flags", "id", "lastsync", "total",
                            "domain", "region"});
  ZtSupe back;
  ASSERT_EQ(unpackXML(back, x), 0);
  EXPECT_EQ(show(back), kSupeFilled);

  // Copies take all nine fields, the state and address included.
  ZtSupe c(f);
  // The copy constructor carries the nested state and address as well.
  EXPECT_EQ(show(c), kSupeFilled);
  ZtSupe d;
  d = f;
  EXPECT_EQ(show(d), kSupeFilled);
  ZtSupe e = filledSupe();
  // copy from a default record resets every field, so it overwrites rather than merges.
  e.copy(ZtSupe());
  EXPECT_EQ(show(e), kSupeDefault);
}

TEST(ZtSupeList, MovesRecordsAndKeepsThemInBothForms) {
  ZtSupeList list;
  list.push(std::make_unique<ZtSupe>(filledSupe()));
  ZtSupe* second = new ZtSupe;
  second->name(ZtString("sup2"));
  list.push(second);
  EXPECT_EQ(list.type(), 173);
  EXPECT_STREQ(list.typeXML(), "supe_list");
  // Count under tag 1, each element under tag 10.
  const std::string b = packed(list);
  // Version, a count of 2 under tag 1, then the first element's header under tag 10 carrying the
  // supervisor record type.
  const std::string head = bytes("00 00 00 01 00 01 00 01 00 00 00 02 00 0a 00 04 00 00 00 ac");
  EXPECT_EQ(b.substr(0, head.size()), head);
  ZtSupeList back;
  ASSERT_EQ(unpackExact(back, b), 0);
  ASSERT_EQ(back.length(), 2);
  EXPECT_EQ(show(*back.get(0)), kSupeFilled);
  EXPECT_EQ(text(back.get(1)->name()), "sup2");
  ZtSupeList fromXML;
  ASSERT_EQ(unpackXML(fromXML, xml(list)), 0);
  ASSERT_EQ(fromXML.length(), 2);
  EXPECT_EQ(show(*fromXML.get(0)), kSupeFilled);
  EXPECT_EQ(text(fromXML.get(1)->name()), "sup2");

  // What the supervisor query does with a reply's list.
  ZtSupeList caller;
  while (ZtSupe* s = back.shift()) caller.push(s);
  // Shifting until the list is empty moves each raw pointer into caller, which then owns both
  // records.
  EXPECT_EQ(back.length(), 0);
  ASSERT_EQ(caller.length(), 2);
  EXPECT_EQ(text(caller.get(1)->name()), "sup2");
}

// --- subscription ------------------------------------------------------------

TEST(ZtSubscription, AddressItemComesFirst) {
  // The default port is 0 and the address is blank.
  ZtSubscription s;
  EXPECT_EQ(s.type(), 152);
  EXPECT_STREQ(s.typeXML(), "subscription");
  EXPECT_EQ(s.port(), 0);
  EXPECT_TRUE(s.address().blank());
  // The address item (tag 2) is packed before the port item (tag 1), against the order of their
  // tags.
  EXPECT_EQ(packed(s), packedOf("00 02 00 04 " ADDRESS0 "00 01 00 01 00 00 00 00"));

  s.address(ZtAddress(ZtString("192.168.1.2")));
  s.port(50001);
  const std::string b = packedOf(
      "00 02 00 04 00 00 00 0d 00 00 00 08 00 01 00 01 c0 a8 01 02"
      "00 01 00 01 00 00 c3 51");
  EXPECT_EQ(packed(s), b);
  ZtSubscription back;
  ASSERT_EQ(unpackExact(back, b), 0);
  EXPECT_EQ(back.port(), 50001);
  EXPECT_EQ(text(back.address().stringvalue()), "192.168.1.2");
  // The port alone: the address keeps its value.
  ZtSubscription kept(back);
  // Decoding only the port item into a copy leaves the address it already held.
  ASSERT_EQ(unpackExact(kept, packedOf("00 01 00 01 00 00 00 16")), 0);
  EXPECT_EQ(kept.port(), 22);
  EXPECT_EQ(text(kept.address().stringvalue()), "192.168.1.2");
  forEachPrefix<ZtSubscription>(b);

  const std::string x = xml(s);
  expectElementsInOrder(x, {"address", "port"});
  ZtSubscription fromXML;
  ASSERT_EQ(unpackXML(fromXML, x), 0);
  EXPECT_EQ(fromXML.port(), 50001);
  // The addresses are compared by value because the XML round trip is expected to give back the
  // same address.
  EXPECT_EQ(fromXML.address().value(), s.address().value());

  ZtSubscriptionList list;
  EXPECT_EQ(list.type(), 153);
  EXPECT_STREQ(list.typeXML(), "subscription_list");
  list.push(std::make_unique<ZtSubscription>(s));
  ZtSubscriptionList listBack;
  // A one-element list must survive the binary round trip with the port intact.
  ASSERT_EQ(unpackExact(listBack, packed(list)), 0);
  ASSERT_EQ(listBack.length(), 1);
  EXPECT_EQ(listBack.get(0)->port(), 50001);
}

// --- domain ------------------------------------------------------------------

std::string show(const ZtDomain& d) {
  // Joins the name, the region and the id with '|'.
  return text(d.value()) + "|" + text(d.region()) + "|" + std::to_string(d.id());
}

TEST(ZtDomain, ConstructorsAndBinaryForm) {
  struct Case {
    const char* row;
    ZtDomain domain;
    const char* shown;
  };
  // Any part not given keeps its default: an empty region and id -1.
  const Case kCases[] = {
      {"default", ZtDomain(), "||-1"},
      {"name", ZtDomain(ZtString("east")), "east||-1"},
      {"name and id", ZtDomain(ZtString("east"), 4), "east||4"},
      {"name and region", ZtDomain(ZtString("east"), ZtString("eu")), "east|eu|-1"},
      {"all three", ZtDomain(ZtString("east"), ZtString("eu"), 4), "east|eu|4"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.row);
    EXPECT_EQ(show(c.domain), c.shown);
  }

  ZtDomain d;
  EXPECT_EQ(d.type(), 62);
  EXPECT_STREQ(d.typeXML(), "domain");
  // Items go in the order name (tag 1), id (tag 2), region (tag 3).
  EXPECT_EQ(packed(d), packedOf("00 01 00 03 00 00 00 00"
                                "00 02 00 01 ff ff ff ff"
                                "00 03 00 03 00 00 00 00"));
  ZtDomain f(ZtString("east"), ZtString("eu"), 4);
  const std::string b = packedOf(
      "00 01 00 03 00 00 00 04 65 61 73 74"
      "00 02 00 01 00 00 00 04"
      "00 03 00 03 00 00 00 02 65 75");
  EXPECT_EQ(packed(f), b);
  ZtDomain back;
  ASSERT_EQ(unpackExact(back, b), 0);
  EXPECT_EQ(show(back), "east|eu|4");
  forEachPrefix<ZtDomain>(b);

  // A supervisor's answer holding only the id.
  ZtDomain asked(ZtString("east"), ZtString("eu"));
  // Decoding only the id item keeps the name and region given at construction.
  ASSERT_EQ(unpackExact(asked, packedOf("00 02 00 01 00 00 00 07")), 0);
  EXPECT_EQ(show(asked), "east|eu|7");

  const std::string x = xml(f);
  expectElementsInOrder(x, {"name", "id", "region"});
  ZtDomain fromXML;
  ASSERT_EQ(unpackXML(fromXML, x), 0);
  EXPECT_EQ(show(fromXML), "east|eu|4");

  ZtDomain c(f);
  EXPECT_EQ(show(c), "east|eu|4");
  ZtDomain a;
  a = f;
  EXPECT_EQ(show(a), "east|eu|4");
  // The setters change one field each, after assignment has filled them all.
  a.value(ZtString("west"));
  a.region(ZtString("us"));
  a.id(9);
  EXPECT_EQ(show(a), "west|us|9");
}

// --- fault -------------------------------------------------------------------

std::string show(const ZtFault& f) {
  // Error number first, then each job id, each work id and each host:port, each followed by a
  // space, with '|' between the groups.
  std::string out = std::to_string(f.error().integervalue()) + "|";
  for (int i = 0; i < f.jobids().length(); ++i) out += text(f.jobids().get(i)->value()) + " ";
  out += "|";
  for (int i = 0; i < f.workids().length(); ++i) out += text(f.workids().get(i)->value()) + " ";
  out += "|";
  for (int i = 0; i < f.hostnames().length(); ++i)
    out += text(f.hostnames().get(i)->host()) + ":" +
           std::to_string(f.hostnames().get(i)->port()) + " ";
  return out;
}

// An error record with no values: the number, then an empty value table.
#define ERROR_ITEMS(number)                                                  \
  "00 00 00 af 00 00 00 28 00 01 00 01 " number                            \
  " 00 02 00 04 00 00 00 62 00 00 00 14"                                   \
  " 00 01 00 04 00 00 00 38 00 00 00 08 00 01 00 01 00 00 00 00"
// A nested list record of the given type whose count is zero.
#define EMPTY_LIST(type) "00 00 00 " type " 00 00 00 08 00 01 00 01 00 00 00 00"

// Four items, where both the work-id list and the hostname list go under tag 3 and only their
// nested type tells them apart.
const char kFaultDefaultItems[] =
    "00 01 00 04 " ERROR_ITEMS("ff ff ff ff")
    "00 02 00 04 " EMPTY_LIST("12")
    "00 03 00 04 " EMPTY_LIST("3c")
    "00 03 00 04 " EMPTY_LIST("40");

#define FAULT_ERROR "00 01 00 04 " ERROR_ITEMS("00 00 08 06")
#define FAULT_JOBS                                        \
  "00 02 00 04 00 00 00 12 00 00 00 24"                   \
  " 00 01 00 01 00 00 00 01"                              \
  " 00 0a 00 04 00 00 00 13 00 00 00 10"                  \
  " 00 01 00 01 00 00 00 0c 00 02 00 01 00 00 00 03"
#define FAULT_WORK                                        \
  "00 03 00 04 00 00 00 3c 00 00 00 2e"                   \
  " 00 01 00 01 00 00 00 01"                              \
  " 00 0a 00 04 00 00 00 3b 00 00 00 1a"                  \
  " 00 01 00 01 00 00 00 0c 00 02 00 03 00 00 00 02 66 31" \
  " 00 03 00 01 ff ff ff ff"
#define FAULT_HOSTS                                       \
  "00 03 00 04 00 00 00 40 00 00 00 2e"                   \
  " 00 01 00 01 00 00 00 01"                              \
  " 00 0a 00 04 00 00 00 3f 00 00 00 1a"                  \
  " 00 01 00 03 00 00 00 02 68 31 00 02 00 01 00 00 00 50" \
  " 00 03 00 01 ff ff ff ff"

// One element in each list and a set error number, so every item carries data.
ZtFault filledFault() {
  ZtFault f;
  f.error().value(2054);
  f.jobids().push(std::make_unique<ZtJobId>(12, 3));
  f.workids().push(std::make_unique<ZtWorkId>(12, ZtString("f1")));
  f.hostnames().push(std::make_unique<ZtHostname>(ZtString("h1"), 80, -1));
  return f;
}

// A job id shows as job.instance and a work id as job:name.
const char kFaultFilled[] = "2054|12.3 |12:f1 |h1:80 ";

TEST(ZtFault, BinaryFormHoldsFourItemsTwoUnderTag3) {
  ZtFault d;
  EXPECT_EQ(d.type(), 187);
  EXPECT_STREQ(d.typeXML(), "fault");
  EXPECT_EQ(show(d), "-1|||");
  EXPECT_EQ(packed(d), packedOf(kFaultDefaultItems));

  ZtFault f = filledFault();
  EXPECT_EQ(show(f), kFaultFilled);
  const std::string b = packedOf(FAULT_ERROR FAULT_JOBS FAULT_WORK FAULT_HOSTS);
  EXPECT_EQ(packed(f), b);
  forEachPrefix<ZtFault>(b);
}

TEST(ZtFault, Tag3ItemsGoByTheirNestedType) {
  struct Case {
    const char* row;
    const char* items;
    const char* shown;
  };
  // The order of the items does not matter: each tag-3 item is assigned by its nested type.
  const Case kCases[] = {
      {"in encode order", FAULT_ERROR FAULT_JOBS FAULT_WORK FAULT_HOSTS, kFaultFilled},
      {"host names before work ids", FAULT_HOSTS FAULT_ERROR FAULT_WORK FAULT_JOBS, kFaultFilled},
      {"host names only", FAULT_HOSTS, "-1|||h1:80 "},
      {"work ids only", FAULT_WORK, "-1||12:f1 |"},
      // A tag-3 item of neither list's type is passed over.
      {"tag 3 of another type", "00 03 00 04 " EMPTY_LIST("12") FAULT_HOSTS, "-1|||h1:80 "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.row);
    ZtFault f;
    // Each case starts from a fresh fault, so the lists not named in its items stay empty.
    ASSERT_EQ(unpackExact(f, packedOf(c.items)), 0);
    EXPECT_EQ(show(f), c.shown);
  }
}

TEST(ZtFault, XMLFormAndCopyReplaceTheLists) {
  ZtFault f = filledFault();
  const std::string x = xml(f);
  // The XML holds one element per list, named after the list's type and not after the shared tag.
  expectElementsInOrder(x, {"error", "job_id_list", "work_id_list", "hostname_list"});
  ZtFault back;
  ASSERT_EQ(unpackXML(back, x), 0);
  EXPECT_EQ(show(back), kFaultFilled);

  // Copying replaces what the target holds, it does not append.
  ZtFault target = filledFault();
  // The extra job id must be gone after the copy, because the source has no job ids.
  target.jobids().push(std::make_unique<ZtJobId>(99));
  ZtFault source;
  source.error().value(2051);
  source.workids().push(std::make_unique<ZtWorkId>(5, ZtString("a")));
  source.workids().push(std::make_unique<ZtWorkId>(5, ZtString("b")));
  target.copy(source);
  EXPECT_EQ(show(target), "2051||5:a 5:b |");
  // Deep: the copy keeps its own elements.
  source.workids().get(0)->name(ZtString("changed"));
  // Renaming a source element after the copy does not change the target, so the copy made new
  // elements.
  EXPECT_EQ(show(target), "2051||5:a 5:b |");
  ZtFault built(f);
  EXPECT_EQ(show(built), kFaultFilled);
  ZtFault assigned;
  assigned = f;
  EXPECT_EQ(show(assigned), kFaultFilled);
}

TEST(ZtFaultList, CopyStealAndReleaseAsTheResultRecordUsesThem) {
  ZtFaultList list;
  EXPECT_EQ(list.type(), 186);
  EXPECT_STREQ(list.typeXML(), "fault_list");
  list.push(std::make_unique<ZtFault>(filledFault()));
  list.push(std::make_unique<ZtFault>());
  ZtFaultList copied;
  copied.push(std::make_unique<ZtFault>());
  // The copy replaces the default element that copied held, and the elements it makes are new, not
  // the source's own.
  copied.copy(list);
  ASSERT_EQ(copied.length(), 2);
  EXPECT_EQ(show(*copied.get(0)), kFaultFilled);
  EXPECT_NE(copied.get(0), list.get(0));

  ZtFaultList back;
  ASSERT_EQ(unpackExact(back, packed(list)), 0);
  ASSERT_EQ(back.length(), 2);
  EXPECT_EQ(show(*back.get(0)), kFaultFilled);
  EXPECT_EQ(show(*back.get(1)), "-1|||");

  ZtFaultList taker;
  ZtFault* first = back.get(0);
  // steal moves the element pointers themselves: taker's first element is the same address and
  // back is left empty.
  taker.steal(back);
  EXPECT_EQ(back.length(), 0);
  ASSERT_EQ(taker.length(), 2);
  EXPECT_EQ(taker.get(0), first);
  ZtFault* kept = taker.get(1);
  // release empties the list without freeing its elements, so the test takes them over with
  // unique_ptr, which deletes them at the end of scope.
  taker.release();
  EXPECT_EQ(taker.length(), 0);
  std::unique_ptr<ZtFault> own0(first), own1(kept);
  // clear on the emptied list has nothing left to free.
  taker.clear();
}

}  // namespace

}  // namespace zt_supervisor_records_test

#undef ADDRESS0
#undef STATE0
#undef TIME0
#undef ERROR_ITEMS
#undef EMPTY_LIST
#undef FAULT_ERROR
#undef FAULT_JOBS
#undef FAULT_WORK
#undef FAULT_HOSTS
