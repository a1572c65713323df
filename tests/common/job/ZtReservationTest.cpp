/*
 * Checks how reservation items are read from text such as "host.processors=2+8" and written back,
 * both through fullname() and the stream operator. It also covers mapping resource-class words to
 * codes, building a reservation from numbers, the binary and XML record forms, and the list and
 * hash containers that revert from and convert to comma-separated text. The show() helper flattens
 * the five fields into one string, so each case compares a whole reservation at once. The packtest
 * helpers do the packing, unpacking and prefix checks.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "common/job/ZtReservation.h"
#include "common/job/ZtReservationHash.h"
#include "common/job/ZtReservationList.h"
#include "common/job/ZtResourceClass.h"
#include "support/PackTestHelpers.h"
#include "support/PackTestRecords.h"

// Apart from the other test files compiled in the same batch.
namespace zt_reservation_test {

using packtest::bytes;
using packtest::forEachPrefix;
using packtest::packed;
using packtest::text;
using packtest::unpackExact;
using packtest::unpackXML;
using packtest::xml;

namespace {

// cls|name|count|greediness|maximum
std::string show(const ZtReservation& r) {
  return std::to_string(r.cls()) + "|" + text(r.name()) + "|" + std::to_string(r.count()) + "|" +
         std::to_string(r.greediness()) + "|" + std::to_string(r.maximum());
}

// Codes 0 through 8 map both ways to the nine words in kWords. A code outside that range writes
// "unknown", and a word outside the table reads as 0.
TEST(ZtResourceClass, Words) {
  const char* const kWords[] = {"unknown", "unlimited",     "host",        "global",      "scoped",
                                "license", "scopedlicense", "global_host", "license_host"};
  // The bound 8 is the last index of kWords, so every listed word is checked in both directions.
  for (int c = 0; c <= 8; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(text(zt_resource_class_string(c)), kWords[c]);
    EXPECT_EQ(zt_resource_class_int(kWords[c]), c);
  }
  for (int c : {-1, 9, 100}) EXPECT_EQ(text(zt_resource_class_string(c)), "unknown");
  // Reading is exact: a change of case, trailing space, plural or other spelling is not accepted,
  // and the empty word also gives 0.
  for (const char* w : {"", "Host", "host ", "hosts", "licence"}) {
    SCOPED_TRACE(w);
    EXPECT_EQ(zt_resource_class_int(w), 0);
  }
}

// Each text is read by the ZtString constructor into a default reservation. Without "=", the count
// stays 1. A host "all" becomes count 1 with greediness -2 and is written "1*". In "2+8" the '+'
// gives greediness -1 and the 8 becomes the maximum, while "2+0" writes as "2+" because a zero
// maximum is left out. Global items ignore "+" and take count 0 for "all". Unlimited items keep
// count 1 and are written without "=", and unknown classes write "unknown.<name>=unknown".
TEST(ZtReservation, Items) {
  struct Case {
    const char* text;
    const char* fields;   // after reading into a default reservation
    const char* written;  // fullname()
  };
  const Case kCases[] = {
      {"host.processors", "2|processors|1|0|0", "host.processors=1"},
      {"host.processors=all", "2|processors|1|-2|0", "host.processors=1*"},
      {"host.processors=1*", "2|processors|1|-2|0", "host.processors=1*"},
      {"host.processors=2+8", "2|processors|2|-1|8", "host.processors=2+8"},
      {"host.processors = 2 + 8", "2|processors|2|-1|8", "host.processors=2+8"},
      {"host.processors=2-", "2|processors|2|-3|0", "host.processors=2-"},
      {"host.processors=2*4", "2|processors|2|-2|4", "host.processors=2*4"},
      {"host.processors=2+0", "2|processors|2|-1|0", "host.processors=2+"},
      {"host.processors=3", "2|processors|3|0|0", "host.processors=3"},
      // A maximum read without a mark is not written back.
      {"host.processors=2 x 8", "2|processors|2|0|8", "host.processors=2"},
      {"host.processors=two", "2|processors|0|0|0", "host.processors=0"},
      {"global.licenses=3+", "3|licenses|3|0|0", "global.licenses=3"},
      {"global.licenses=all", "3|licenses|0|0|0", "global.licenses=0"},
      {"license_host.nuke=4", "8|nuke|4|0|0", "license_host.nuke=4"},
      {"scoped.disk=5", "4|disk|5|0|0", "scoped.disk=5"},
      {"unlimited.tokens", "1|tokens|1|0|0", "unlimited.tokens"},
      {"unlimited.tokens=5", "1|tokens|1|0|0", "unlimited.tokens"},
      {"foo.bar=2", "0|bar|1|0|0", "unknown.bar=unknown"},
      {"host.gpu.memory=2", "2|gpu.memory|2|0|0", "host.gpu.memory=2"},
      // The tokenizer cuts a name at an operator character; the rest shifts
      // into the later tokens ("-", "disk", "=", "1").
      {"host.scratch-disk=1", "2|scratch|0|0|1", "host.scratch=0"},
      {"host.processors=", "2|processors|1|0|0", "host.processors=1"},
      {"", "0||1|0|0", "unknown.=unknown"},
      {"host", "2||1|0|0", "host.=1"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    ZtReservation r{ZtString(c.text)};
    EXPECT_EQ(show(r), c.fields);
    // fullname() and the stream operator are expected to give the same text for every case.
    EXPECT_EQ(text(r.fullname()), c.written);
    std::ostringstream os;
    os << r;
    EXPECT_EQ(os.str(), c.written);
  }
  // The written form of "all" reads back to the same reservation.
  ZtReservation all{ZtString("host.processors=all")};
  // "all" is written as "1*", and reading "host.processors=1*" gives count 1 and greediness -2
  // again, so the fields match.
  EXPECT_EQ(show(ZtReservation(all.fullname())), show(all));
}

// Building from (cls, name, count) and then setting greediness and maximum shows the writer's
// mapping: -1 writes '+', -2 writes '*' and -3 writes '-', each followed by the maximum when it is
// non-zero. Greediness 0 or an unmapped value such as 7 writes the count alone, dropping the
// maximum. Class 1 writes only the name, and class 0 or 9 writes "unknown.n=unknown" whatever the
// numbers are.
TEST(ZtReservation, WriterCoversEveryClassAndGreediness) {
  struct Case {
    int cls, count, greediness, maximum;
    const char* written;
  };
  const Case kCases[] = {
      {2, 2, -1, 8, "host.n=2+8"},       {3, 3, -1, 0, "global.n=3+"},
      {5, 1, -2, 6, "license.n=1*6"},    {7, 4, -3, 2, "global_host.n=4-2"},
      {6, 1, 0, 9, "scopedlicense.n=1"}, {2, 1, 7, 9, "host.n=1"},
      {2, -3, 0, 0, "host.n=-3"},        {1, 5, -1, 9, "unlimited.n"},
      {0, 5, -1, 9, "unknown.n=unknown"}, {9, 5, 0, 0, "unknown.n=unknown"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.written);
    ZtReservation r(c.cls, "n", c.count);
    r.greediness(c.greediness);
    r.maximum(c.maximum);
    EXPECT_EQ(text(r.fullname()), c.written);
  }
}

// ishost() is true only for classes 2, 4 and 6, and isglobal() only for classes 3 through 8.
// Classes 0, 1 and the out-of-range 9 are neither.
TEST(ZtReservation, ClassTestsAndNames) {
  struct Case {
    int cls;
    bool host, global;
  };
  const Case kCases[] = {{0, false, false}, {1, false, false}, {2, true, false},
                         {3, false, true},  {4, true, true},   {5, false, true},
                         {6, true, true},   {7, false, true},  {8, false, true},
                         {9, false, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.cls);
    ZtReservation r(c.cls, "n", 1);
    EXPECT_EQ(r.ishost(), c.host);
    EXPECT_EQ(r.isglobal(), c.global);
  }
  ZtReservation r;
  // resname() splits at the first dot: "license" sets class 5 and "a.b", further dots included,
  // becomes the name. resname() then joins the two parts again.
  r.resname("license.a.b");
  EXPECT_EQ(show(r), "5|a.b|1|0|0");
  EXPECT_EQ(text(r.resname()), "license.a.b");
  r.clsstring("scoped");
  EXPECT_EQ(text(r.clsstring()), "scoped");
  // clsstring() reads words exactly as zt_resource_class_int does, so "Scoped" sets class 0.
  r.clsstring("Scoped");
  EXPECT_EQ(r.cls(), 0);
}

// host.processors=2+8
const char kReservationItems[] =
    "00 01 00 03 00 00 00 0a 70 72 6f 63 65 73 73 6f 72 73"
    "00 02 00 01 00 00 00 02"
    "00 03 00 01 00 00 00 02"
    "00 04 00 01 00 00 00 08"
    "00 07 00 01 ff ff ff ff";

// The reservation record has type 27 and XML name "reservation". Its binary form is compared byte
// for byte, and its XML form line for line, in the element order name, count, cls, maximum,
// greediness. Both forms are then read back into default objects.
TEST(ZtReservation, RecordForms) {
  ZtReservation r{ZtString("host.processors=2+8")};
  EXPECT_EQ(r.type(), 27);
  EXPECT_STREQ(r.typeXML(), "reservation");
  // The four leading bytes precede the item bytes in every packed reservation checked here,
  // including the default one.
  const std::string b = bytes((std::string("00 00 00 01") + kReservationItems).c_str());
  EXPECT_EQ(packed(r), b);
  ZtReservation fresh;
  EXPECT_EQ(packed(fresh), bytes("00 00 00 01  00 01 00 03 00 00 00 00  00 02 00 01 00 00 00 01"
                                 "00 03 00 01 00 00 00 00  00 04 00 01 00 00 00 00"
                                 "00 07 00 01 00 00 00 00"));
  const char kXML[] =
      "<version>1</version>\n"
      "<object type = 'reservation'>\n"
      "\t<name>processors</name>\n"
      "\t<count>2</count>\n"
      "\t<cls>2</cls>\n"
      "\t<maximum>8</maximum>\n"
      "\t<greediness>-1</greediness>\n"
      "</object>";
  EXPECT_EQ(xml(r), kXML);
  ZtReservation viaBinary, viaXML;
  // The unpack helpers are expected to return 0 for a whole record.
  ASSERT_EQ(unpackExact(viaBinary, b), 0);
  ASSERT_EQ(unpackXML(viaXML, kXML), 0);
  EXPECT_EQ(show(viaBinary), "2|processors|2|-1|8");
  EXPECT_EQ(show(viaXML), "2|processors|2|-1|8");

  // A maximum without a mark survives both record forms.
  ZtReservation plain(2, "p", 2);
  plain.maximum(8);
  ZtReservation plainBack;
  ASSERT_EQ(unpackExact(plainBack, packed(plain)), 0);
  EXPECT_EQ(show(plainBack), "2|p|2|0|8");
  ZtReservation plainXML;
  ASSERT_EQ(unpackXML(plainXML, xml(plain)), 0);
  EXPECT_EQ(show(plainXML), "2|p|2|0|8");

  // Tags 5 and 6 are not the reservation's: skipped.
  ZtReservation skipped;
  // Tags 5 and 6 are passed over and the count item is still read, giving count 4. The fields with
  // no item keep their defaults, class 0 and empty name.
  ASSERT_EQ(unpackExact(skipped, bytes("00 00 00 01  00 05 00 01 00 00 00 09"
                                       "00 06 00 01 00 00 00 09  00 02 00 01 00 00 00 04")),
            0);
  EXPECT_EQ(show(skipped), "0||4|0|0");

  ZtReservation copied(r);
  EXPECT_EQ(show(copied), show(r));
  ZtReservation assigned;
  assigned = r;
  // Assigning through a const reference to the same object must leave its fields unchanged.
  const ZtReservation& self = assigned;
  assigned = self;
  EXPECT_EQ(show(assigned), show(r));

  // Reads every truncated prefix of b into a fresh reservation.
  forEachPrefix<ZtReservation>(b);
}

// Each container starts with a stale entry, a pushed reservation in the list and a key "old" in
// the hash. This shows that revert() replaces the contents rather than appending. An empty item
// between two commas still becomes a default reservation, written "unknown.=unknown" in the list
// and counted in the hash length. The hash keys items by resname, so two items with the same key
// count once.
TEST(ZtReservationContainers, RevertAndConvert) {
  struct Case {
    const char* text;
    const char* list;  // convert() of the list
    int hashLength;
  };
  const Case kCases[] = {
      {"", "", 0},
      {"host.processors=2+8", "host.processors=2+8", 1},
      {"host.processors=1, global.lic=2", "host.processors=1,global.lic=2", 2},
      {"host.processors=1,host.processors=4", "host.processors=1,host.processors=4", 1},
      {"host.a=1,,host.b=2", "host.a=1,unknown.=unknown,host.b=2", 3},
      {"unlimited.t", "unlimited.t", 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    ZtReservationList l;
    l.push(std::make_unique<ZtReservation>());
    l.revert(c.text);
    EXPECT_EQ(text(l.convert()), c.list);
    ZtReservationHash h;
    h.set(new ZtReservation, ZtString("old"));
    h.revert(c.text);
    EXPECT_EQ(h.length(), c.hashLength);
    EXPECT_EQ(h.get("old"), nullptr);
    // The hash writes its items in slot order.
    std::string items;
    // Empty slots return null and are skipped, which builds the expected hash text in slot order.
    for (int i = 0; i < h.size(); ++i)
      if (const ZtReservation* r = h.slotValue(i))
        items += (items.empty() ? "" : ",") + text(r->fullname());
    EXPECT_EQ(text(h.convert()), items);
  }
  // The last item of a key wins in a hash.
  ZtReservationHash h;
  // Both items share the key "host.processors", and the second one, count 4, is the one kept.
  h.revert("host.processors=1,host.processors=4");
  ASSERT_NE(h.get("host.processors"), nullptr);
  EXPECT_EQ(h.get("host.processors")->count(), 4);

  // A list reverted from the text of one of its own reservations.
  ZtReservationList l;
  l.revert("host.a=1");
  // The name set here holds a comma, so reverting from it yields two items. "b=2" has no dot, so
  // "b" is taken as the class word (unknown, code 0) with an empty name, and "host.c=3" reads
  // normally.
  l.get(0)->name("b=2,host.c=3");
  // The text comes from the list's own first item, which revert() replaces. The result shows the
  // text was still read whole.
  l.revert(l.get(0)->name());
  EXPECT_EQ(text(l.convert()), "unknown.=unknown,host.c=3");

  ZtReservationList typed;
  EXPECT_EQ(typed.type(), 28);
  EXPECT_STREQ(typed.typeXML(), "reservation_list");
  EXPECT_EQ(h.type(), 68);
  EXPECT_STREQ(h.typeXML(), "reservation_hash");

  // Both containers travel and come back.
  typed.revert("host.processors=2+8,global.lic=3");
  ZtReservationList typedBack;
  ASSERT_EQ(unpackExact(typedBack, packed(typed)), 0);
  EXPECT_EQ(text(typedBack.convert()), "host.processors=2+8,global.lic=3");
  ZtReservationList typedXML;
  ASSERT_EQ(unpackXML(typedXML, xml(typed)), 0);
  EXPECT_EQ(text(typedXML.convert()), "host.processors=2+8,global.lic=3");
  ZtReservationHash hashBack;
  // The hash read back from binary still holds the winning count 4 under the same key.
  ASSERT_EQ(unpackExact(hashBack, packed(h)), 0);
  ASSERT_NE(hashBack.get("host.processors"), nullptr);
  EXPECT_EQ(hashBack.get("host.processors")->count(), 4);
}

}  // namespace

}  // namespace zt_reservation_test
