/*
 * Tests ZtProperty, a class, name and value read from text such as host.memory=2048, and the list
 * and hash containers that hold many of them. The class is an integer: 2 for host, 3 for global
 * and 0 for anything else. A leading class word such as value or watchdog in the value text
 * creates a typed value object whose text is mirrored into the plain value. Copies and records
 * carry only the plain fields. Lists and hashes are filled by revert from comma-separated text and
 * written back by convert or simpleconvert, and all three types round-trip through binary and XML
 * records.
 */
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <type_traits>

#include "support/PackTestHelpers.h"
#include "support/PackTestRecords.h"
#include "common/values/ZtProperty.h"
#include "common/values/ZtPropertyHash.h"
#include "common/values/ZtPropertyList.h"
#include "utils/record/ZtStringHash.h"
#include "common/values/ZtValue.h"
#include "common/values/ZtWatchDog.h"

// Apart from the other test files compiled in the same batch.
namespace zt_property_test {

using packtest::bytes;
using packtest::forEachPrefix;
using packtest::packed;
using packtest::text;
using packtest::unpackExact;
using packtest::unpackXML;
using packtest::xml;

namespace {

// The containers must move without throwing; for the hash's move constructor the check only
// requires that one exists.
static_assert(std::is_nothrow_move_constructible<ZtPropertyList>::value &&
                  std::is_nothrow_move_assignable<ZtPropertyList>::value &&
                  std::is_move_constructible<ZtPropertyHash>::value &&
                  std::is_nothrow_move_assignable<ZtPropertyHash>::value,
              "containers move");

// Class, name and value as "cls|name|value".
std::string show(const ZtProperty& p) {
  return std::to_string(p.cls()) + "|" + text(p.name()) + "|" + text(p.value());
}

TEST(ZtProperty, TextForms) {
  struct Case {
    const char* text;
    const char* fields;      // cls|name|value after fullname(text)
    const char* kind;        // class word of the typed value, or ""
    const char* resname;
    const char* simplename;
    const char* fullname;
  };
  // An unknown or wrongly cased class word gives class 0 and drops the value, and a missing period
  // gives an empty name. Braces or quotes group a value that holds spaces, and a token after the
  // closing quote is dropped. simplename quotes a value holding a space or newline. fullname keeps
  // the kind word with its source text, and a bare watchdog gains its default argument 30.
  const Case kCases[] = {
      {"host.memory=2048", "2|memory|2048", "", "host.memory", "host.memory=2048",
       "host.memory=2048"},
      {"global.site='north wing'", "3|site|north wing", "", "global.site",
       "global.site='north wing'", "global.site='north wing'"},
      {"host . cpus = 8", "2|cpus|8", "", "host.cpus", "host.cpus=8", "host.cpus=8"},
      {"foo.bar=5", "0|bar|", "", "unknown.bar", "unknown.bar=", "unknown.bar="},
      {"unknown.bar=5", "0|bar|", "", "unknown.bar", "unknown.bar=", "unknown.bar="},
      {"HOST.bar=5", "0|bar|", "", "unknown.bar", "unknown.bar=", "unknown.bar="},
      {"host.a.b=1", "2|a.b|1", "", "host.a.b", "host.a.b=1", "host.a.b=1"},
      {"host=1", "2||1", "", "host.", "host.=1", "host.=1"},
      {"host.tags={x y}", "2|tags|x y", "", "host.tags", "host.tags='x y'", "host.tags='x y'"},
      {"host.q=\"a b\" c", "2|q|a b", "", "host.q", "host.q='a b'", "host.q='a b'"},
      {"host.c=,", "2|c|,", "", "host.c", "host.c=,", "host.c=,"},
      {"global.empty=", "3|empty|", "", "global.empty", "global.empty=", "global.empty="},
      {"host.memory", "0||", "", "unknown.", "unknown.=", "unknown.="},
      {"", "0||", "", "unknown.", "unknown.=", "unknown.="},
      {"host.v=value hello", "2|v|hello", "value", "host.v", "host.v=hello",
       "host.v=value hello"},
      {"host.w=value 'a b'", "2|w|a b", "value", "host.w", "host.w='a b'",
       "host.w=value 'a b'"},
      {"host.m=value {a\nb}", "2|m|a\nb", "value", "host.m", "host.m='a\nb'",
       "host.m=value {a\nb}"},
      // A kind is taken whatever the class.
      {"foo.idle=watchdog 30", "0|idle|1", "watchdog", "unknown.idle", "unknown.idle=1",
       "unknown.idle=watchdog 30"},
      {"host.idle=watchdog 30", "2|idle|1", "watchdog", "host.idle", "host.idle=1",
       "host.idle=watchdog 30"},
      {"host.idle=  watchdog", "2|idle|1", "watchdog", "host.idle", "host.idle=1",
       "host.idle=watchdog 30"},
      // Not a class word of a kind: a plain first token.
      {"host.w=Watchdog 30", "2|w|Watchdog", "", "host.w", "host.w=Watchdog",
       "host.w=Watchdog"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    ZtProperty p{ZtString(c.text)};
    EXPECT_EQ(show(p), c.fields);
    // objectvalue is set only when the first value token is a known class word; the kind column is
    // that object's class.
    EXPECT_EQ(p.objectvalue() ? text(p.objectvalue()->cls()) : "", c.kind);
    EXPECT_EQ(text(p.resname()), c.resname);
    EXPECT_EQ(text(p.simplename()), c.simplename);
    EXPECT_EQ(text(p.fullname()), c.fullname);
    std::ostringstream os;
    os << p;
    EXPECT_EQ(os.str(), c.fullname);
    // The full form reads back as the same property.
    ZtProperty again{p.fullname()};
    EXPECT_EQ(show(again), show(p));
    EXPECT_EQ(text(again.fullname()), c.fullname);
  }
}

TEST(ZtProperty, ClassWords) {
  struct Case {
    int cls;
    const char* word;
  };
  // Only 2 and 3 map to words when writing; 1 and -1 fall back to unknown, like 0.
  const Case kWrite[] = {{0, "unknown"}, {1, "unknown"}, {2, "host"}, {3, "global"}, {-1, "unknown"}};
  for (const auto& c : kWrite) {
    SCOPED_TRACE(c.cls);
    EXPECT_EQ(text(ZtProperty(c.cls, "n", "v").clsstring()), c.word);
  }
  // Reading matches the words exactly, so a capital letter, an empty word or a plural gives class
  // 0.
  const Case kRead[] = {{2, "host"}, {3, "global"}, {0, "unknown"}, {0, "Host"}, {0, ""}, {0, "hosts"}};
  for (const auto& c : kRead) {
    SCOPED_TRACE(c.word);
    ZtProperty p(3, "n", "v");
    p.clsstring(c.word);
    EXPECT_EQ(p.cls(), c.cls);
  }
}

TEST(ZtProperty, ResnameSplitsAtTheFirstPeriod) {
  ZtProperty p(0, "old", "v");
  // The split is at the first period only, so a.b stays the name; text with no period sets the
  // class and empties the name.
  p.resname("global.a.b");
  EXPECT_EQ(show(p), "3|a.b|v");
  p.resname("host");
  EXPECT_EQ(show(p), "2||v");
}

TEST(ZtProperty, ParsingWithoutAValueKeepsTheOldValue) {
  ZtProperty p(2, "x", "old");
  // An empty value after the equals sign changes the class and name but keeps the old value, even
  // when the class becomes unknown. Text with no equals sign leaves the fields as they were.
  p.fullname("global.y=");
  EXPECT_EQ(show(p), "3|y|old");
  p.fullname("foo.z=new");
  EXPECT_EQ(show(p), "0|z|old");
  p.fullname("no equals sign");
  EXPECT_EQ(show(p), "0|z|old");
}

TEST(ZtProperty, CopiesTakeClassNameAndValueButNoTypedValue) {
  ZtProperty src{ZtString("host.idle=watchdog 30")};
  ASSERT_NE(src.objectvalue(), nullptr);

  // The copy constructor takes the plain fields, including the 1 the watchdog produced, but not
  // the typed value object.
  ZtProperty built(src);
  EXPECT_EQ(show(built), "2|idle|1");
  EXPECT_EQ(built.objectvalue(), nullptr);

  ZtProperty target{ZtString("global.t=value kept")};
  ZtValue* held = target.objectvalue();
  // Assignment copies the plain fields and keeps the target's own typed value object at the same
  // address.
  target = src;
  EXPECT_EQ(show(target), "2|idle|1");
  EXPECT_EQ(target.objectvalue(), held);

  // Assigning or copying a ZtString replaces only the value text.
  target = ZtString("text");
  EXPECT_EQ(show(target), "2|idle|text");
  target.copy(ZtString("more"));
  EXPECT_EQ(show(target), "2|idle|more");
}

TEST(ZtProperty, RefreshMirrorsTheTypedValue) {
  ZtStringHash readings;
  ZtProperty plain(2, "p", "v");
  // A property with no typed value has nothing to mirror, so refresh returns false.
  EXPECT_FALSE(plain.refresh(readings));

  ZtProperty p{ZtString("host.idle=watchdog 1")};
  EXPECT_EQ(text(p.value()), "1");
  // A last_activity reading of 120 takes the watchdog with argument 1 from 1 to 0. refresh returns
  // true only when the mirrored text changes, so the repeated call returns false.
  readings.set(new ZtString("120"), ZtString("last_activity"));
  EXPECT_TRUE(p.refresh(readings));
  EXPECT_EQ(text(p.value()), "0");
  EXPECT_FALSE(p.refresh(readings));
  EXPECT_EQ(text(p.value()), "0");
}

// Counts the value objects deleted.
int g_valuesDeleted = 0;
// Counts its own deletions, to show when a property frees the typed value it holds.
struct CountedValue : ZtValue {
  explicit CountedValue(const char* v) : ZtValue(ZtString(v)) {}
  ~CountedValue() override { ++g_valuesDeleted; }
};

TEST(ZtProperty, ANewTypedValueReleasesTheOneHeld) {
  g_valuesDeleted = 0;
  {
    ZtProperty p(2, "n", "");
    CountedValue* first = new CountedValue("a");
    p.value(first);
    EXPECT_EQ(text(p.value()), "a");
    // Setting the pointer already held must not free it, or the property would go on holding a
    // deleted object.
    p.value(first);  // the same object again is kept
    EXPECT_EQ(g_valuesDeleted, 0);
    p.value(new CountedValue("b"));
    EXPECT_EQ(g_valuesDeleted, 1);
    EXPECT_EQ(text(p.value()), "b");
  }
  // Leaving the scope frees the second value, which brings the count to 2.
  EXPECT_EQ(g_valuesDeleted, 2);
}

TEST(ZtProperty, ParsingAnotherKindReleasesTheOneHeld) {
  // Without the release the watchdog leaks (the leak checker fails this).
  ZtProperty p;
  p.fullname("host.idle=watchdog 30");
  p.fullname("host.idle=value 7");
  // The value kind replaces the watchdog, and its text 7 becomes the plain value.
  ASSERT_NE(p.objectvalue(), nullptr);
  EXPECT_EQ(text(p.objectvalue()->cls()), "value");
  EXPECT_EQ(text(p.fullname()), "host.idle=value 7");
  EXPECT_EQ(show(p), "2|idle|7");
}

// value "2048", name "memory", class 2.
const std::string kPropertyItems =
    "00 02 00 03 00 00 00 04 32 30 34 38"
    "00 01 00 03 00 00 00 06 6d 65 6d 6f 72 79"
    "00 03 00 01 00 00 00 02";
// The XML form lists the items in the same order as the binary form: value, name, then class.
const char kPropertyXML[] =
    "<version>1</version>\n"
    "<object type = 'property'>\n"
    "\t<value>2048</value>\n"
    "\t<name>memory</name>\n"
    "\t<cls>2</cls>\n"
    "</object>";

TEST(ZtProperty, RecordForms) {
  ZtProperty p(2, "memory", "2048");
  EXPECT_EQ(p.type(), 90);
  EXPECT_STREQ(p.typeXML(), "property");
  // The packed form is the four-byte version followed by the three items.
  const std::string b = bytes(("00 00 00 01" + kPropertyItems).c_str());
  EXPECT_EQ(packed(p), b);
  EXPECT_EQ(xml(p), kPropertyXML);

  ZtProperty viaBinary, viaXML;
  ASSERT_EQ(unpackExact(viaBinary, b), 0);
  ASSERT_EQ(unpackXML(viaXML, kPropertyXML), 0);
  EXPECT_EQ(show(viaBinary), "2|memory|2048");
  EXPECT_EQ(show(viaXML), "2|memory|2048");

  // forEachPrefix decodes every shorter cut. A field appears only once its whole item is in; until
  // then it keeps its default.
  forEachPrefix<ZtProperty>(b, [&](ZtProperty& cut, size_t n) {
    // Items end at bytes 16, 30 and 38.
    EXPECT_EQ(show(cut), std::string(n >= 38 ? "2" : "0") + "|" + (n >= 30 ? "memory" : "") + "|" +
                             (n >= 16 ? "2048" : ""));
  });
}

TEST(ZtProperty, TheTypedValueDoesNotTravel) {
  ZtProperty p{ZtString("host.idle=watchdog 30")};
  // Only the watchdog's plain text, 1, is packed, so the property read back has no typed value and
  // its fullname shows that text.
  EXPECT_EQ(packed(p), bytes("00 00 00 01"
                             "00 02 00 03 00 00 00 01 31"
                             "00 01 00 03 00 00 00 04 69 64 6c 65"
                             "00 03 00 01 00 00 00 02"));
  ZtProperty back;
  ASSERT_EQ(unpackExact(back, packed(p)), 0);
  EXPECT_EQ(back.objectvalue(), nullptr);
  EXPECT_EQ(text(back.fullname()), "host.idle=1");
}

// --- lists and hashes ---------------------------------------------------------

std::string keysOf(const ZtPropertyHash& h) {
  // Joins the keys of the filled slots in index order, so equal results mean equal slot layouts,
  // not just equal contents.
  std::string out;
  for (int i = 0; i < h.size(); ++i) {
    if (const ZtString* k = h.slotKey(i)) out += (out.empty() ? "" : " ") + text(*k);
  }
  return out;
}

TEST(ZtPropertyContainers, RevertAndConvert) {
  struct Case {
    const char* text;
    const char* list;  // convert() of the list
    int hashLength;
    const char* hashKeys;  // sorted keys of the hash
  };
  // A comma inside quotes or braces stays in the value, but an unquoted comma starts a new
  // property, so host.x=a,b adds an empty unknown property. The list keeps duplicates and the hash
  // keeps one per key. convert drops the source's spaces.
  const Case kCases[] = {
      {"", "", 0, ""},
      {"host.memory=2048", "host.memory=2048", 1, "host.memory"},
      {"host.a=1, host.b=2", "host.a=1,host.b=2", 2, "host.a host.b"},
      {"host.a=1,host.a=2", "host.a=1,host.a=2", 1, "host.a"},
      {"host.x=a,b", "host.x=a,unknown.=", 2, "host.x unknown."},
      {" global.site = 'north, wing' ,host.t={p, q}", "global.site='north, wing',host.t='p, q'", 2,
       "global.site host.t"},
      {"host.idle=watchdog 30,host.m=1", "host.idle=watchdog 30,host.m=1", 2, "host.idle host.m"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    ZtPropertyList l;
    l.revert(c.text);
    EXPECT_EQ(text(l.convert()), c.list);
    ZtPropertyHash h;
    h.revert(c.text);
    EXPECT_EQ(h.length(), c.hashLength);
    std::string keys;
    // Probing a fixed, sorted set of keys gives a key string that does not depend on the slot
    // order.
    for (const char* k : {"global.site", "host.a", "host.b", "host.idle", "host.m",
                          "host.memory", "host.t", "host.x", "unknown."}) {
      if (h.get(k)) keys += (keys.empty() ? "" : " ") + std::string(k);
    }
    EXPECT_EQ(keys, c.hashKeys);
    // Reverting the list's own text gives the same list again.
    ZtPropertyList again;
    again.revert(l.convert());
    EXPECT_EQ(text(again.convert()), c.list);
  }
}

TEST(ZtPropertyContainers, SimpleConvertWritesTheValueTexts) {
  const char kText[] = "host.idle=watchdog 30,global.s='a b'";
  ZtPropertyList l;
  l.revert(kText);
  // simpleconvert writes the watchdog as its plain text 1, where convert keeps the kind and
  // argument.
  EXPECT_EQ(text(l.simpleconvert()), "host.idle=1,global.s='a b'");
  ZtPropertyHash h;
  h.revert(kText);
  // Both texts follow the hash's slot order.
  std::string full, simple;
  for (int i = 0; i < h.size(); ++i) {
    if (ZtProperty* p = h.slotValue(i)) {
      full += (full.empty() ? "" : ",") + text(p->fullname());
      simple += (simple.empty() ? "" : ",") + text(p->simplename());
    }
  }
  EXPECT_EQ(text(h.convert()), full);
  EXPECT_EQ(text(h.simpleconvert()), simple);
  EXPECT_NE(full.find("host.idle=watchdog 30"), std::string::npos);
  EXPECT_NE(simple.find("host.idle=1"), std::string::npos);
}

TEST(ZtPropertyContainers, RevertReplacesTheContents) {
  ZtPropertyList l;
  l.revert("host.a=1, host.b=2");
  // Reverting twice must replace the contents rather than append, so the length stays 2.
  l.revert("host.a=1, host.b=2");
  EXPECT_EQ(l.length(), 2);
  ZtPropertyHash h;
  h.revert("host.a=1, host.b=2");
  h.revert("host.a=1, host.b=2");
  EXPECT_EQ(h.length(), 2);
  EXPECT_EQ(text(h.get("host.a")->value()), "1");
  EXPECT_EQ(text(h.get("host.b")->value()), "2");

  // In a hash the last item of a key wins; the list keeps both.
  h.revert("host.a=1,host.a=2");
  EXPECT_EQ(h.length(), 1);
  EXPECT_EQ(text(h.get("host.a")->value()), "2");
  l.revert("host.a=1,host.a=2");
  EXPECT_EQ(l.length(), 2);

  // Reverting empty text empties both containers and their text forms.
  h.revert("");
  l.revert("");
  EXPECT_EQ(h.length(), 0);
  EXPECT_EQ(l.length(), 0);
  EXPECT_EQ(text(h.convert()), "");
  EXPECT_EQ(text(l.convert()), "");
}

TEST(ZtPropertyList, FindComparesNamesExactly) {
  ZtPropertyList l;
  l.revert("host.mem=1,global.mem=2,host.Cpu=3");
  // find compares the bare name, with case, and returns the first match in list order. mem finds
  // host.mem, and the qualified host.mem matches nothing.
  ASSERT_NE(l.find("mem"), nullptr);
  EXPECT_EQ(text(l.find("mem")->value()), "1");
  EXPECT_EQ(l.find("cpu"), nullptr);
  EXPECT_EQ(l.find("host.mem"), nullptr);
  EXPECT_EQ(l.find("Cpu"), l.get(2));
}

TEST(ZtPropertyList, RecordForms) {
  ZtPropertyList l;
  EXPECT_EQ(l.type(), 91);
  EXPECT_STREQ(l.typeXML(), "property_list");
  // An empty list packs as the version and a count item of 0.
  EXPECT_EQ(packed(l), bytes("00 00 00 01  00 01 00 01 00 00 00 00"));

  l.push(std::make_unique<ZtProperty>(2, "memory", "2048"));
  // Count 1, then the property under tag 10: type 90, 38 - 4 = 34 bytes.
  const std::string b =
      bytes(("00 00 00 01  00 01 00 01 00 00 00 01  00 0a 00 04 00 00 00 5a 00 00 00 22 " +
             kPropertyItems)
                .c_str());
  EXPECT_EQ(packed(l), b);
  const char kXML[] =
      "<version>1</version>\n"
      "<object type = 'property_list'>\n"
      "\t<item>\n"
      "\t\t<object type = 'property'>\n"
      "\t\t\t<value>2048</value>\n"
      "\t\t\t<name>memory</name>\n"
      "\t\t\t<cls>2</cls>\n"
      "\t\t</object>\n"
      "\t</item>\n"
      "</object>";
  EXPECT_EQ(xml(l), kXML);

  ZtPropertyList viaBinary, viaXML;
  ASSERT_EQ(unpackExact(viaBinary, b), 0);
  ASSERT_EQ(unpackXML(viaXML, kXML), 0);
  EXPECT_EQ(text(viaBinary.convert()), "host.memory=2048");
  EXPECT_EQ(text(viaXML.convert()), "host.memory=2048");

  // No truncated record may decode to more than the one item the full bytes hold.
  forEachPrefix<ZtPropertyList>(b, [&](ZtPropertyList& cut, size_t) {
    EXPECT_LE(cut.length(), 1);
  });
}

TEST(ZtPropertyHash, RecordForms) {
  ZtPropertyHash h;
  EXPECT_EQ(h.type(), 92);
  EXPECT_STREQ(h.typeXML(), "property_hash");
  EXPECT_EQ(packed(h), bytes("00 00 00 01  00 01 00 01 00 00 00 00"));

  h.revert("host.memory=2048");
  // Count 1, the key under tag 10, the property under tag 30.
  const std::string b = bytes(
      ("00 00 00 01  00 01 00 01 00 00 00 01"
       "00 0a 00 03 00 00 00 0b 68 6f 73 74 2e 6d 65 6d 6f 72 79"
       "00 1e 00 04 00 00 00 5a 00 00 00 22 " +
       kPropertyItems)
          .c_str());
  EXPECT_EQ(packed(h), b);
  const char kXML[] =
      "<version>1</version>\n"
      "<object type = 'property_hash'>\n"
      "\t<key>host.memory</key>\n"
      "\t<element>\n"
      "\t\t<object type = 'property'>\n"
      "\t\t\t<value>2048</value>\n"
      "\t\t\t<name>memory</name>\n"
      "\t\t\t<cls>2</cls>\n"
      "\t\t</object>\n"
      "\t</element>\n"
      "</object>";
  EXPECT_EQ(xml(h), kXML);

  ZtPropertyHash viaBinary, viaXML;
  ASSERT_EQ(unpackExact(viaBinary, b), 0);
  ASSERT_EQ(unpackXML(viaXML, kXML), 0);
  // Both readers must rebuild the key and the property stored under it.
  for (ZtPropertyHash* d : {&viaBinary, &viaXML}) {
    ASSERT_NE(d->get("host.memory"), nullptr);
    EXPECT_EQ(show(*d->get("host.memory")), "2|memory|2048");
  }

  forEachPrefix<ZtPropertyHash>(b, [&](ZtPropertyHash& cut, size_t) {
    EXPECT_LE(cut.length(), 1);
  });
}

TEST(ZtPropertyHash, AssignmentIsADeepSlotForSlotCopy) {
  ZtPropertyHash src;
  src.revert("host.a=1,host.b=2,global.c=3,host.idle=watchdog 30");
  ZtPropertyHash copy;
  copy.revert("host.z=9");
  // Assignment drops the target's host.z and reproduces the source slot for slot, as keysOf
  // checks.
  copy = src;
  EXPECT_EQ(copy.size(), src.size());
  EXPECT_EQ(keysOf(copy), keysOf(src));
  EXPECT_EQ(text(copy.simpleconvert()), text(src.simpleconvert()));
  // The copy holds plain values: the typed value stays with the source.
  EXPECT_EQ(copy.get("host.idle")->objectvalue(), nullptr);
  EXPECT_EQ(text(copy.get("host.idle")->value()), "1");

  // Changing the copy leaves the source alone, so the two hashes share no property objects.
  copy.get("host.a")->value(ZtString("changed"));
  EXPECT_EQ(text(src.get("host.a")->value()), "1");

  ZtPropertyHash built(src);
  EXPECT_EQ(keysOf(built), keysOf(src));
}

TEST(ZtPropertyHash, AssigningAnEmptyHashLeavesItsSlotCount) {
  ZtPropertyHash full;
  std::string many;
  // Sixty properties grow the table beyond 17 slots before the empty hash is assigned.
  for (int i = 0; i < 60; ++i) many += (i ? "," : "") + std::string("host.p") + std::to_string(i) + "=1";
  full.revert(many.c_str());
  ASSERT_EQ(full.length(), 60);
  ASSERT_GT(full.size(), 17);
  ZtPropertyHash empty;
  // Assigning the empty hash removes every item and brings the slot count to 17.
  full = empty;
  EXPECT_EQ(full.length(), 0);
  EXPECT_EQ(full.size(), 17);
  EXPECT_EQ(text(full.convert()), "");
}

}  // namespace

}  // namespace zt_property_test
