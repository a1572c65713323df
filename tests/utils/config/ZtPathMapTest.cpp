// Path maps: the text form, reading through the sectioned reader, both
// record forms, and path translation.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/FilesTestFolder.h"
#include "support/PackTestHelpers.h"
#include "support/PackTestRecords.h"
#include "utils/files/ZtPath.h"
#include "utils/config/ZtPathMap.h"

// Apart from the other test files compiled in the same batch.
namespace zt_path_map_test {

using namespace packtest;

namespace {

// The key order with each key's value: "k=v;k=v"; a listed key without an
// entry shows as "k=?".
std::string pairs(const ZtPathMap& m) {
  std::string out;
  // Keys come from the order list and values from a lookup in the map, so a pair held only in the
  // map is left out.
  const ZtStringList& keys = m.directmap_keys();
  for (int i = 0; i < keys.length(); ++i) {
    const ZtString* v = m.directmap().get(*keys.get(i));
    out += (i ? ";" : "") + text(*keys.get(i)) + "=" + (v ? text(*v) : "?");
  }
  return out;
}

ZtPathMap mapOf(const std::vector<std::pair<const char*, const char*>>& kv) {
  ZtPathMap m;
  for (const auto& p : kv) m.addToDirectMap(p.first, p.second);
  return m;
}

// An empty map is not valid, converts to just the [direct] header and leaves any path as it is.
TEST(ZtPathMap, EmptyMap) {
  ZtPathMap m;
  EXPECT_FALSE(m.valid());
  EXPECT_TRUE(m.is_empty());
  EXPECT_EQ(text(m.convert()), "[direct]\n");
  EXPECT_EQ(text(ZtPath("/mnt/x").translate(m)), "/mnt/x");
  EXPECT_EQ(m.type(), 154);
  EXPECT_STREQ(m.typeXML(), "pathmap");
}

// Only the [direct] section is read, and text before any header counts as part of it; [Direct]
// does not. Blanks inside a value are dropped and # starts a comment. A repeated key keeps its
// first place. ${other.root} and $/b take other entries' values. The line P:/x=2 ends reading, so
// /c is lost, and the last key is cut before its first high byte. parse and revert of a ZtString
// must agree.
TEST(ZtPathMap, Parse) {
  struct Case {
    const char* text;
    const char* pairs;
  };
  const Case kCases[] = {
      {"/mnt/proj=P:\n", "/mnt/proj=P:"},
      {"[direct]\n/mnt/proj=P:\n", "/mnt/proj=P:"},
      {"[direct]\n/a=1\n[other]\n/b=2\n[direct]\n/c=3\n", "/a=1;/c=3"},
      {"[Direct]\n/a=1\n", ""},
      {"/a = x y # comment\n", "/a=xy"},
      {"/b=2\n/a=1\n/b=3\n", "/b=3;/a=1"},
      {"/a=1\nP:/x=2\n/c=3\n", "/a=1"},
      {"[other]\nroot=/net\n[direct]\n/mnt=\"${other.root}/m\"\n", "/mnt=/net/m"},
      {"/a=x#y\n/b=2\n", "/a=x;/b=2"},
      {"/a=$/b\n/b=2\n", "/a=2;/b=2"},
      {"/a=x$y/z\n", "/a=x"},
      {"/caf\xC3\xA9=C:\n", "/caf=C:"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    ZtPathMap m;
    m.parse(c.text);
    EXPECT_EQ(pairs(m), c.pairs);
    ZtPathMap r;
    r.revert(ZtString(c.text));
    EXPECT_EQ(pairs(r), c.pairs);
  }
}

// Parsing again replaces /a in place and appends /c, and the same text a third time changes
// nothing. convert writes the header and then key=value lines in that order.
TEST(ZtPathMap, ParsingAKeyAgainKeepsItsPlaceAndTakesTheNewValue) {
  ZtPathMap m;
  m.parse("/a=1\n/b=2\n");
  m.parse("/a=3\n/c=4\n");
  EXPECT_EQ(pairs(m), "/a=3;/b=2;/c=4");
  m.parse("/a=3\n/c=4\n");
  EXPECT_EQ(pairs(m), "/a=3;/b=2;/c=4");
  EXPECT_EQ(text(m.convert()), "[direct]\n/a=3\n/b=2\n/c=4\n");
  // Applied once: a second application would turn "/a" into "33".
  EXPECT_EQ(text(ZtPath("/a/x").translate(m)), "3/x");
}

// revert reads only the given count: 12 bytes cover the two lines and leave out "ignored". A null
// pointer or a zero count leaves the map as it was.
TEST(ZtPathMap, RevertOfBytes) {
  const char data[] = "/m=M:\n/n=N:\nignored";
  ZtPathMap m;
  m.revert(data, 12);
  EXPECT_EQ(pairs(m), "/m=M:;/n=N:");
  m.revert(nullptr, 5);
  m.revert(data, 0);
  EXPECT_EQ(pairs(m), "/m=M:;/n=N:");
}

// Unlike parse, loading a file takes nothing before a [direct] header, so the first file gives no
// pair and /x in the third is lost. A missing file leaves the map empty.
TEST(ZtPathMap, Load) {
  FilesTestFolder dir;
  struct Case {
    const char* content;
    const char* pairs;
  };
  const Case kCases[] = {
      {"/mnt/proj=P:\n", ""},
      {"[direct]\n/mnt/proj=P:\n", "/mnt/proj=P:"},
      {"/x=1\n[direct]\n/mnt=M:\n", "/mnt=M:"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.content);
    ZtPathMap m(ZtString(dir.write("map", c.content).c_str()));
    EXPECT_EQ(pairs(m), c.pairs);
  }
  ZtPathMap missing(ZtString((dir / "none").c_str()));
  EXPECT_TRUE(missing.is_empty());
}

TEST(ZtPathMap, AddToDirectMap) {
  ZtPathMap m;
  // addToDirectMap reports success each time, a repeated key takes the new value in its first
  // place, and the map becomes valid.
  EXPECT_TRUE(m.addToDirectMap("/a", "1"));
  EXPECT_TRUE(m.addToDirectMap("/b", "2"));
  EXPECT_TRUE(m.addToDirectMap("/a", "3"));
  EXPECT_EQ(pairs(m), "/a=3;/b=2");
  EXPECT_TRUE(m.valid());
}

TEST(ZtPathMap, PairStoredStraightIntoTheMapIsNotInTheOrder) {
  ZtPathMap m;
  // A pair put into the map directly makes it valid but is not in the key order, so convert and
  // translate pass it over. addToDirectMap then lists only its own key.
  m.directmap().set(new ZtString("Z:"), ZtString("/z"));
  EXPECT_TRUE(m.valid());
  EXPECT_EQ(text(m.convert()), "[direct]\n");
  EXPECT_EQ(text(ZtPath("/z/a").translate(m)), "/z/a");
  m.addToDirectMap("/y", "Y:");
  EXPECT_EQ(pairs(m), "/y=Y:");
}

TEST(ZtPathMap, ConvertReadsBack) {
  ZtPathMap m = mapOf({{"/mnt/proj", "P:"}, {"/Volumes/x", "//srv/x"}, {"c", ""}});
  // An empty value is written as c= and reads back as an entry. The parsed text gives the same
  // pairs in the same order.
  EXPECT_EQ(text(m.convert()), "[direct]\n/mnt/proj=P:\n/Volumes/x=//srv/x\nc=\n");
  ZtPathMap back;
  back.parse(m.convert());
  EXPECT_EQ(pairs(back), pairs(m));
}

TEST(ZtPathMap, Translate) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> keys;
    const char* path;
    const char* result;
  };
  // translate goes through the keys in order, replacing every occurrence of each key left to right
  // without overlap. Case is ignored, matches are not tied to the path start, and inserted text is
  // never scanned again. Each key works on the previous key's output: /a to /b then /b to /c turns
  // /a/x into /c/x, while the reverse order gives /b/x. Empty keys are skipped.
  const Case kCases[] = {
      {"case ignored", {{"/Volumes/Proj", "P:"}}, "/volumes/PROJ/shot/a.exr", "P:/shot/a.exr"},
      {"not anchored", {{"/mnt", "M:"}}, "/data/mnt/x", "/dataM:/x"},
      {"every occurrence", {{"x", "y"}}, "x/ax/x", "y/ay/y"},
      {"in key order, chained", {{"/a", "/b"}, {"/b", "/c"}}, "/a/x", "/c/x"},
      {"in key order, not chained", {{"/b", "/c"}, {"/a", "/b"}}, "/a/x", "/b/x"},
      {"no overlap", {{"aa", "b"}}, "aaa", "ba"},
      {"no rescan", {{"/a", "/a/a"}}, "/a", "/a/a"},
      {"key longer than the rest", {{"/mnt/x", "M:"}}, "/mnt/", "/mnt/"},
      {"empty key passed over", {{"", "E"}, {"/a", "A"}}, "/a", "A"},
      {"value may be empty", {{"/strip", ""}}, "/strip/x", "/x"},
      {"other bytes exactly", {{"\\srv", "S"}}, "\\SRV\\a", "S\\a"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ZtPathMap m = mapOf(c.keys);
    ZtPath p{ZtString(c.path)};
    EXPECT_EQ(text(p.translate(m)), c.result);
    // translate returns the result and leaves the path's own value untouched.
    EXPECT_EQ(text(p.value()), c.path);
  }
}

const std::string kBinary = bytes(
    "00 00 00 01"
    " 00 01 00 04 00 00 00 38 00 00 00 1B"  // map: string hash, 27 bytes
    "   00 01 00 01 00 00 00 01"             //   one entry
    "   00 0A 00 03 00 00 00 02 2F 61"       //   key "/a"
    "   00 1E 00 03 00 00 00 01 58"          //   value "X"
    " 00 02 00 04 00 00 00 37 00 00 00 12"  // order: string list, 18 bytes
    "   00 01 00 01 00 00 00 01"             //   one key
    "   00 0A 00 03 00 00 00 02 2F 61");     //   "/a"

TEST(ZtPathMap, BinaryForm) {
  ZtPathMap m = mapOf({{"/a", "X"}});
  ASSERT_TRUE(m.pack());
  EXPECT_EQ(hex(m), hex(kBinary.data(), static_cast<int>(kBinary.size())));

  ZtPathMap d;
  ASSERT_EQ(unpackExact(d, kBinary), 0);
  EXPECT_EQ(pairs(d), "/a=X");

  ZtPathMap three = mapOf({{"/z", "1"}, {"/a", "2"}, {"/m", "3"}});
  ASSERT_TRUE(three.pack());
  ZtPathMap back;
  ASSERT_EQ(back.unpack(three.packContents(), three.packSize()), 0);
  // The three keys decode in their listed order /z, /a, /m, not sorted, because the order list is
  // stored with the map.
  EXPECT_EQ(pairs(back), "/z=1;/a=2;/m=3");
}

TEST(ZtPathMap, DecodedMembersAreTakenAsTheyCome) {
  // An order naming "/b", which the map lacks: passed over.
  const std::string b = bytes(
      "00 00 00 01"
      " 00 01 00 04 00 00 00 38 00 00 00 1B"
      "   00 01 00 01 00 00 00 01 00 0A 00 03 00 00 00 02 2F 61 00 1E 00 03 00 00 00 01 58"
      " 00 02 00 04 00 00 00 37 00 00 00 1C"
      "   00 01 00 01 00 00 00 02 00 0A 00 03 00 00 00 02 2F 62 00 0A 00 03 00 00 00 02 2F 61");
  ZtPathMap d;
  ASSERT_EQ(unpackExact(d, b), 0);
  // The unknown /b stays in the key list as /b=?. convert writes only /a, and translate skips /b
  // and replaces /a, so /b/a becomes /bX.
  EXPECT_EQ(pairs(d), "/b=?;/a=X");
  EXPECT_EQ(text(d.convert()), "[direct]\n/a=X\n");
  EXPECT_EQ(text(ZtPath("/b/a").translate(d)), "/bX");
}

TEST(ZtPathMap, EveryTruncationDecodesWithinItsBytes) {
  forEachPrefix<ZtPathMap>(kBinary, [&](ZtPathMap& d, size_t) {
    // Whatever the cut, at most the one packed key is decoded.
    EXPECT_LE(d.directmap_keys().length(), 1);
  });
}

// The & in the key is escaped as &amp; in both the map and the order list.
const char kXML[] =
    "<version>1</version>\n"
    "<object type = 'pathmap'>\n"
    "\t<direct_map>\n"
    "\t\t<object type = 'string_hash'>\n"
    "\t\t\t<key>/a&amp;b</key>\n"
    "\t\t\t<element>X</element>\n"
    "\t\t</object>\n"
    "\t</direct_map>\n"
    "\t<direct_list>\n"
    "\t\t<object type = 'string_list'>\n"
    "\t\t\t<item>/a&amp;b</item>\n"
    "\t\t</object>\n"
    "\t</direct_list>\n"
    "</object>";

TEST(ZtPathMap, XMLForm) {
  ZtPathMap m = mapOf({{"/a&b", "X"}});
  m.packXML();
  EXPECT_EQ(std::string(m.packContents(), m.packSize()), kXML);

  // The packed object is read from inside an enclosing <d> element.
  const std::string doc = std::string("<d>") + kXML + "</d>";
  ZtPathMap d;
  ASSERT_EQ(d.unpackXML(doc.data(), static_cast<int>(doc.size())), 0);
  EXPECT_EQ(pairs(d), "/a&b=X");

  ZtPathMap three = mapOf({{"/z", "1"}, {"/a", "2"}, {"/m", "3"}});
  three.packXML();
  const std::string t = "<d>" + std::string(three.packContents(), three.packSize()) + "</d>";
  ZtPathMap back;
  ASSERT_EQ(back.unpackXML(t.data(), static_cast<int>(t.size())), 0);
  EXPECT_EQ(pairs(back), "/z=1;/a=2;/m=3");
}

TEST(ZtPathMap, CopiesAreDeepAndSelfAssignmentKeepsTheData) {
  ZtPathMap m = mapOf({{"/a", "1"}, {"/b", "2"}});
  ZtPathMap c(m);
  ZtPathMap d;
  d.addToDirectMap("/old", "x");
  d = m;
  // Copies are deep: this later change to m shows in neither c nor d.
  m.addToDirectMap("/a", "changed");
  EXPECT_EQ(pairs(c), "/a=1;/b=2");
  EXPECT_EQ(pairs(d), "/a=1;/b=2");

  ZtPathMap& alias = d;
  d = alias;
  d.copy(alias);
  EXPECT_EQ(pairs(d), "/a=1;/b=2");

  ZtPathMap e = mapOf({{"/e", "5"}});
  // copy() onto e replaces its pairs, so /e is gone.
  e.copy(m);
  EXPECT_EQ(pairs(e), "/a=changed;/b=2");
}

}  // namespace

}  // namespace zt_path_map_test
