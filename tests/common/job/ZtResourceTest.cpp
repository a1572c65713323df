/*
 * Checks resource items of the form "class.name=used/total": how they are read from text, written
 * in full and simple forms, and matched against reservations through works(), check(), accept()
 * and release(). It also covers dynamic totals held as value kinds, which refresh() evaluates, and
 * saturating arithmetic on used and total. Further cases cover the resource hash, which takes
 * whole reservation strings, the list and hash containers' text forms, and the binary and XML
 * record forms. The show() helper flattens class, name, used and total for one-string comparisons.
 */
#include <gtest/gtest.h>

#include <climits>
#include <sstream>
#include <string>

#include "common/job/ZtReservation.h"
#include "common/job/ZtResource.h"
#include "common/job/ZtResourceHash.h"
#include "common/job/ZtResourceList.h"
#include "common/values/ZtValue.h"
#include "support/PackTestHelpers.h"
#include "support/PackTestRecords.h"
#include "utils/record/ZtStringHash.h"

// Apart from the other test files compiled in the same batch.
namespace zt_resource_test {

using packtest::bytes;
using packtest::forEachPrefix;
using packtest::packed;
using packtest::text;
using packtest::unpackExact;
using packtest::unpackXML;
using packtest::xml;

namespace {

// cls|name|used|total
std::string show(const ZtResource& r) {
  return std::to_string(r.cls()) + "|" + text(r.name()) + "|" + std::to_string(r.used()) + "|" +
         std::to_string(r.total());
}

// A single number is the total with used 0. "/" or "of" separates used from total, and anything
// after the total is ignored. Two numbers with no separator set neither, and a non-numeric used
// such as "x" leaves used 0 while the total is still read. A leading sign is its own token, so
// "-1/4" reads as 0/0. For a "value" kind, fullname() keeps the value text, while simplename()
// writes the current numbers, 0/0 until a refresh.
TEST(ZtResource, Items) {
  struct Case {
    const char* text;
    const char* fields;
    const char* full;    // fullname()
    const char* simple;  // simplename()
  };
  const Case kCases[] = {
      {"host.processors=4", "2|processors|0|4", "host.processors=0/4", "host.processors=0/4"},
      {"host.processors=1/4", "2|processors|1|4", "host.processors=1/4", "host.processors=1/4"},
      {"host.processors = 1 / 4", "2|processors|1|4", "host.processors=1/4",
       "host.processors=1/4"},
      {"host.processors=1 of 4", "2|processors|1|4", "host.processors=1/4",
       "host.processors=1/4"},
      {"host.processors=1/4/9", "2|processors|1|4", "host.processors=1/4", "host.processors=1/4"},
      // Two tokens set nothing.
      {"host.processors=1 4", "2|processors|0|0", "host.processors=0/0", "host.processors=0/0"},
      {"host.processors=", "2|processors|0|0", "host.processors=0/0", "host.processors=0/0"},
      {"host.gpu.memory=2/8", "2|gpu.memory|2|8", "host.gpu.memory=2/8", "host.gpu.memory=2/8"},
      {"global.licenses=x/5", "3|licenses|0|5", "global.licenses=0/5", "global.licenses=0/5"},
      {"license_host.n=3", "8|n|0|3", "license_host.n=0/3", "license_host.n=0/3"},
      // Unknown classes keep the name, take no numbers and write nothing.
      {"foo.bar=1/2", "0|bar|0|0", "", ""},
      {"unknown.bar=1/2", "0|bar|0|0", "", ""},
      // Unlimited: no numbers, no equals sign; the item reads back.
      {"unlimited.tokens=5/9", "1|tokens|0|0", "unlimited.tokens", "unlimited.tokens"},
      {"unlimited.tokens", "1|tokens|0|0", "unlimited.tokens", "unlimited.tokens"},
      {" unlimited . tokens ", "1|tokens|0|0", "unlimited.tokens", "unlimited.tokens"},
      {"host.processors", "2|processors|0|0", "host.processors=0/0", "host.processors=0/0"},
      {"", "0||0|0", "", ""},
      // A sign is a token of its own: the numbers do not read back.
      {"host.n=-1/4", "2|n|0|0", "host.n=0/0", "host.n=0/0"},
      // Value kinds stand for the total.
      {"host.v=value 7", "2|v|0|0", "host.v=value 7", "host.v=0/0"},
      {"host.w=value 'a b'", "2|w|0|0", "host.w=value 'a b'", "host.w=0/0"},
      {"host.m=value {a\nb}", "2|m|0|0", "host.m=value {a\nb}", "host.m=0/0"},
      {"foo.v=value 7", "0|v|0|0", "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    ZtResource r{ZtString(c.text)};
    EXPECT_EQ(show(r), c.fields);
    EXPECT_EQ(text(r.fullname()), c.full);
    EXPECT_EQ(text(r.simplename()), c.simple);
    std::ostringstream os;
    os << r;
    EXPECT_EQ(os.str(), c.full);
  }

  // Negative numbers are written with their sign.
  ZtResource neg(3, "n", 4, -1);
  EXPECT_EQ(text(neg.fullname()), "global.n=-1/4");
  EXPECT_EQ(neg.avail(), 5);
  EXPECT_EQ(text(neg.resname()), "global.n");
  // As with reservations, resname() splits at the first dot only, so "scoped" sets class 4 and the
  // name is "a.b".
  neg.resname("scoped.a.b");
  EXPECT_EQ(show(neg), "4|a.b|-1|4");
  EXPECT_EQ(text(neg.clsstring()), "scoped");
  neg.clsstring("scopedlicense");
  EXPECT_EQ(neg.cls(), 6);
  // clear() resets only the used amount. The total 4 stays.
  neg.clear();
  EXPECT_EQ(neg.used(), 0);
  EXPECT_EQ(neg.total(), 4);
}

// refresh() with an empty reading table evaluates the held value and returns true only when the
// total changes: 0 becomes 7 the first time, and the second call finds it already 7. A resource
// with no value kind never reports a change.
TEST(ZtResource, DynamicTotal) {
  ZtResource r{ZtString("host.v=value 7")};
  ZtStringHash readings;
  EXPECT_TRUE(r.refresh(readings));
  EXPECT_EQ(r.total(), 7);
  EXPECT_FALSE(r.refresh(readings));
  EXPECT_EQ(text(r.simplename()), "host.v=0/7");
  EXPECT_EQ(text(r.fullname()), "host.v=value 7");

  ZtResource plain(2, "p", 4, 1);
  EXPECT_FALSE(plain.refresh(readings));

  // Copies leave the dynamic total behind; an assigned resource keeps its
  // own.
  ZtResource built(r);
  EXPECT_EQ(text(built.fullname()), "host.v=0/7");
  ZtResource target{ZtString("global.t=value 3")};
  // Assignment takes class, name, used and total from plain but keeps target's own value kind.
  // That is why fullname() writes "value 3" under the new class and name.
  target = plain;
  EXPECT_EQ(show(target), "2|p|1|4");
  EXPECT_EQ(text(target.fullname()), "host.p=value 3");

  // Attaching another value kind releases the one held (the leak checker
  // fails this otherwise).
  target.total(new ZtValue(ZtString("9")));
  EXPECT_TRUE(target.refresh(readings));
  EXPECT_EQ(target.total(), 9);
  // Setting fullname() with a "value" text attaches a new value kind, which the next refresh
  // evaluates to 11.
  target.fullname("host.p=value 11");
  EXPECT_TRUE(target.refresh(readings));
  EXPECT_EQ(target.total(), 11);
  // Clearing the value kind makes fullname() fall back to the numbers, used 1 and the refreshed
  // total 11.
  target.total(static_cast<ZtValue*>(nullptr));
  EXPECT_EQ(text(target.fullname()), "host.p=1/11");
}

// Matching of one resource against one reservation.
struct Match {
  const char* name;
  const char* resource;     // item text
  const char* reservation;  // item text, or empty for `set`
  int count, greediness, maximum;  // used when reservation is empty
  bool works, check;
  int usedAfterAccept;
};

// Judging from the cases, works() needs the same class and a count no larger than the total,
// ignoring used, while check() also needs the count to fit in avail(). accept() returns true even
// for a class mismatch and charges the count whether or not it fits, as in 1/4 with 4 giving 5.
// Greedy marks charge all of avail(), capped by a non-zero maximum: 1/6 with "1+3" charges min(5,
// 3) = 3. A charge never lowers used.
TEST(ZtResource, Matching) {
  const Match kCases[] = {
      {"plain fits", "host.processors=1/4", "host.processors=2", 0, 0, 0, true, true, 3},
      {"plain too many", "host.processors=1/4", "host.processors=4", 0, 0, 0, true, false, 5},
      {"plain over total", "host.processors=0/2", "host.processors=3", 0, 0, 0, false, false, 3},
      {"works ignores used", "host.processors=4/4", "host.processors=4", 0, 0, 0, true, false, 8},
      {"other class", "host.processors=0/4", "global.processors=1", 0, 0, 0, false, false, 1},
      {"all, nothing used", "host.processors=0/4", "host.processors=all", 0, 0, 0, true, true, 4},
      {"all, one used", "host.processors=1/8", "host.processors=all", 0, 0, 0, true, false, 8},
      {"all, too few", "host.processors=0/4", "host.processors=5*", 0, 0, 0, false, false, 4},
      {"greedy +", "host.processors=1/4", "host.processors=1+", 0, 0, 0, true, true, 4},
      {"greedy -", "host.processors=1/4", "host.processors=1-", 0, 0, 0, true, true, 4},
      {"maximum below avail", "host.processors=1/6", "host.processors=1+3", 0, 0, 0, true, true, 4},
      {"maximum above avail", "host.processors=2/4", "host.processors=1+3", 0, 0, 0, true, true, 4},
      {"maximum equal avail", "host.processors=1/4", "host.processors=1+3", 0, 0, 0, true, true, 4},
      {"unlimited any count", "unlimited.tokens", "unlimited.tokens", 0, 0, 0, true, true, 1},
      // Matching built from numbers rather than text.
      {"unlimited greedy all", "unlimited.tokens", "", 1000, -2, 0, true, true, 0},
      {"maximum with greediness 0", "global.lic=0/5", "", 1, 0, 3, true, true, 3},
      // accept never lets used shrink.
      {"maximum, nothing left", "global.lic=7/5", "", 1, 0, 3, true, false, 7},
      {"greedy, used above total", "global.lic=7/5", "", 1, -1, 0, true, false, 7},
      {"negative count", "global.lic=2/5", "", -3, 0, 0, true, true, 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ZtReservation q;
    // An empty reservation text selects the numeric fields instead.
    if (*c.reservation) {
      q.fullname(c.reservation);
    } else {
      // The reservation takes the class and name of the resource it is matched against, so only
      // the numbers differ between these cases.
      ZtResource shape{ZtString(c.resource)};
      q = ZtReservation(shape.cls(), shape.name(), c.count);
      q.greediness(c.greediness);
      q.maximum(c.maximum);
    }
    ZtResource r{ZtString(c.resource)};
    EXPECT_EQ(r.works(q), c.works);
    EXPECT_EQ(r.check(q), c.check);
    // accept() returns true in every case here, including "other class" and "plain over total".
    EXPECT_TRUE(r.accept(q));
    EXPECT_EQ(r.used(), c.usedAfterAccept);
    EXPECT_TRUE(r.release(q));
    // Giving back takes the count, whatever was charged.
    EXPECT_EQ(r.used(), c.usedAfterAccept - q.count());
  }

  // Overcharged: avail negative, and check fails for any count from 0.
  ZtResource over{ZtString("host.processors=0/2")};
  over.accept(ZtReservation(ZtString("host.processors=3")));
  EXPECT_EQ(over.used(), 3);
  EXPECT_EQ(over.avail(), -1);
  for (int n : {0, 1, 5}) EXPECT_FALSE(over.check(ZtReservation(2, "processors", n)));

  // Charges saturate instead of overflowing.
  ZtResource big(3, "b", INT_MAX, INT_MAX - 1);
  big.accept(ZtReservation(3, "b", 5));
  EXPECT_EQ(big.used(), INT_MAX);
  ZtResource low(3, "b", 0, INT_MIN + 1);
  low.release(ZtReservation(3, "b", 5));
  EXPECT_EQ(low.used(), INT_MIN);
  ZtResource wide(3, "b", INT_MAX, INT_MIN);
  // INT_MAX minus INT_MIN would overflow an int, so avail() clamps to INT_MAX.
  EXPECT_EQ(wide.avail(), INT_MAX);
  // The difference is computed without overflow.
  EXPECT_TRUE(wide.check(ZtReservation(3, "b", INT_MAX)));
}

// The hash takes whole reservation strings. An empty string checks and works on an empty hash, and
// a reservation naming a missing key fails both.
TEST(ZtResourceHash, ReservationStrings) {
  ZtResourceHash empty;
  EXPECT_TRUE(empty.check(""));
  EXPECT_TRUE(empty.works(""));
  EXPECT_FALSE(empty.check("host.processors=1"));
  EXPECT_FALSE(empty.works("host.processors=1"));

  // The host of the example: 4 processors, a job asking for 1+.
  ZtResourceHash h;
  h.revert("host.processors=0/4");
  EXPECT_TRUE(h.check("host.processors=1+"));
  // On 0/4, "1+" takes all of avail(), 4 units, giving 4/4.
  h.accept("host.processors=1+");
  EXPECT_EQ(text(h.convert()), "host.processors=4/4");
  EXPECT_FALSE(h.check("host.processors=1+"));
  EXPECT_TRUE(h.works("host.processors=4"));
  EXPECT_FALSE(h.works("host.processors=5"));
  // Releasing the same "1+" text gives back only its count, 1, leaving 3/4. To give back what a
  // greedy reservation took, the released text must carry the count actually charged, as the next
  // lines do with 4.
  h.release("host.processors=1+");
  EXPECT_EQ(text(h.convert()), "host.processors=3/4");
  h.accept("host.processors=1+");
  ZtReservation taken(ZtString("host.processors=1+"));
  taken.count(4);  // the units the instance actually took
  h.release(taken.fullname());
  EXPECT_EQ(text(h.convert()), "host.processors=0/4");

  // Several reservations, one missing: check fails, accept skips it.
  ZtResourceHash farm;
  farm.revert("host.processors=0/4,global.lic=1/3,unlimited.tokens");
  // Unlimited tokens accept any count, here 50. global.lic=3 fails because only 3 - 1 = 2 are
  // available.
  EXPECT_TRUE(farm.check("host.processors=2,global.lic=2,unlimited.tokens=50"));
  EXPECT_FALSE(farm.check("host.processors=2,global.lic=3"));
  EXPECT_FALSE(farm.check("host.processors=2,host.memory=1"));
  EXPECT_FALSE(farm.works("host.memory=1"));
  // accept() skips the missing host.memory and charges each item in turn, so the two lic items add
  // 1 + 1 to the 1 already used, giving 3.
  farm.accept("host.processors=2,host.memory=1,global.lic=1,global.lic=1");
  EXPECT_EQ(farm.get("host.processors")->used(), 2);
  EXPECT_EQ(farm.get("global.lic")->used(), 3);
  farm.release("global.lic=1,global.lic=1,host.memory=1");
  EXPECT_EQ(farm.get("global.lic")->used(), 1);
  // release() is not held at zero: 1 - 5 = -4.
  farm.release("global.lic=5");
  EXPECT_EQ(farm.get("global.lic")->used(), -4);
  // reset() sets every used amount to 0 and keeps the totals.
  farm.reset();
  EXPECT_EQ(farm.get("global.lic")->used(), 0);
  EXPECT_EQ(farm.get("host.processors")->used(), 0);
  EXPECT_EQ(farm.get("global.lic")->total(), 3);
}

// Each container starts with a stale entry to show that revert() replaces its contents. An
// unknown-class item still takes a list slot but writes as empty text, leaving a bare comma. In
// the hash, such items are kept under their own keys, so two unknown names count twice. Without
// value kinds, simpleconvert() gives the same text as convert().
TEST(ZtResourceContainers, RevertAndConvert) {
  struct Case {
    const char* text;
    const char* list;  // convert() of the list
    int hashLength;
  };
  const Case kCases[] = {
      {"", "", 0},
      {"host.processors=4", "host.processors=0/4", 1},
      {"host.a=1/2, global.b=3", "host.a=1/2,global.b=0/3", 2},
      {"host.a=1/2,host.a=2/3", "host.a=1/2,host.a=2/3", 1},
      {"host.a=1/2,foo.bar=1/2", "host.a=1/2,", 2},
      {"foo.bar=1/2,host.a=1/2", ",host.a=1/2", 2},
      {"foo.bar=1,foo.baz=2", ",", 2},
      {"unlimited.tokens,host.a=1", "unlimited.tokens,host.a=0/1", 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    ZtResourceList l;
    l.push(std::make_unique<ZtResource>());
    l.revert(c.text);
    EXPECT_EQ(text(l.convert()), c.list);
    EXPECT_EQ(text(l.simpleconvert()), c.list);
    ZtResourceHash h;
    h.set(new ZtResource, ZtString("old"));
    h.revert(c.text);
    EXPECT_EQ(h.length(), c.hashLength);
    EXPECT_EQ(h.get("old"), nullptr);
    std::string items;
    bool first = true;
    // Empty slots return null. The first flag keeps a comma from leading the expected text.
    for (int i = 0; i < h.size(); ++i) {
      if (const ZtResource* r = h.slotValue(i)) {
        items += (first ? "" : ",") + text(r->fullname());
        first = false;
      }
    }
    EXPECT_EQ(text(h.convert()), items);
  }
  // Keys: an unknown class sits under "unknown.", the last item of a key wins.
  ZtResourceHash h;
  // foo.bar is keyed "unknown.bar", and the second host.a (2/3) replaces the first.
  h.revert("foo.bar=1/2,host.a=1/2,host.a=2/3,unlimited.tokens");
  ASSERT_NE(h.get("unknown.bar"), nullptr);
  ASSERT_NE(h.get("host.a"), nullptr);
  EXPECT_EQ(show(*h.get("host.a")), "2|a|2|3");
  // The unlimited resource survives a write and a read.
  ZtResourceHash back;
  back.revert(h.convert());
  ASSERT_NE(back.get("unlimited.tokens"), nullptr);
  EXPECT_EQ(back.get("unlimited.tokens")->cls(), 1);
  // After the round trip, the unlimited resource keeps class 1 and still accepts any count.
  EXPECT_TRUE(back.check("unlimited.tokens=99"));

  // Dynamic totals: the full text keeps the kind, the simple one the numbers.
  ZtResourceList dyn;
  dyn.revert("host.v=value 7,host.p=1/2");
  EXPECT_EQ(text(dyn.convert()), "host.v=value 7,host.p=1/2");
  // The value kind has not been refreshed, so the simple text shows its numbers as 0/0.
  EXPECT_EQ(text(dyn.simpleconvert()), "host.v=0/0,host.p=1/2");

  // find looks at names only.
  ZtResourceList found;
  found.revert("global.lic=1/2,host.lic=3/4,host.p=1");
  // find() compares names only and returns the first match in list order, here the global lic
  // (class 3). It does not accept a class prefix, and it is case-sensitive.
  ASSERT_NE(found.find("lic"), nullptr);
  EXPECT_EQ(found.find("lic")->cls(), 3);
  EXPECT_EQ(found.find("host.p"), nullptr);
  EXPECT_EQ(found.find("Lic"), nullptr);

  // Reverting from the text of an own resource.
  found.get(0)->name("a=1/2,host.b=3");
  // "a=1/2" takes "a" as an unknown class word and writes as empty text, while "host.b=3" reads as
  // 0/3.
  found.revert(found.get(0)->name());
  EXPECT_EQ(text(found.convert()), ",host.b=0/3");
}

// host.processors=1/4
const char kResourceItems[] =
    "00 01 00 03 00 00 00 0a 70 72 6f 63 65 73 73 6f 72 73"
    "00 02 00 01 00 00 00 04"
    "00 03 00 01 00 00 00 01"
    "00 04 00 01 00 00 00 02";

// The resource record has type 10 and XML name "resource", with XML elements in the order name,
// total, used, cls. A default resource packs the same four items as the one compared byte for byte
// here.
TEST(ZtResource, RecordForms) {
  ZtResource r{ZtString("host.processors=1/4")};
  EXPECT_EQ(r.type(), 10);
  EXPECT_STREQ(r.typeXML(), "resource");
  const std::string b = bytes((std::string("00 00 00 01") + kResourceItems).c_str());
  EXPECT_EQ(packed(r), b);
  ZtResource fresh;
  EXPECT_EQ(packed(fresh), bytes("00 00 00 01  00 01 00 03 00 00 00 00  00 02 00 01 00 00 00 00"
                                 "00 03 00 01 00 00 00 00  00 04 00 01 00 00 00 00"));
  const char kXML[] =
      "<version>1</version>\n"
      "<object type = 'resource'>\n"
      "\t<name>processors</name>\n"
      "\t<total>4</total>\n"
      "\t<used>1</used>\n"
      "\t<cls>2</cls>\n"
      "</object>";
  EXPECT_EQ(xml(r), kXML);
  ZtResource viaBinary, viaXML;
  ASSERT_EQ(unpackExact(viaBinary, b), 0);
  ASSERT_EQ(unpackXML(viaXML, kXML), 0);
  EXPECT_EQ(show(viaBinary), "2|processors|1|4");
  EXPECT_EQ(show(viaXML), "2|processors|1|4");

  // The dynamic total does not travel.
  ZtResource dyn{ZtString("host.v=value 7")};
  ZtResource dynBack;
  ASSERT_EQ(unpackExact(dynBack, packed(dyn)), 0);
  EXPECT_EQ(text(dynBack.fullname()), "host.v=0/0");
  // Reads every truncated prefix of the packed 1/4 resource into a fresh object.
  forEachPrefix<ZtResource>(b);

  ZtResourceList list;
  list.revert("host.processors=1/4,unlimited.t");
  // The list record has type 11 and the hash type 67. Both keep the unlimited item and the numbers
  // through a round trip.
  EXPECT_EQ(list.type(), 11);
  EXPECT_STREQ(list.typeXML(), "resource_list");
  ZtResourceList listBack;
  ASSERT_EQ(unpackExact(listBack, packed(list)), 0);
  EXPECT_EQ(text(listBack.convert()), "host.processors=1/4,unlimited.t");
  ZtResourceList listXML;
  ASSERT_EQ(unpackXML(listXML, xml(list)), 0);
  EXPECT_EQ(text(listXML.convert()), "host.processors=1/4,unlimited.t");
  ZtResourceHash hash;
  hash.revert("host.processors=1/4");
  EXPECT_EQ(hash.type(), 67);
  EXPECT_STREQ(hash.typeXML(), "resource_hash");
  ZtResourceHash hashBack;
  ASSERT_EQ(unpackExact(hashBack, packed(hash)), 0);
  EXPECT_EQ(text(hashBack.convert()), "host.processors=1/4");
}

}  // namespace

}  // namespace zt_resource_test
