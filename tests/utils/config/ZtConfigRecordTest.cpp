// Option sets, their hash and list, and option lists as records: bytes and
// texts written out by hand, round trips, truncated input.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

#include "support/ConfigTestText.h"
#include "support/PackTestHelpers.h"
#include "support/PackTestRecords.h"
#include "utils/config/ZtConfig.h"
#include "utils/config/ZtConfigHash.h"
#include "utils/config/ZtConfigList.h"
#include "utils/config/ZtDbRow.h"
#include "utils/config/ZtDbRows.h"
#include "utils/config/ZtOptionList.h"

// Apart from the other test files compiled in the same batch.
namespace zt_config_record_test {

using configtest::render;
using configtest::str;
using configtest::zs;
using packtest::bytes;
using packtest::forEachPrefix;
using packtest::unpackExact;
using packtest::unpackXML;
using packtest::xml;

namespace {

// Every container here must move without throwing, except the hash, whose move constructor only
// needs to exist.
static_assert(std::is_nothrow_move_constructible<ZtConfigList>::value &&
                  std::is_nothrow_move_assignable<ZtConfigList>::value &&
                  std::is_move_constructible<ZtConfigHash>::value &&
                  std::is_nothrow_move_assignable<ZtConfigHash>::value &&
                  std::is_nothrow_move_constructible<ZtOptionList>::value &&
                  std::is_nothrow_move_assignable<ZtOptionList>::value &&
                  std::is_nothrow_move_constructible<ZtDbRow>::value &&
                  std::is_nothrow_move_assignable<ZtDbRow>::value &&
                  std::is_nothrow_move_constructible<ZtDbRows>::value &&
                  std::is_nothrow_move_assignable<ZtDbRows>::value,
              "containers move");

// Every record here packs: the bytes, and a failed pack as a test failure.
std::string packed(ZtPack& p) {
  // EXPECT rather than ASSERT, so a failed pack is reported and the bytes produced so far are
  // still compared.
  EXPECT_TRUE(p.pack());
  return packtest::contents(p);
}

// An empty set's items: blank address, empty order, empty options, empty
// name (68 bytes).
const char kEmptyConfigItems[] =
    "00 01 00 04 00 00 00 0D 00 00 00 08  00 01 00 01 00 00 00 00 "
    "00 03 00 04 00 00 00 37 00 00 00 08  00 01 00 01 00 00 00 00 "
    "00 00 00 04 00 00 00 38 00 00 00 08  00 01 00 01 00 00 00 00 "
    "00 02 00 03 00 00 00 00 ";

// Name "s", option a = 1, address 10.0.0.1.
const char kConfigBytes[] =
    "00 00 00 01 "
    "00 01 00 04 00 00 00 0D 00 00 00 08  00 01 00 01 0A 00 00 01 "
    "00 03 00 04 00 00 00 37 00 00 00 11  00 01 00 01 00 00 00 01  00 0A 00 03 00 00 00 01 61 "
    "00 00 00 04 00 00 00 38 00 00 00 1A  00 01 00 01 00 00 00 01  00 0A 00 03 00 00 00 01 61 "
    "00 1E 00 03 00 00 00 01 31 "
    "00 02 00 03 00 00 00 01 73";

// Matches the bytes in kConfigBytes: name s, one option a = 1 and the address.
ZtConfig sample() {
  ZtConfig c;
  c.name("s");
  c.option("a", "1");
  c.address(ZtAddress(0x0A000001));
  return c;
}

TEST(ZtConfigRecord, BinaryForm) {
  ZtConfig c = sample();
  // Both the number and the XML tag are checked, since the XML form names the object by its tag.
  EXPECT_EQ(c.type(), 50);
  EXPECT_STREQ(c.typeXML(), "config");
  EXPECT_EQ(packed(c), bytes(kConfigBytes));

  ZtConfig back;
  ASSERT_EQ(unpackExact(back, bytes(kConfigBytes)), 0);
  EXPECT_EQ(render(back), "a=[1]");
  EXPECT_EQ(str(back.name()), "s");
  EXPECT_EQ(back.address().value(), 0x0A000001);
  // Text and valid flag never travel.
  EXPECT_FALSE(back.valid());

  ZtConfig empty;
  // An empty set still writes the same four leading bytes and every item, each empty.
  EXPECT_EQ(packed(empty), bytes("00 00 00 01") + bytes(kEmptyConfigItems));
}

TEST(ZtConfigRecord, XMLForm) {
  ZtConfig c = sample();
  const std::string text =
      "<version>1</version>\n"
      "<object type = 'config'>\n"
      "\t<address>\n\t\t<object type = 'address'>\n\t\t\t<value>167772161</value>\n\t\t</object>\n\t</address>\n"
      "\t<optionlist>\n\t\t<object type = 'string_list'>\n\t\t\t<item>a</item>\n\t\t</object>\n\t</optionlist>\n"
      "\t<options>\n\t\t<object type = 'string_hash'>\n\t\t\t<key>a</key>\n\t\t\t<element>1</element>\n"
      "\t\t</object>\n\t</options>\n"
      "\t<name>s</name>\n"
      "</object>";
  // The XML holds the same four parts as the binary form: address, option order as a string list,
  // options as a string hash, and name.
  EXPECT_EQ(xml(c), text);
  ZtConfig back;
  ASSERT_EQ(unpackXML(back, text), 0);
  EXPECT_EQ(render(back), "a=[1]");
  EXPECT_EQ(str(back.name()), "s");
  EXPECT_EQ(back.address().value(), 0x0A000001);
}

TEST(ZtConfigRecord, RoundTripsKeepEveryByte) {
  ZtConfig c;
  c.name("web & <more>");
  // zs builds the value from a std::string with an explicit length, so the NUL byte in the middle
  // is kept.
  c.option(zs("nul"), zs(std::string("x\0y", 3)));
  c.option("multi", "one\ntwo {three}");
  // An empty option name must round-trip like any other name.
  c.option("", "empty name");
  c.option("high", "\xC3\xA9t\xC3\xA9");
  ZtConfig fromBinary;
  ASSERT_EQ(unpackExact(fromBinary, packed(c)), 0);
  EXPECT_EQ(render(fromBinary), render(c));
  EXPECT_EQ(str(fromBinary.name()), str(c.name()));
  // XML carries no NUL byte.
  c.remove("nul");
  ZtConfig fromXML;
  ASSERT_EQ(unpackXML(fromXML, xml(c)), 0);
  EXPECT_EQ(render(fromXML), render(c));
  EXPECT_EQ(str(fromXML.name()), str(c.name()));
}

TEST(ZtConfigRecord, EveryTruncationDecodesWithinItsBytes) {
  ZtConfig c = sample();
  c.option("second", "two words");
  std::string full = packed(c);
  // Each prefix of the full bytes is decoded on its own, whatever part of it fails.
  forEachPrefix<ZtConfig>(full, [&](ZtConfig& part, size_t) {
    // Whatever was read keeps the order and the options consistent.
    ZtStringList names;
    part.labels(names);
    // Looking up every listed name checks that a partly read order never names an option the set
    // cannot answer for.
    for (int i = 0; i < names.length(); ++i) part.option(*names.get(i));
  });
}

TEST(ZtConfigRecord, DecodedOrderThatDisagreesWithTheOptions) {
  // Order lists a and b (b twice); options hold a and c.
  const std::string items =
      "00 03 00 04 00 00 00 37 00 00 00 23  00 01 00 01 00 00 00 03  00 0A 00 03 00 00 00 01 61 "
      "00 0A 00 03 00 00 00 01 62  00 0A 00 03 00 00 00 01 62 "
      "00 00 00 04 00 00 00 38 00 00 00 2C  00 01 00 01 00 00 00 02  00 0A 00 03 00 00 00 01 61 "
      "00 1E 00 03 00 00 00 01 31  00 0A 00 03 00 00 00 01 63  00 1E 00 03 00 00 00 01 33";
  ZtConfig c;
  ASSERT_EQ(unpackExact(c, bytes("00 00 00 01") + bytes(items.c_str())), 0);
  // render follows the decoded order, so b shows twice with an empty value, and c, present only in
  // the options, does not show at all.
  EXPECT_EQ(render(c), "a=[1] b=[] b=[]");
  EXPECT_EQ(str(c.option("c")), "3");
  // A name missing from the order joins it once; a listed one does not.
  c.option("c", "4");
  c.option("b", "2");
  c.option("a", "5");
  // Setting c appends it to the order once; b, already listed twice, is updated in place, and a
  // keeps its first place.
  EXPECT_EQ(render(c), "a=[5] b=[2] b=[2] c=[4]");
  ZtString out;
  // An empty template puts every option in the "not included" block, each name once and in order,
  // although b is listed twice.
  ASSERT_TRUE(c.usetemplate("", out));
  EXPECT_EQ(str(out), "# these are not included in the template\na = 5\nb = 2\nc = 4\n\n");
}

TEST(ZtConfigRecord, CopyOfASetWithoutOrderRebuildsIt) {
  // Options a and b, no order item at all.
  const std::string items =
      "00 00 00 04 00 00 00 38 00 00 00 2C  00 01 00 01 00 00 00 02  00 0A 00 03 00 00 00 01 61 "
      "00 1E 00 03 00 00 00 01 31  00 0A 00 03 00 00 00 01 62  00 1E 00 03 00 00 00 01 32";
  ZtConfig decoded;
  ASSERT_EQ(unpackExact(decoded, bytes("00 00 00 01") + bytes(items.c_str())), 0);
  // With no order item, render shows nothing although the two options were decoded.
  EXPECT_EQ(render(decoded), "");
  // The copy builds its order from the options; names are sorted because the rebuilt order is not
  // checked.
  ZtConfig copied(decoded);
  ZtStringList names;
  copied.labels(names);
  names.sort();
  EXPECT_EQ(str(names.join(",")), "a,b");
  EXPECT_EQ(str(copied.option("b")), "2");
  copied.option("c", "3");
  ZtStringList after;
  copied.labels(after);
  // c joins the rebuilt order, so three names are listed.
  EXPECT_EQ(after.length(), 3);
}

// --- configuration hash and list

TEST(ZtConfigHash, HashFormAndIdentity) {
  ZtConfigHash h;
  // The hash and the list share the type number 51 and the tag "config_list".
  EXPECT_EQ(h.type(), 51);
  EXPECT_STREQ(h.typeXML(), "config_list");
  h.set(new ZtConfig, ZtString("k"));
  EXPECT_EQ(packed(h), bytes("00 00 00 01  00 01 00 01 00 00 00 01  00 0A 00 03 00 00 00 01 6B "
                             "00 1E 00 04 00 00 00 32 00 00 00 44") +
                           bytes(kEmptyConfigItems));
  ZtConfigHash back;
  ASSERT_EQ(unpackExact(back, packed(h)), 0);
  ASSERT_EQ(back.length(), 1);
  // The decoded hash finds its one set under the key it was packed with.
  ASSERT_NE(back.get("k"), nullptr);
}

TEST(ZtConfigList, ListFormAndIdentity) {
  ZtConfigList l;
  EXPECT_EQ(l.type(), 51);
  EXPECT_STREQ(l.typeXML(), "config_list");
  l.push(std::make_unique<ZtConfig>());
  EXPECT_EQ(packed(l), bytes("00 00 00 01  00 01 00 01 00 00 00 01  00 0A 00 04 00 00 00 32 00 00 00 44") +
                           bytes(kEmptyConfigItems));
  // A copy of sample() becomes the second set, so both round trips below must carry a non-empty
  // set.
  l.push(std::make_unique<ZtConfig>(sample()));
  ZtConfigList back;
  ASSERT_EQ(unpackExact(back, packed(l)), 0);
  ASSERT_EQ(back.length(), 2);
  EXPECT_EQ(render(*back.get(1)), "a=[1]");
  ZtConfigList fromXML;
  ASSERT_EQ(unpackXML(fromXML, xml(l)), 0);
  ASSERT_EQ(fromXML.length(), 2);
  EXPECT_EQ(str(fromXML.get(1)->name()), "s");
}

TEST(ZtConfigHash, CopiesAreDeepAndSelfAssignmentKeepsTheSets) {
  ZtConfigHash h;
  for (const char* name : {"web", "db", "cache"}) {
    ZtConfig* c = new ZtConfig;
    c->name(name);
    c->option("port", name);
    h.set(c, ZtString(name));
  }
  ZtConfigHash copied(h);
  ZtConfigHash assigned;
  assigned = h;
  // The copy-constructed and the assigned hash must each hold their own sets with the same options
  // as h.
  for (const ZtConfigHash* k : {&copied, &assigned}) {
    for (const char* name : {"web", "db", "cache"}) {
      SCOPED_TRACE(name);
      ASSERT_NE(k->get(name), nullptr);
      EXPECT_EQ(str(k->get(name)->option("port")), name);
      EXPECT_NE(k->get(name), h.get(name));
    }
  }
  // Writing to the copy leaves h's option unchanged, which shows the copy is deep.
  copied.get("web")->option("port", "changed");
  EXPECT_EQ(str(h.get("web")->option("port")), "web");

  ZtConfigHash& same = h;
  // Assigning h to itself must leave all three sets and their options readable.
  h = same;
  ASSERT_EQ(h.length(), 3);
  EXPECT_EQ(str(h.get("db")->option("port")), "db");

  ZtConfigList l;
  l.push(std::make_unique<ZtConfig>(sample()));
  ZtConfigList& sameList = l;
  // The same self-assignment check for the list.
  l = sameList;
  ASSERT_EQ(l.length(), 1);
  EXPECT_EQ(render(*l.get(0)), "a=[1]");
}

TEST(ZtConfigHash, HashAndListEncodingsDiffer) {
  ZtConfigHash h;
  h.set(new ZtConfig, ZtString("k"));
  ZtConfigList l;
  l.push(std::make_unique<ZtConfig>());
  std::string hb = packed(h), lb = packed(l);
  // Both start with the count; the first element item is a string (key)
  // in the hash and a nested record in the list.
  EXPECT_EQ(hb.substr(12, 4), bytes("00 0A 00 03"));
  EXPECT_EQ(lb.substr(12, 4), bytes("00 0A 00 04"));
}

// --- option lists

TEST(ZtOptionList, TravelsAsACountOfEmptyRecords) {
  ZtOptionList l;
  EXPECT_EQ(l.type(), 54);
  EXPECT_STREQ(l.typeXML(), "option_list");
  for (int i = 1; i <= 3; ++i) {
    ZtOption* o = new ZtOption(i, ZtString("name") + i);
    o->value("v");
    o->exists(1);
    l.push(o);
  }
  // Every option packs as an empty record, whatever its tag, name, value and exists flag, so the
  // bytes hold only the count and three empty records.
  const std::string wire = bytes(
      "00 00 00 01  00 01 00 01 00 00 00 03 "
      "00 0A 00 04 00 00 00 35 00 00 00 00 "
      "00 0A 00 04 00 00 00 35 00 00 00 00 "
      "00 0A 00 04 00 00 00 35 00 00 00 00");
  EXPECT_EQ(packed(l), wire);
  const std::string text =
      "<version>1</version>\n<object type = 'option_list'>\n"
      "\t<item>\n\t\t<object type = 'option'>\n\t\t</object>\n\t</item>\n"
      "\t<item>\n\t\t<object type = 'option'>\n\t\t</object>\n\t</item>\n"
      "\t<item>\n\t\t<object type = 'option'>\n\t\t</object>\n\t</item>\n"
      "</object>";
  EXPECT_EQ(xml(l), text);

  ZtOptionList fromBinary, fromXML;
  ASSERT_EQ(unpackExact(fromBinary, wire), 0);
  ASSERT_EQ(unpackXML(fromXML, text), 0);
  // Both forms decode to three options with default fields: tag 0, empty name and value, exists 0.
  for (const ZtOptionList* back : {&fromBinary, &fromXML}) {
    ASSERT_EQ(back->length(), 3);
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      const ZtOption* o = back->get(i);
      EXPECT_EQ(o->tag(), 0);
      EXPECT_EQ(str(o->name()), "");
      EXPECT_EQ(str(o->value()), "");
      EXPECT_EQ(o->exists(), 0);
    }
  }
  forEachPrefix<ZtOptionList>(wire, [&](ZtOptionList& part, size_t) {
    // No prefix decodes to more options than the full bytes hold.
    EXPECT_LE(part.length(), 3);
  });
}

TEST(ZtOptionList, CopiesAreDeepAndTakeValues) {
  ZtOptionList l;
  ZtOption* o = new ZtOption(7, "verbose");
  o->value("yes");
  l.push(o);
  // The copy holds a new option object with the same tag and value, so clearing l leaves the
  // copy's single option in place.
  ZtOptionList copied(l);
  ASSERT_EQ(copied.length(), 1);
  EXPECT_NE(copied.get(0), o);
  EXPECT_EQ(copied.get(0)->tag(), 7);
  EXPECT_EQ(str(copied.get(0)->value()), "yes");
  l.clear();
  EXPECT_EQ(l.length(), 0);
  EXPECT_EQ(copied.length(), 1);
}

}  // namespace

}  // namespace zt_config_record_test
