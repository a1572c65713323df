/*
 * Checks both serialized forms of ZtPreference against fixed expectations: the tagged binary
 * packing and the XML text, each read back into a fresh record through the packtest helpers.
 * show() flattens all seven fields into one pipe-joined string, so a single comparison covers the
 * whole record. sample() is the fully set record that both forms are checked against. Further
 * cases cover items in any order, unknown tags, every truncated input, absent or empty XML
 * elements, and copies that must not share state.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/PackTestHelpers.h"
#include "support/PackTestRecords.h"
#include "utils/config/ZtPreference.h"

// Apart from the other test files compiled in the same batch.
namespace zt_preference_test {

using packtest::bytes;
using packtest::forEachPrefix;
using packtest::packed;
using packtest::text;
using packtest::unpackExact;
using packtest::unpackXML;
using packtest::xml;

namespace {

// Fields appear in a fixed order (type, path, value, tier, preset, user, mandate) joined by '|'.
// An empty string field shows as nothing between two bars, so a new record reads as six bars
// followed by 0.
std::string show(const ZtPreference& p) {
  return text(p.typetext()) + "|" + text(p.entity_path()) + "|" + text(p.entity_value()) + "|" +
         text(p.tier()) + "|" + text(p.preset()) + "|" + text(p.user()) + "|" +
         std::to_string(p.mandate());
}

// The ampersand in the value forces the XML form to escape it. Mandate 2 is neither 0 nor 1, which
// shows the binary form keeping the byte while XML reduces it to a flag.
ZtPreference sample() {
  ZtPreference p;
  p.type("color");
  p.entity_path("/farm/a");
  p.entity_value("red & blue");
  p.tier("user");
  p.preset("p1");
  p.user("ann");
  p.mandate(2);
  return p;
}

// Version word; tags 1 to 6 strings; tag 7 one byte.
const std::string kSampleBytes = bytes(
    "00 00 00 01"
    "00 01 00 03 00 00 00 05 63 6f 6c 6f 72"                    // type "color"
    "00 02 00 03 00 00 00 07 2f 66 61 72 6d 2f 61"              // "/farm/a"
    "00 03 00 03 00 00 00 0a 72 65 64 20 26 20 62 6c 75 65"     // "red & blue"
    "00 04 00 03 00 00 00 04 75 73 65 72"                       // "user"
    "00 05 00 03 00 00 00 02 70 31"                             // "p1"
    "00 06 00 03 00 00 00 03 61 6e 6e"                          // "ann"
    "00 07 00 06 02");                                          // mandate 2

// This is the expected XML for sample(): the ampersand becomes &amp; and mandate 2 is written as
// 1.
const char kSampleXML[] =
    "<version>1</version>\n"
    "<object type = 'preference'>\n"
    "\t<type>color</type>\n"
    "\t<entity_path>/farm/a</entity_path>\n"
    "\t<entity_value>red &amp; blue</entity_value>\n"
    "\t<tier>user</tier>\n"
    "\t<preset>p1</preset>\n"
    "\t<user>ann</user>\n"
    "\t<mandate>1</mandate>\n"
    "</object>";

TEST(ZtPreference, NewRecord) {
  ZtPreference p;
  EXPECT_EQ(p.type(), 204);
  EXPECT_STREQ(p.typeXML(), "preference");
  EXPECT_EQ(show(p), "||||||0");
  // A default record still packs every string item, each with length 0, plus a zero mandate byte.
  // Unpacking that packing gives the same empty record back.
  EXPECT_EQ(packed(p), bytes("00 00 00 01"
                             "00 01 00 03 00 00 00 00"
                             "00 02 00 03 00 00 00 00"
                             "00 03 00 03 00 00 00 00"
                             "00 04 00 03 00 00 00 00"
                             "00 05 00 03 00 00 00 00"
                             "00 06 00 03 00 00 00 00"
                             "00 07 00 06 00"));
  ZtPreference back;
  ASSERT_EQ(unpackExact(back, packed(p)), 0);
  EXPECT_EQ(show(back), "||||||0");
}

TEST(ZtPreference, BinaryForm) {
  ZtPreference p = sample();
  EXPECT_EQ(packed(p), kSampleBytes);
  ZtPreference back;
  ASSERT_EQ(unpackExact(back, kSampleBytes), 0);
  // The mandate byte travels as it is.
  EXPECT_EQ(show(back), "color|/farm/a|red & blue|user|p1|ann|2");
}

TEST(ZtPreference, BinaryItemsInAnyOrderAndUnknownTagsPassedOver) {
  const std::string b = bytes(
      "00 00 00 01"
      "00 07 00 06 01"
      "00 09 00 01 00 00 00 05"  // no such field
      "00 06 00 03 00 00 00 01 75"
      "00 01 00 03 00 00 00 01 74");
  ZtPreference p;
  // The mandate comes first, and tag 9, which the record does not know, sits between known items.
  // Decoding still returns 0 and fills only type, user and mandate.
  ASSERT_EQ(unpackExact(p, b), 0);
  EXPECT_EQ(show(p), "t|||||u|1");
}

TEST(ZtPreference, EveryTruncationDecodesSafely) {
  forEachPrefix<ZtPreference>(kSampleBytes, [&](ZtPreference& p, size_t n) {
    // The type item is whole from byte 17 on; the mandate is the last byte.
    EXPECT_EQ(text(p.typetext()), n >= 17 ? "color" : "");
    // The callback only sees prefixes shorter than the whole sample, so the mandate byte is never
    // present and mandate stays at its default 0.
    EXPECT_EQ(p.mandate(), 0);
  });
}

TEST(ZtPreference, XMLForm) {
  ZtPreference p = sample();
  EXPECT_EQ(xml(p), kSampleXML);
  ZtPreference back;
  ASSERT_EQ(unpackXML(back, kSampleXML), 0);
  // In XML the flag is 1 or 0.
  EXPECT_EQ(show(back), "color|/farm/a|red & blue|user|p1|ann|1");
}

TEST(ZtPreference, XMLReadsMandateAsAFlagAndKeepsAbsentFields) {
  struct Case {
    const char* name;
    const char* body;
    const char* expected;
  };
  // Each case starts from type "was", tier "keep" and mandate 1. A field absent from the document
  // keeps its earlier value, an empty element clears its field, and any mandate other than 0 reads
  // as 1 (7 gives 1).
  const Case kCases[] = {
      {"mandate 0", "\t<mandate>0</mandate>\n", "was|||keep|||0"},
      {"mandate 7", "\t<mandate>7</mandate>\n", "was|||keep|||1"},
      {"no tier", "\t<type>new</type>\n", "new|||keep|||1"},
      {"empty tier", "\t<tier></tier>\n", "was||||||1"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ZtPreference p;
    p.type("was");
    p.tier("keep");
    p.mandate(1);
    std::string doc = std::string("<version>1</version>\n<object type = 'preference'>\n") +
                      c.body + "</object>";
    ASSERT_EQ(unpackXML(p, doc), 0);
    EXPECT_EQ(show(p), c.expected);
  }
}

TEST(ZtPreference, EveryXMLPrefixIsReadSafely) {
  // Wrapping the sample in <zt>…</zt> leaves every proper prefix incomplete, even one that ends
  // just after the inner </object>. Each prefix must therefore make unpackXML return nonzero.
  const std::string doc = std::string("<zt>") + kSampleXML + "</zt>";
  for (size_t n = 0; n < doc.size(); ++n) {
    SCOPED_TRACE(n);
    std::unique_ptr<char[]> buf(new char[n + 1]);
    std::copy(doc.begin(), doc.begin() + static_cast<long>(n), buf.get());
    ZtPreference p;
    // The member unpackXML is called directly with the cut length n, so the read is bounded by
    // that count.
    EXPECT_NE(p.unpackXML(buf.get(), static_cast<int>(n)), 0);
  }
}

TEST(ZtPreference, CopiesAreIndependent) {
  ZtPreference a = sample();
  ZtPreference b(a);
  ZtPreference c;
  c = a;
  // Changing b and c after copying must leave a untouched. This shows that neither the copy
  // constructor nor assignment shares field storage with its source.
  b.user("bob");
  c.tier("site");
  c.mandate(0);
  EXPECT_EQ(show(a), "color|/farm/a|red & blue|user|p1|ann|2");
  EXPECT_EQ(show(b), "color|/farm/a|red & blue|user|p1|bob|2");
  EXPECT_EQ(show(c), "color|/farm/a|red & blue|site|p1|ann|0");
}

}  // namespace

}  // namespace zt_preference_test
