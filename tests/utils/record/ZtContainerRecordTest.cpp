// Lists and hashes as records: their binary and XML forms, decoding rules
// and the string list's own operations.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>
#include <utility>

#include "support/PackTestHelpers.h"
#include "support/PackTestRecords.h"
#include "utils/record/ZtIntHash.h"
#include "utils/record/ZtList.h"
#include "utils/record/ZtStringHash.h"
#include "utils/record/ZtStringList.h"

// Apart from the other test files compiled in the same batch.
namespace zt_container_record_test {

using namespace packtest;

namespace {

// A list whose elements are whole Inner records. Its type number 907 (03 8B) is what a record
// holding it writes as the nested type in front of the list's own items.
class InnerList : public ZtList<Inner> {
 public:
  int type() const override { return 907; }
  const char* typeXML() const override { return "inner_list"; }
};

// A hash of records: keys to Inner values.
class InnerHash : public ZtHash<Inner> {
 public:
  int type() const override { return 909; }
  const char* typeXML() const override { return "inner_hash"; }
};

// Two lists under one tag, told apart by their type numbers (55 and 907).
class TwoLists : public ZtPack {
 public:
  int type() const override { return 908; }
  const char* typeXML() const override { return "two_lists"; }
  ZtStringList strings;
  InnerList inners;
  ZtStringHash hash;
  ZT_PACK_FIELDS(TwoLists, ZtPack)
};

// Each row gives the item tag, the XML element name and the member. The strings and inners rows
// share tag 3 and the hash uses tag 4. Packing follows the row order, as the expected bytes in
// ListsAndHashesInsideARecord show.
const ZtFieldTable<TwoLists>& TwoLists::fields() {
  static const ZtFieldTable<TwoLists> t{
      {3, "strings", &TwoLists::strings},
      {3, "inners", &TwoLists::inners},
      {4, "hash", &TwoLists::hash},
  };
  return t;
}

// A container that names its XML name but not its type number cannot be
// built: it would travel under the record base's type.
template <class C>
struct XmlNameOnly : C {
  const char* typeXML() const override { return "x"; }
};
// Checked at compile time for each of the three container bases: overriding typeXML alone leaves
// every one of them abstract.
static_assert(std::is_abstract<XmlNameOnly<ZtList<ZtString>>>::value, "list type is abstract");
static_assert(std::is_abstract<XmlNameOnly<ZtHash<ZtString>>>::value, "hash type is abstract");
static_assert(std::is_abstract<XmlNameOnly<ZtDataHash<int>>>::value, "data hash type is abstract");

// The four-byte version word 1. Every packed form here starts with it, so hand-written item bytes
// are prefixed with it before decoding.
const std::string kVersion = bytes("00 00 00 01");

std::string joined(const ZtStringList& l) { return text(l.join(",")); }

// Each element contributes its text, and a default element contributes an empty field. So "p,"
// means p followed by one default element.
std::string joined(const InnerList& l) {
  std::string out;
  for (int i = 0; i < l.length(); ++i) out += (i ? "," : "") + text(l.get(i)->text);
  return out;
}

// Each item is pushed as a uniquely owned ZtString, so the list owns it. The list is returned by
// value, which relies on the list's move.
ZtStringList listOf(std::initializer_list<const char*> items) {
  ZtStringList l;
  for (const char* s : items) l.push(std::make_unique<ZtString>(s));
  return l;
}

TEST(ZtStringList, BinaryForm) {
  ZtStringList empty;
  empty.pack();
  // Even an empty list writes its count item after the version word: tag 1, kind 1 (an int), value
  // 0.
  EXPECT_EQ(hex(empty), "00 00 00 01 00 01 00 01 00 00 00 00");
  ZtStringList l = listOf({"a", "bc"});
  l.pack();
  // Each element is tag 10 (0A), kind 3 (a string), a four-byte length and the bytes. For example,
  // "bc" is 00 0A 00 03 00 00 00 02 62 63.
  EXPECT_EQ(hex(l),
            "00 00 00 01 00 01 00 01 00 00 00 02 00 0A 00 03 00 00 00 01 61 "
            "00 0A 00 03 00 00 00 02 62 63");
  EXPECT_EQ(l.type(), 55);
  EXPECT_STREQ(l.typeXML(), "string_list");
}

TEST(ZtStringList, DecodingReadsAtMostCountElementsAndAppends) {
  const char* a = "00 0A 00 03 00 00 00 01 61 ";
  const char* b = "00 0A 00 03 00 00 00 01 62 ";
  const char* c = "00 0A 00 03 00 00 00 01 63 ";
  struct Case {
    const char* name;
    const char* start;  // an element held before, or null
    std::string items;
    const char* result;
  };
  // Traces: with count 2 and three items, the third is never read. With count 3 and two items,
  // decoding stops at the end. Elements without a preceding count item are ignored. An int item or
  // a tag-0B string still takes a slot as an empty element. A kind-7 item becomes an empty
  // element, and c after it is not read even though 3 were announced.
  const Case kCases[] = {
      {"empty", nullptr, "00 01 00 01 00 00 00 00", ""},
      {"count 2, three items", nullptr, std::string("00 01 00 01 00 00 00 02 ") + a + b + c, "a,b"},
      {"count 3, two items", nullptr, std::string("00 01 00 01 00 00 00 03 ") + a + b, "a,b"},
      {"appends", "x", std::string("00 01 00 01 00 00 00 02 ") + a + b, "x,a,b"},
      {"no count", nullptr, std::string(a) + b, ""},
      {"element of another kind", nullptr,
       std::string("00 01 00 01 00 00 00 02 00 0A 00 01 00 00 00 05 ") + b, ",b"},
      {"element of another tag", nullptr,
       std::string("00 01 00 01 00 00 00 02 00 0B 00 03 00 00 00 01 7A ") + b, ",b"},
      {"kind 7 ends the list", nullptr,
       std::string("00 01 00 01 00 00 00 03 ") + a + "00 0A 00 07 00 00 00 00 00 00 00 01 " + c,
       "a,"},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.name);
    ZtStringList l;
    if (k.start) l.push(std::make_unique<ZtString>(k.start));
    // Expected to return 0 in every case, including those that drop elements or turn them into
    // default elements.
    EXPECT_EQ(unpackExact(l, kVersion + bytes(k.items.c_str())), 0);
    EXPECT_EQ(joined(l), k.result);
  }
}

TEST(ZtList, RecordElementsAndAWrongNestedTypeEndsTheList) {
  // Tag 10, kind 4 (a nested record), record type 105 (69), content length 9, then Inner's one
  // item: text under tag 1, kind 3, length 1.
  const char* p = "00 0A 00 04 00 00 00 69 00 00 00 09 00 01 00 03 00 00 00 01 70 ";
  const char* q = "00 0A 00 04 00 00 00 69 00 00 00 09 00 01 00 03 00 00 00 01 71 ";
  // A record of type 106 (6A) with 8 content bytes, holding one int item. The length is right;
  // only the type differs from what the list expects.
  const char* other = "00 0A 00 04 00 00 00 6A 00 00 00 08 00 01 00 01 00 00 00 05 ";
  InnerList l;
  l.push(std::make_unique<Inner>());
  l.get(0)->text = "p";
  l.push(std::make_unique<Inner>());
  l.get(1)->text = "q";
  l.pack();
  // Each element is exactly 21 bytes: 12 for the head, type and length, plus 9 for the text item.
  // Taking 21 bytes of p and q drops the trailing space of the literals.
  EXPECT_EQ(hex(l), "00 00 00 01 00 01 00 01 00 00 00 02 " + hex(bytes(p).data(), 21) + " " +
                        hex(bytes(q).data(), 21));
  InnerList back;
  // The packed buffer already starts with the version word, so it is fed back unchanged.
  EXPECT_EQ(back.unpack(l.packContents(), l.packSize()), 0);
  EXPECT_EQ(joined(back), "p,q");

  // The element of type 106 is appended as a default element, and the
  // list's decoding stops there.
  InnerList mixed;
  // The list expects 3 elements: p, a type-106 record, then q. A second count item and another q
  // follow. Only p and an empty element come out; q and everything after the wrong type stay
  // unread.
  EXPECT_EQ(unpackExact(mixed, kVersion + bytes((std::string("00 01 00 01 00 00 00 03 ") + p +
                                                  other + q + "00 01 00 01 00 00 00 01 " + q)
                                                     .c_str())),
            0);
  EXPECT_EQ(joined(mixed), "p,");
}

// A decoded list's elements, however they are made, are the list's to
// delete one by one, or the caller's once taken out: an element taken out
// outlives the list and may be deleted on another thread, one put into
// another list is deleted by that list.  The count the bytes announce may
// be more or fewer than the elements that follow, or one of them cut.
TEST(ZtList, DecodedElementsAreReleasedOneByOneAndOutliveTheList) {
  // Formats the character as two hex digits. The resulting element is one Inner record with a
  // one-byte text, 21 bytes in all.
  auto element = [](char c) {
    char b[4];
    std::snprintf(b, sizeof b, "%02X", static_cast<unsigned char>(c));
    return std::string("00 0A 00 04 00 00 00 69 00 00 00 09 00 01 00 03 00 00 00 01 ") + b + " ";
  };
  // Writes the count item with n as four big-endian bytes. For example, 1000000 gives 00 0F 42 40.
  auto count = [](int n) {
    char b[48];
    std::snprintf(b, sizeof b, "00 01 00 01 %02X %02X %02X %02X ", (n >> 24) & 0xFF,
                  (n >> 16) & 0xFF, (n >> 8) & 0xFF, n & 0xFF);
    return std::string(b);
  };
  const std::string five = element('a') + element('b') + element('c') + element('d') + element('e');
  struct Case {
    std::string items;
    const char* result;
    // Taken in the order remove(1), shift, pop. From a..e this gives b, a, e. From x,y it gives x,
    // then y, because remove needs at least 3 elements. From "a,b," the pop yields the empty
    // element, so only "ba" is seen.
    const char* taken;  // the texts of elements 1, 0 and the last, taken out
  };
  const Case cases[] = {
      {count(5) + five, "a,b,c,d,e", "bae"},
      // Far more announced than follow: as many as the bytes hold.
      {count(0x7FFFFFFF) + five, "a,b,c,d,e", "bae"},
      {count(1000000) + element('x') + element('y'), "x,y", "xy"},
      // Fewer announced: the rest are passed over.
      {count(3) + five, "a,b,c", "bac"},
      // The third element's length runs past the end: it stays a default
      // element and the list ends.
      {count(5) + element('a') + element('b') + "00 0A 00 04 00 00 00 69 00 00 00 40 00 01 ",
       "a,b,", "ba"},
      {count(1) + five, "a", "a"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.result);
    std::vector<Inner*> taken;
    InnerList keeper;
    {
      InnerList l;
      EXPECT_EQ(unpackExact(l, kVersion + bytes(k.items.c_str())), 0);
      EXPECT_EQ(joined(l), k.result);
      const int n = l.length();
      // The guards follow the length n read just above. With five elements, c and d remain after
      // the three removals, and d goes to keeper. With count(3), nothing is left for keeper.
      if (n >= 3) taken.push_back(l.remove(1));
      if (n >= 2) taken.push_back(l.shift());
      taken.push_back(l.pop());
      // One more is handed to another list, which deletes it.
      if (l.length() > 0) keeper.push(l.pop());
    }
    // The list is gone; what was taken out is whole and may grow.
    std::string texts;
    for (Inner* e : taken) {
      ASSERT_NE(e, nullptr);
      // Uses the stored length, so an empty element's text adds nothing to texts.
      texts += std::string(e->text.value(), static_cast<size_t>(e->text.length()));
      // Assigning a long text checks that each taken element can still change its own string after
      // the list that decoded it was destroyed.
      e->text = "a text longer than what a string holds inside itself";
    }
    EXPECT_EQ(texts, k.taken);
    EXPECT_EQ(std::string(taken.back()->text.value()),
              "a text longer than what a string holds inside itself");
    // The first taken is deleted on another thread, the rest here.
    std::thread other([&] { delete taken.front(); });
    other.join();
    // Counts down from the last index to 1, deleting every element except the front one, which the
    // other thread already deleted. With a single taken element, the loop body never runs.
    for (size_t i = taken.size(); i-- > 1;) delete taken[i];
  }
}

TEST(ZtList, ARecordElementOfAnotherKindIsADefaultElement) {
  // Unlike a nested record of another type, an item of another kind or
  // tag gives a default element and the list goes on.
  const char* q = "00 0A 00 04 00 00 00 69 00 00 00 09 00 01 00 03 00 00 00 01 71 ";
  InnerList l;
  // Count 3. The first item is a string element where an Inner record is expected. The second is a
  // record of Inner's type but under tag 0B, with zero content length. Both become empty elements,
  // and q is still read as the third.
  EXPECT_EQ(unpackExact(l, kVersion + bytes((std::string("00 01 00 01 00 00 00 03 "
                                                          "00 0A 00 03 00 00 00 01 70 "
                                                          "00 0B 00 04 00 00 00 69 00 00 00 00 ") +
                                              q)
                                                 .c_str())),
            0);
  EXPECT_EQ(joined(l), ",,q");
}

TEST(ZtHash, RecordValues) {
  InnerHash h;
  Inner* v = new Inner;
  v->text = "v";
  h.set(v, ZtString("k"));  // slot 107 mod 17 = 5
  h.set(nullptr, ZtString("n"));
  // The count says 2, though only k's pair follows: the null value under n is counted, but neither
  // its key nor its value is written. Keys use tag 10 and values use tag 30 (1E).
  const char* kBytes =
      "00 00 00 01 00 01 00 01 00 00 00 02 "
      "00 0A 00 03 00 00 00 01 6B "
      "00 1E 00 04 00 00 00 69 00 00 00 09 00 01 00 03 00 00 00 01 76";
  h.pack();
  EXPECT_EQ(hex(h), kBytes);
  InnerHash back;
  // kBytes already starts with the version word. Only one pair is present, so the count of 2
  // yields one entry.
  ASSERT_EQ(unpackExact(back, bytes(kBytes)), 0);
  ASSERT_EQ(back.length(), 1);
  EXPECT_EQ(text(back.get("k")->text), "v");

  // A value of another nested type is skipped: the key gets a default
  // value and the next entry is still read.
  InnerHash mixed;
  // a's value has type 106 with a consistent length of 8, so it is skipped and a keeps an empty
  // Inner. b's value of type 105 is then read as w.
  EXPECT_EQ(unpackExact(mixed, kVersion + bytes("00 01 00 01 00 00 00 02 "
                                                 "00 0A 00 03 00 00 00 01 61 "
                                                 "00 1E 00 04 00 00 00 6A 00 00 00 08 "
                                                 "00 01 00 01 00 00 00 05 "
                                                 "00 0A 00 03 00 00 00 01 62 "
                                                 "00 1E 00 04 00 00 00 69 00 00 00 09 "
                                                 "00 01 00 03 00 00 00 01 77")),
            0);
  ASSERT_EQ(mixed.length(), 2);
  EXPECT_EQ(text(mixed.get("a")->text), "");
  EXPECT_EQ(text(mixed.get("b")->text), "w");

  // The null value under n leaves no key or element in the XML, just as in the binary form.
  EXPECT_EQ(xml(h),
            "<version>1</version>\n"
            "<object type = 'inner_hash'>\n"
            "\t<key>k</key>\n"
            "\t<element>\n\t\t<object type = 'inner'>\n\t\t\t<text>v</text>\n\t\t</object>\n"
            "\t</element>\n"
            "</object>");
  InnerHash fromXml;
  // The nested objects carry no type attribute and are still read as Inner. The trailing key z has
  // no element and gets an empty value.
  const std::string doc =
      "<d><version>1</version><object type = 'inner_hash'>"
      "<key>k</key><element><object><text>v</text></object></element>"
      "<key>m</key><element><object><text>w</text></object></element>"
      "<key>z</key></object></d>";
  ASSERT_EQ(fromXml.unpackXML(doc.data(), static_cast<int>(doc.size())), 0);
  ASSERT_EQ(fromXml.length(), 3);
  EXPECT_EQ(text(fromXml.get("k")->text), "v");
  EXPECT_EQ(text(fromXml.get("m")->text), "w");
  EXPECT_EQ(text(fromXml.get("z")->text), "");
}

TEST(ZtStringHash, BinaryFormFollowsSlotOrder) {
  ZtStringHash h;
  h.set(new ZtString("y"), ZtString("b"));  // slot 13
  h.set(new ZtString("x"), ZtString("a"));  // slot 12
  // Though b was set first, a's pair comes first. Pairs are written in slot order, 12 before 13,
  // with values under tag 30 as strings.
  h.pack();
  const std::string kBytes =
      "00 00 00 01 00 01 00 01 00 00 00 02 "
      "00 0A 00 03 00 00 00 01 61 00 1E 00 03 00 00 00 01 78 "
      "00 0A 00 03 00 00 00 01 62 00 1E 00 03 00 00 00 01 79";
  EXPECT_EQ(hex(h), kBytes);
  ZtStringHash back;
  ASSERT_EQ(unpackExact(back, bytes(kBytes.c_str())), 0);
  ASSERT_EQ(back.length(), 2);
  EXPECT_EQ(text(*back.get("a")), "x");
  EXPECT_EQ(text(*back.get("b")), "y");
  EXPECT_EQ(h.type(), 56);
}

TEST(ZtStringHash, NullValuesAreCountedButNotWritten) {
  ZtStringHash h;
  h.set(nullptr, ZtString("a"));
  h.set(new ZtString("y"), ZtString("b"));
  // The count item still says 2, but the only pair written is b's.
  h.pack();
  EXPECT_EQ(hex(h), "00 00 00 01 00 01 00 01 00 00 00 02 "
                    "00 0A 00 03 00 00 00 01 62 00 1E 00 03 00 00 00 01 79");
  ZtStringHash back;
  back.unpack(h.packContents(), h.packSize());
  // Only b's pair is in the bytes, so decoding makes one entry, despite the count of 2.
  EXPECT_EQ(back.length(), 1);
  EXPECT_EQ(text(*back.get("b")), "y");
}

TEST(ZtStringHash, DecodingPairsKeysWithValues) {
  struct Case {
    const char* name;
    const char* items;
    const char* a;  // value under "a" afterwards, "-" for none
    int length;
  };
  // Traces: a key with no value item, or with a value under tag 1F, stays with an empty string.
  // Equal keys replace, so the later z wins. No count, or count 0, reads nothing. Count 1 stops
  // before b's pair. A kind-7 value leaves a empty and ends decoding, so b is never read.
  const Case kCases[] = {
      {"key without value item", "00 01 00 01 00 00 00 01 00 0A 00 03 00 00 00 01 61", "", 1},
      {"equal key replaces",
       "00 01 00 01 00 00 00 02 00 0A 00 03 00 00 00 01 61 00 1E 00 03 00 00 00 01 78 "
       "00 0A 00 03 00 00 00 01 61 00 1E 00 03 00 00 00 01 7A",
       "z", 1},
      {"value of another tag stays empty",
       "00 01 00 01 00 00 00 01 00 0A 00 03 00 00 00 01 61 00 1F 00 03 00 00 00 01 78", "", 1},
      {"no count", "00 0A 00 03 00 00 00 01 61 00 1E 00 03 00 00 00 01 78", "-", 0},
      {"count 1, two entries",
       "00 01 00 01 00 00 00 01 00 0A 00 03 00 00 00 01 61 00 1E 00 03 00 00 00 01 78 "
       "00 0A 00 03 00 00 00 01 62 00 1E 00 03 00 00 00 01 79",
       "x", 1},
      {"count 0", "00 01 00 01 00 00 00 00 00 0A 00 03 00 00 00 01 61 00 1E 00 03 00 00 00 01 78",
       "-", 0},
      {"empty value item", "00 01 00 01 00 00 00 01 00 0A 00 03 00 00 00 01 61 00 1E 00 03 00 00 00 00",
       "", 1},
      {"kind 7 value ends the hash",
       "00 01 00 01 00 00 00 02 00 0A 00 03 00 00 00 01 61 00 1E 00 07 00 00 00 00 00 00 00 01 "
       "00 0A 00 03 00 00 00 01 62 00 1E 00 03 00 00 00 01 79",
       "", 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ZtStringHash h;
    EXPECT_EQ(unpackExact(h, kVersion + bytes(c.items)), 0);
    EXPECT_EQ(h.length(), c.length);
    // get gives null for an absent key, which the table marks as "-".
    const ZtString* a = h.get("a");
    EXPECT_EQ(a ? text(*a) : "-", c.a);
  }
}

TEST(ZtIntHash, BinaryForm) {
  ZtIntHash h;
  h.set(-5, ZtString("n"));
  h.pack();
  // The int value is written under tag 30 as kind 1, four bytes in two's complement: -5 is FF FF
  // FF FB.
  EXPECT_EQ(hex(h), "00 00 00 01 00 01 00 01 00 00 00 01 "
                    "00 0A 00 03 00 00 00 01 6E 00 1E 00 01 FF FF FF FB");
  ZtIntHash back;
  back.set(3, ZtString("m"));
  // Decoding adds to what the hash holds: m=3 set beforehand survives beside n.
  back.unpack(h.packContents(), h.packSize());
  EXPECT_EQ(back.get("n"), -5);
  EXPECT_EQ(back.get("m"), 3);
  ZtIntHash lone;
  lone.set(9, ZtString("k"));
  // The return value is not checked. Only the effect counts: the key k, with no value item, is set
  // to 0, replacing the 9 it held.
  unpackExact(lone, kVersion + bytes("00 01 00 01 00 00 00 01 00 0A 00 03 00 00 00 01 6B"));
  EXPECT_EQ(lone.get("k"), 0);
  EXPECT_EQ(lone.length(), 1);
  EXPECT_EQ(h.type(), 176);
  EXPECT_STREQ(h.typeXML(), "int_hash");
}

TEST(ZtContainerRecords, ListsAndHashesInsideARecord) {
  // Tag 3, kind 4, type 55 (37), content length 17 (11): 8 for the count item plus 9 for the one
  // string element.
  const std::string strings = "00 03 00 04 00 00 00 37 00 00 00 11 "
                              "00 01 00 01 00 00 00 01 00 0A 00 03 00 00 00 01 73 ";
  // Same tag 3, type 907 (03 8B), length 29 (1D): the 8-byte count item plus one 21-byte Inner
  // element.
  const std::string inners = "00 03 00 04 00 00 03 8B 00 00 00 1D 00 01 00 01 00 00 00 01 "
                             "00 0A 00 04 00 00 00 69 00 00 00 09 00 01 00 03 00 00 00 01 69 ";
  // Tag 4, type 56 (38), length 26 (1A): the count item, then a 9-byte key and a 9-byte value.
  // This literal has no trailing space.
  const std::string hash = "00 04 00 04 00 00 00 38 00 00 00 1A 00 01 00 01 00 00 00 01 "
                           "00 0A 00 03 00 00 00 01 6B 00 1E 00 03 00 00 00 01 76";
  TwoLists t;
  t.strings.push(std::make_unique<ZtString>("s"));
  t.inners.push(std::make_unique<Inner>());
  t.inners.get(0)->text = "i";
  t.hash.set(new ZtString("v"), ZtString("k"));
  t.pack();
  EXPECT_EQ(hex(t), "00 00 00 01 " + strings + inners + hash);
  // The second order moves the hash first. The " " is needed because the hash literal ends without
  // a space. The type numbers, not the order, decide which member each tag-3 record fills.
  const std::string kOrders[] = {strings + inners + hash, hash + " " + inners + strings};
  for (const auto& items : kOrders) {
    SCOPED_TRACE(items);
    TwoLists back;
    EXPECT_EQ(unpackExact(back, kVersion + bytes(items.c_str())), 0);
    EXPECT_EQ(joined(back.strings), "s");
    EXPECT_EQ(joined(back.inners), "i");
    ASSERT_NE(back.hash.get("k"), nullptr);
    EXPECT_EQ(text(*back.hash.get("k")), "v");
  }
  // Every prefix decodes within its bytes.
  const std::string full(t.packContents(), t.packSize());
  forEachPrefix<TwoLists>(full);
  // And through XML.
  TwoLists viaXml;
  ASSERT_EQ(readBack(t, viaXml), 0);
  EXPECT_EQ(joined(viaXml.strings), "s");
  EXPECT_EQ(joined(viaXml.inners), "i");
  EXPECT_EQ(text(*viaXml.hash.get("k")), "v");
}

TEST(ZtStringList, XMLFormHasOneItemPerElement) {
  ZtStringList l = listOf({"a", "b&", "c"});
  // The & in "b&" is written as &amp; and comes back as & on reading.
  EXPECT_EQ(xml(l),
            "<version>1</version>\n"
            "<object type = 'string_list'>\n"
            "\t<item>a</item>\n"
            "\t<item>b&amp;</item>\n"
            "\t<item>c</item>\n"
            "</object>");
  ZtStringList back = listOf({"x"});
  ASSERT_EQ(readBack(l, back), 0);
  // XML decoding appends too, so the x held before stays first.
  EXPECT_EQ(joined(back), "x,a,b&,c");
}

TEST(ZtList, XMLFormOfRecordElements) {
  InnerList l;
  l.push(std::make_unique<Inner>());
  l.get(0)->text = "p";
  l.push(std::make_unique<Inner>());
  // The second element was never given text, but it is still written as a full object with an
  // empty text tag.
  EXPECT_EQ(xml(l),
            "<version>1</version>\n"
            "<object type = 'inner_list'>\n"
            "\t<item>\n\t\t<object type = 'inner'>\n\t\t\t<text>p</text>\n\t\t</object>\n\t</item>\n"
            "\t<item>\n\t\t<object type = 'inner'>\n\t\t\t<text></text>\n\t\t</object>\n\t</item>\n"
            "</object>");
  InnerList back;
  ASSERT_EQ(readBack(l, back), 0);
  EXPECT_EQ(joined(back), "p,");
}

TEST(ZtStringHash, XMLFormHasKeyAndElementPairs) {
  ZtStringHash h;
  h.set(new ZtString("y"), ZtString("b"));
  h.set(new ZtString("x"), ZtString("a"));
  h.set(nullptr, ZtString("c"));
  // The null value under c is left out, key included, so reading back gives 2 entries.
  EXPECT_EQ(xml(h),
            "<version>1</version>\n"
            "<object type = 'string_hash'>\n"
            "\t<key>a</key>\n\t<element>x</element>\n"
            "\t<key>b</key>\n\t<element>y</element>\n"
            "</object>");
  ZtStringHash back;
  ASSERT_EQ(readBack(h, back), 0);
  EXPECT_EQ(back.length(), 2);
  EXPECT_EQ(text(*back.get("b")), "y");

  ZtStringHash partial;
  const std::string doc =
      "<d><version>1</version><object type = 'string_hash'><key>a</key><element>x</element>"
      "<key>b</key></object></d>";
  // b has a key but no element, so it is stored with an empty string, not left out.
  ASSERT_EQ(partial.unpackXML(doc.data(), static_cast<int>(doc.size())), 0);
  EXPECT_EQ(partial.length(), 2);
  EXPECT_EQ(text(*partial.get("a")), "x");
  EXPECT_EQ(text(*partial.get("b")), "");
}

TEST(ZtIntHash, XMLForm) {
  ZtIntHash h;
  h.set(-5, ZtString("n"));
  EXPECT_EQ(xml(h), "<version>1</version>\n<object type = 'int_hash'>\n"
                    "\t<key>n</key>\n\t<element>-5</element>\n</object>");
  ZtIntHash back;
  ASSERT_EQ(readBack(h, back), 0);
  EXPECT_EQ(back.get("n"), -5);
  // A key without its element stores 0, replacing what the key held.
  ZtIntHash partial;
  partial.set(9, ZtString("k"));
  // k's key is followed directly by another key, so k gets 0. j's value comes from an element1 tag
  // and is still read as 12.
  const std::string doc = "<d><version>1</version><object type = 'int_hash'><key>k</key>"
                          "<key>j</key><element1>12</element1></object></d>";
  ASSERT_EQ(partial.unpackXML(doc.data(), static_cast<int>(doc.size())), 0);
  EXPECT_EQ(partial.length(), 2);
  EXPECT_EQ(partial.get("k"), 0);
  EXPECT_EQ(partial.get("j"), 12);
}

TEST(ZtContainerRecords, XMLFormInsideARecord) {
  TwoLists t;
  t.strings.push(std::make_unique<ZtString>("s"));
  t.inners.push(std::make_unique<Inner>());
  t.inners.get(0)->text = "i";
  t.hash.set(new ZtString("v"), ZtString("k"));
  // Each field appears under its XML name from the field table, with the nested container's own
  // object and type attribute inside it, one tab deeper per level.
  EXPECT_EQ(xml(t),
            "<version>1</version>\n"
            "<object type = 'two_lists'>\n"
            "\t<strings>\n"
            "\t\t<object type = 'string_list'>\n"
            "\t\t\t<item>s</item>\n"
            "\t\t</object>\n"
            "\t</strings>\n"
            "\t<inners>\n"
            "\t\t<object type = 'inner_list'>\n"
            "\t\t\t<item>\n"
            "\t\t\t\t<object type = 'inner'>\n"
            "\t\t\t\t\t<text>i</text>\n"
            "\t\t\t\t</object>\n"
            "\t\t\t</item>\n"
            "\t\t</object>\n"
            "\t</inners>\n"
            "\t<hash>\n"
            "\t\t<object type = 'string_hash'>\n"
            "\t\t\t<key>k</key>\n"
            "\t\t\t<element>v</element>\n"
            "\t\t</object>\n"
            "\t</hash>\n"
            "</object>");
}

TEST(ZtContainerRecords, CopiesAreDeepAndStartWithoutABuffer) {
  ZtStringList l = listOf({"a", "b"});
  l.pack();
  // The copy gets no packed buffer (packSize 0) even though l was packed. Changing l afterwards
  // leaves the copy's elements as they were.
  ZtStringList c(l);
  EXPECT_EQ(c.packSize(), 0);
  l.get(0)->copy("changed");
  EXPECT_EQ(joined(c), "a,b");
  ZtStringList d = listOf({"z"});
  // Assignment replaces d's z entirely rather than appending.
  d = c;
  EXPECT_EQ(joined(d), "a,b");

  ZtStringHash h;
  h.set(new ZtString("v"), ZtString("k"));
  ZtStringHash hc(h);
  h.get("k")->copy("w");
  EXPECT_EQ(text(*hc.get("k")), "v");
  ZtIntHash i;
  i.set(4, ZtString("k"));
  ZtIntHash ic;
  ic = i;
  EXPECT_EQ(ic.get("k"), 4);
}

// The string list must move without throwing both ways. The hashes need only be
// move-constructible, but must move-assign without throwing.
static_assert(std::is_nothrow_move_constructible<ZtStringList>::value &&
                  std::is_nothrow_move_assignable<ZtStringList>::value &&
                  std::is_move_constructible<ZtStringHash>::value &&
                  std::is_nothrow_move_assignable<ZtStringHash>::value &&
                  std::is_move_constructible<ZtIntHash>::value &&
                  std::is_nothrow_move_assignable<ZtIntHash>::value,
              "container records move");

TEST(ZtContainerRecords, MovesKeepTheEntriesAndTheirRecordForm) {
  const std::string kEmpty = "00 00 00 01 00 01 00 01 00 00 00 00";
  ZtStringList l = listOf({"a", "b"});
  l.push(std::make_unique<ZtString>("c"));
  l.pack();
  const std::string listBytes = hex(l);
  ZtStringList lm(std::move(l));
  // The moved-to list starts without a buffer, as a copy does, so it is packed again before its
  // bytes are compared.
  EXPECT_EQ(lm.packSize(), 0);  // a fresh record base, as in a copy
  lm.pack();
  EXPECT_EQ(hex(lm), listBytes);
  // The moved-from list packs as an empty list: version word and a count of 0.
  l.pack();
  EXPECT_EQ(hex(l), kEmpty);
  ZtStringList la = listOf({"z"});
  la = std::move(lm);
  la.pack();
  EXPECT_EQ(hex(la), listBytes);
  EXPECT_EQ(joined(la), "a,b,c");
  EXPECT_EQ(lm.length(), 0);

  ZtStringHash h;
  h.set(std::make_unique<ZtString>("v"), ZtString("k"));
  h.set(new ZtString("w"), ZtString("ha"));
  h.pack();
  const std::string hashBytes = hex(h);
  ZtStringHash hm(std::move(h));
  hm.pack();
  EXPECT_EQ(hex(hm), hashBytes);
  h.pack();
  EXPECT_EQ(hex(h), kEmpty);
  ZtStringHash ha;
  ha.set(new ZtString("x"), ZtString("x"));
  ha = std::move(hm);
  ha.pack();
  EXPECT_EQ(hex(ha), hashBytes);
  // Move-assignment drops what ha held before, so x is gone.
  EXPECT_EQ(ha.get("x"), nullptr);

  ZtIntHash i;
  i.set(4, ZtString("k"));
  i.pack();
  const std::string intBytes = hex(i);
  ZtIntHash im(std::move(i));
  im.pack();
  EXPECT_EQ(hex(im), intBytes);
  ZtIntHash ia;
  ia = std::move(im);
  ia.pack();
  EXPECT_EQ(hex(ia), intBytes);
  // After move-assignment, the source hash is left with no entries.
  EXPECT_EQ(im.length(), 0);
}

TEST(ZtStringList, JoinFindSort) {
  EXPECT_EQ(text(listOf({"a", "b", "c"}).join(",")), "a,b,c");
  EXPECT_EQ(text(listOf({"a"}).join(",")), "a");
  // Joining an empty list gives an undefined string, not an empty one.
  EXPECT_TRUE(listOf({}).join(",").isundef());
  ZtStringList l = listOf({"b", "", "a"});
  // find gives the index of the first equal element, or -1 when there is none.
  EXPECT_EQ(l.find("a"), 2);
  EXPECT_EQ(l.find("zz"), -1);
  l.sort();
  // The default sort puts the empty string before a and b, so the joined form starts with a comma.
  EXPECT_EQ(joined(l), ",a,b");
  // Negating the comparator's result reverses the order, which puts the empty string last.
  l.sort([](const ZtString* x, const ZtString* y) { return -zt_string_sort_func(x, y); });
  EXPECT_EQ(joined(l), "b,a,");
  ZtString empty, a("a"), b("b");
  // The comparator returns exactly -1, 0 or 1, and an empty string sorts before a.
  EXPECT_EQ(zt_string_sort_func(&empty, &a), -1);
  EXPECT_EQ(zt_string_sort_func(&b, &a), 1);
  EXPECT_EQ(zt_string_sort_func(&a, &a), 0);
}

}  // namespace

}  // namespace zt_container_record_test
