// Network value records: IPv4 addresses, MAC addresses, host names and their
// lists: text forms, parsing, validation, name resolution and record forms.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>

#include "support/PackTestHelpers.h"
#include "support/PackTestRecords.h"
#include "utils/net/ZtAddress.h"
#include "utils/diag/ZtDebug.h"
#include "utils/net/ZtHostname.h"
#include "utils/net/ZtHostnameList.h"
#include "utils/net/ZtMacAddress.h"
#include "utils/net/ZtMacAddressList.h"

// Apart from the other test files compiled in the same batch.
namespace zt_network_values_test {

using packtest::bytes;
using packtest::forEachPrefix;
using packtest::hex;
using packtest::unpackExact;
using packtest::unpackXML;
using packtest::xml;

namespace {

// Checked at compile time: both list types must move without throwing.
static_assert(std::is_nothrow_move_constructible<ZtHostnameList>::value &&
                  std::is_nothrow_move_assignable<ZtHostnameList>::value &&
                  std::is_nothrow_move_constructible<ZtMacAddressList>::value &&
                  std::is_nothrow_move_assignable<ZtMacAddressList>::value,
              "containers move");

// Copies length bytes rather than stopping at a NUL, so the whole held text is compared.
std::string str(const ZtString& s) { return std::string(s.value(), s.length()); }

// The text a MAC address holds, as its record form carries it (after the
// version word and the string item's tag, kind and length).
std::string stored(ZtMacAddress& m) {
  // Returns a marker when packing fails or the record is shorter than that header, so reading past
  // the end of the record is avoided. The result is the raw stored text, which can be empty where
  // value() shows zeros.
  if (!m.pack() || m.packSize() < 12) return "<no record>";
  return std::string(m.packContents() + 12, m.packSize() - 12);
}

// --- ZtAddress ----------------------------------------------------------------

TEST(ZtAddress, NewAddressIsBlankZero) {
  // A new address is blank, and both text forms read as zeros.
  ZtAddress a;
  EXPECT_TRUE(a.blank());
  EXPECT_EQ(a.value(), 0);
  EXPECT_EQ(str(a.stringvalue()), "0.0.0.0");
  EXPECT_EQ(str(a.hexvalue()), "00.00.00.00");
  EXPECT_EQ(a.type(), 13);
  EXPECT_STREQ(a.typeXML(), "address");
}

TEST(ZtAddress, TextFormsOfValues) {
  struct Case {
    unsigned int value;
    const char* dotted;
    const char* hexed;
  };
  // The values are unsigned so that 0xFFFFFFFF and 0x80000000 can be written. The int constructor
  // then receives them as negative ints, and parsing must give back the same bits. Dotted text is
  // most significant byte first. Hex text uses two upper-case digits per byte.
  const Case kCases[] = {
      {0x0A010203u, "10.1.2.3", "0A.01.02.03"},
      {0x0A0102C8u, "10.1.2.200", "0A.01.02.C8"},
      {0xFFFFFFFFu, "255.255.255.255", "FF.FF.FF.FF"},
      {0x7F000001u, "127.0.0.1", "7F.00.00.01"},
      {0x80000000u, "128.0.0.0", "80.00.00.00"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.dotted);
    ZtAddress a(static_cast<int>(c.value));
    EXPECT_FALSE(a.blank());
    EXPECT_EQ(str(a.stringvalue()), c.dotted);
    EXPECT_EQ(str(a.hexvalue()), c.hexed);
    // Braces are needed here: with parentheses, the line would declare a function instead of an
    // object.
    ZtAddress parsed{ZtString(c.dotted)};
    EXPECT_EQ(static_cast<unsigned int>(parsed.value()), c.value);
    EXPECT_FALSE(parsed.blank());
    std::ostringstream out;
    // Streaming an address writes its dotted form.
    out << a;
    EXPECT_EQ(out.str(), c.dotted);
  }
}

TEST(ZtAddress, ParsingKeepsLeadingZerosAsDecimal) {
  // Each part is read as decimal, so "010" is 10 and not octal 8.
  ZtAddress a{ZtString("010.001.000.009")};
  EXPECT_EQ(str(a.stringvalue()), "10.1.0.9");
}

TEST(ZtAddress, RejectedTextGivesABlankAddress) {
  // Text with three parts is rejected whole: the address stays blank and zero.
  ZtAddress a{ZtString("1.2.3")};
  EXPECT_TRUE(a.blank());
  EXPECT_EQ(a.value(), 0);
}

TEST(ZtAddress, IsAddress) {
  struct Case {
    const char* text;
    bool ok;
  };
  // Exactly four parts of decimal digits are required, each at most 255, with leading zeros
  // allowed. Empty parts, signs, spaces, a trailing dot or a fifth part fail, and so does an
  // overlong part such as 99999999999.
  const Case kCases[] = {
      {"0.0.0.0", true},        {"255.255.255.255", true}, {"010.001.000.009", true},
      {"1.2.3.4", true},        {"256.1.1.1", false},      {"1.2.3.256", false},
      {"1.2.3", false},         {"1.2.3.4.", false},       {"1.2.3.4x", false},
      {" 1.2.3.4", false},      {"1..3.4", false},         {"", false},
      {"1.2.3.4.5", false},     {"a.b.c.d", false},        {"0000000001.2.3.4", true},
      {"1.2.3.99999999999", false}, {"-1.2.3.4", false},   {"1.2.3.4 ", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ZtAddress::isaddress(ZtString(c.text)), c.ok);
  }
}

TEST(ZtAddress, CopyAndWipe) {
  // Copy construction and assignment carry the value and the non-blank state.
  ZtAddress a(0x01020304);
  ZtAddress b(a);
  EXPECT_EQ(b.value(), 0x01020304);
  EXPECT_FALSE(b.blank());
  ZtAddress c;
  c = a;
  EXPECT_FALSE(c.blank());
  ZtAddress blank;
  // Copying from a blank address makes the target blank as well.
  c.copy(blank);
  EXPECT_TRUE(c.blank());
  // Wipe zeroes the value and marks the address blank.
  a.wipe();
  EXPECT_TRUE(a.blank());
  EXPECT_EQ(a.value(), 0);
}

TEST(ZtAddress, ResolvesLocalhostAndNotInvalidNames) {
  ZtAddress local = ZtAddress::hostname(ZtString("localhost"));
  ASSERT_FALSE(local.blank());
  // The first dotted byte is the top byte of the value, so localhost must begin with 127.
  EXPECT_EQ((static_cast<unsigned int>(local.value()) >> 24), 127u);
  // A dotted quad resolves to itself without asking anyone.
  ZtAddress dotted = ZtAddress::hostname(ZtString("10.1.2.3"));
  EXPECT_EQ(str(dotted.stringvalue()), "10.1.2.3");
  // The .invalid domain never resolves (RFC 6761); the resolver answers
  // that locally.
  EXPECT_TRUE(ZtAddress::hostname(ZtString("no-such-host.invalid")).blank());
  EXPECT_TRUE(ZtAddress::hostname(ZtString("")).blank());
  // The name has a NUL inside, with its length given as 18. It must fail to resolve rather than be
  // read as "localhost".
  EXPECT_TRUE(ZtAddress::hostname(ZtString("localhost\0.invalid", 18)).blank());
}

TEST(ZtAddress, BinaryForm) {
  ZtAddress a(0x0A010203);
  ASSERT_TRUE(a.pack());
  const std::string expected = "00 00 00 01 00 01 00 01 0A 01 02 03";
  EXPECT_EQ(hex(a), expected);
  // The value comes back; the blank flag does not travel.
  ZtAddress back;
  EXPECT_EQ(unpackExact(back, bytes(expected.c_str())), 0);
  EXPECT_EQ(back.value(), 0x0A010203);
  EXPECT_TRUE(back.blank());
  // Each shorter prefix of the record is decoded as well.
  forEachPrefix<ZtAddress>(bytes(expected.c_str()));
}

TEST(ZtAddress, XmlForm) {
  ZtAddress a(0x0A010203);
  std::string text = xml(a);
  EXPECT_NE(text.find("<object type = 'address'>"), std::string::npos) << text;
  // 167838211 is 0x0A010203 written in decimal.
  EXPECT_NE(text.find("<value>167838211</value>"), std::string::npos) << text;
  ZtAddress back;
  EXPECT_EQ(unpackXML(back, text), 0);
  EXPECT_EQ(back.value(), 0x0A010203);
  EXPECT_TRUE(back.blank());
}

// --- ZtMacAddress ---------------------------------------------------------------

TEST(ZtMacAddress, Normalisation) {
  struct Case {
    const char* in;
    const char* stored;
  };
  // Parts are upper-cased and padded to two digits. Characters that are not hex digits are
  // skipped, so "g1" gives 01 and "zz" gives 00, and "abc" keeps "AB". An empty part becomes 00.
  // An all-zero address is stored as empty text and counts as blank. A seventh part is kept.
  const Case kCases[] = {
      {"0:1a:2B:3:4:5", "00:1A:2B:03:04:05"},
      {"00:00:00:00:00:00", ""},
      {"0:0", ""},
      {"", ""},
      {"AA:", "AA:00"},
      {"1:2:3", "01:02:03"},
      {"abc", "AB"},
      {":1", "00:01"},
      {"g1:zz:ff", "01:00:FF"},
      {"01:02:03:04:05:06:07", "01:02:03:04:05:06:07"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    ZtMacAddress m{ZtString(c.in)};
    EXPECT_EQ(stored(m), c.stored);
    // A blank address shows as six zero parts, whatever text it stores.
    EXPECT_EQ(str(m.value()), *c.stored ? c.stored : "00:00:00:00:00:00");
    EXPECT_EQ(m.blank(), *c.stored == 0);
    // A copy keeps the same stored text, including the empty text of a blank address.
    ZtMacAddress copy(m);
    EXPECT_EQ(stored(copy), c.stored);
  }
}

TEST(ZtMacAddress, BlankAddressReadsAllZero) {
  ZtMacAddress m;
  EXPECT_TRUE(m.blank());
  EXPECT_EQ(str(m.value()), "00:00:00:00:00:00");
  EXPECT_EQ(str(zt_mac_address_blank), "00:00:00:00:00:00");
  std::ostringstream out;
  out << m;
  EXPECT_EQ(out.str(), "00:00:00:00:00:00");
  EXPECT_EQ(m.type(), 155);
  EXPECT_STREQ(m.typeXML(), "macaddress");
}

TEST(ZtMacAddress, IsAddress) {
  struct Case {
    const char* text;
    bool ok;
  };
  // Exactly six colon-separated parts of hex digits are required, with leading zeros allowed
  // ("000ff") and a value of at most FF ("100" fails). Empty parts, a trailing colon or space, a
  // seventh part and '-' separators fail.
  const Case kCases[] = {
      {"00:1a:2B:03:04:05", true},     {"0:1:2:3:4:5", true},
      {"000ff:1:2:3:4:5", true},       {"00:1a:2B:03:04", false},
      {"00:1a:2B:03:04:05:06", false}, {"100:1a:2B:03:04:05", false},
      {"00:1a:2B:03:04:05 ", false},   {"00:1a:2B:03:04:05:", false},
      {"00:1a::03:04:05", false},      {"00:1g:2B:03:04:05", false},
      {"", false},                     {"00-1a-2B-03-04-05", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ZtMacAddress::isaddress(ZtString(c.text)), c.ok);
  }
}

TEST(ZtMacAddress, BinaryFormKeepsTextUnchanged) {
  ZtMacAddress m{ZtString("0:1a:2B:3:4:5")};
  ASSERT_TRUE(m.pack());
  // The record carries the text as normalised by the constructor, not as it was given.
  const std::string expected =
      "00 00 00 01 00 01 00 03 00 00 00 11 "
      "30 30 3A 31 41 3A 32 42 3A 30 33 3A 30 34 3A 30 35";
  EXPECT_EQ(hex(m), expected);
  forEachPrefix<ZtMacAddress>(bytes(expected.c_str()));
  // Text from outside is not normalised on decoding, and its blank test
  // reads each part.
  ZtMacAddress odd;
  ASSERT_EQ(unpackExact(odd, bytes("00 00 00 01 00 01 00 03 00 00 00 04 30 3A 30 30")), 0);
  EXPECT_EQ(str(odd.value()), "0:00");
  EXPECT_TRUE(odd.blank());
}

TEST(ZtMacAddress, XmlRoundTrip) {
  // The XML value is the normalised upper-case text, and it reads back unchanged.
  ZtMacAddress m{ZtString("aa:bb:cc:dd:ee:ff")};
  std::string text = xml(m);
  EXPECT_NE(text.find("<object type = 'macaddress'>"), std::string::npos) << text;
  EXPECT_NE(text.find("<value>AA:BB:CC:DD:EE:FF</value>"), std::string::npos) << text;
  ZtMacAddress back;
  ASSERT_EQ(unpackXML(back, text), 0);
  EXPECT_EQ(str(back.value()), "AA:BB:CC:DD:EE:FF");
}

// --- ZtHostname -----------------------------------------------------------------

TEST(ZtHostname, AssignmentFromTextSplitsThePort) {
  struct Case {
    const char* text;
    const char* host;
    int port;
    const char* value;
  };
  // Assigning text splits it at the first ':'. The port is the leading number after that colon,
  // with spaces and a sign allowed, so "1:2" gives 1 and "x" gives 0. A zero port is left out of
  // value().
  const Case kCases[] = {
      {"alpha:777", "alpha", 777, "alpha:777"},
      {"alpha", "alpha", 0, "alpha"},
      {"alpha:x", "alpha", 0, "alpha"},
      {"alpha:", "alpha", 0, "alpha"},
      {"alpha: 12x", "alpha", 12, "alpha:12"},
      {"alpha:-5", "alpha", -5, "alpha:-5"},
      {"alpha:1:2", "alpha", 1, "alpha:1"},
      {":80", "", 80, ":80"},
      {"", "", 0, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    // The host starts with port 9 and id 4, so each case shows that assignment replaces host and
    // port but keeps the id.
    ZtHostname h(ZtString("old"), 9, 4);
    h = ZtString(c.text);
    EXPECT_EQ(str(h.host()), c.host);
    EXPECT_EQ(h.port(), c.port);
    EXPECT_EQ(h.id(), 4);
    EXPECT_EQ(str(h.value()), c.value);
    ZtHostname v;
    // The value setter gives the same text back as assignment does.
    v.value(ZtString(c.text));
    EXPECT_EQ(str(v.value()), c.value);
  }
}

TEST(ZtHostname, ConstructorsKeepTheWholeText) {
  // The constructors do not split the text: ":777" stays in the host, the port is 0 and the id
  // defaults to -1.
  ZtHostname h{ZtString("alpha:777")};
  EXPECT_EQ(str(h.host()), "alpha:777");
  EXPECT_EQ(h.port(), 0);
  EXPECT_EQ(h.id(), -1);
  ZtHostname empty;
  EXPECT_EQ(str(empty.host()), "");
  EXPECT_EQ(empty.port(), 0);
  EXPECT_EQ(empty.id(), -1);
  ZtHostname two(ZtString("b"), 5);
  EXPECT_EQ(two.id(), -1);
  // value() joins host and port with ':' when the port is not zero.
  EXPECT_EQ(str(two.value()), "b:5");
  ZtHostname three(ZtString("c"), 6, 7);
  ZtHostname copy(three);
  EXPECT_EQ(str(copy.value()), "c:6");
  EXPECT_EQ(copy.id(), 7);
  // Assigning a host's own text to it.
  three = three.host();
  EXPECT_EQ(str(three.value()), "c");
  EXPECT_EQ(three.type(), 63);
  EXPECT_STREQ(three.typeXML(), "host_name");
}

TEST(ZtHostname, BinaryForm) {
  ZtHostname h(ZtString("alpha"), 777, 5);
  ASSERT_TRUE(h.pack());
  const std::string expected =
      "00 00 00 01 "
      "00 01 00 03 00 00 00 05 61 6C 70 68 61 "
      "00 02 00 01 00 00 03 09 "
      "00 03 00 01 00 00 00 05";
  EXPECT_EQ(hex(h), expected);
  ZtHostname back;
  // Host, port and id all come back from the record.
  ASSERT_EQ(unpackExact(back, bytes(expected.c_str())), 0);
  EXPECT_EQ(str(back.value()), "alpha:777");
  EXPECT_EQ(back.id(), 5);
  forEachPrefix<ZtHostname>(bytes(expected.c_str()));
}

TEST(ZtHostname, XmlForm) {
  // '<' is escaped as &lt; in the XML and restored on decoding.
  ZtHostname h(ZtString("a<b"), 80, 2);
  std::string text = xml(h);
  EXPECT_EQ(text,
            "<version>1</version>\n"
            "<object type = 'host_name'>\n"
            "\t<host>a&lt;b</host>\n"
            "\t<port>80</port>\n"
            "\t<id>2</id>\n"
            "</object>");
  ZtHostname back;
  ASSERT_EQ(unpackXML(back, text), 0);
  EXPECT_EQ(str(back.value()), "a<b:80");
  EXPECT_EQ(back.id(), 2);
}

// --- the debug stream -------------------------------------------------------------

TEST(NetworkValues, WriteTheirTextOntoTheDebugStream) {
  char dir[] = "/tmp/zt-netdebug-XXXXXX";
  // mkdtemp replaces the Xs in place, so dir then holds the name of the directory that was made.
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string file = std::string(dir) + "/debug";
  {
    ZtDebug d;
    d.filename(ZtString(file.c_str()));
    d.lock();
    d << ZtAddress(0x0A010203) << " " << ZtMacAddress(ZtString("a:b:c:d:e:f")) << " "
      << ZtMacAddress() << "\n";
    d.unlock();
  }
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  // Each MAC part is padded to two upper-case digits, and the blank address writes as zeros.
  EXPECT_EQ(line, "10.1.2.3 0A:0B:0C:0D:0E:0F 00:00:00:00:00:00");
  // The file goes first, so that rmdir finds the directory empty.
  unlink(file.c_str());
  rmdir(dir);
}

// --- lists ----------------------------------------------------------------------

TEST(ZtHostnameList, CopyOwnsSeparateElements) {
  ZtHostnameList a;
  a.push(std::make_unique<ZtHostname>(ZtString("x"), 1));
  a.push(std::make_unique<ZtHostname>(ZtString("y"), 2));
  ZtHostnameList b;
  b.push(std::make_unique<ZtHostname>(ZtString("old")));
  // Assignment drops "old" and copies each element. The pointers differ, and a port change in the
  // copy does not reach the source.
  b = a;
  ASSERT_EQ(b.length(), 2);
  EXPECT_NE(b.get(0), a.get(0));
  b.get(0)->port(99);
  EXPECT_EQ(a.get(0)->port(), 1);
  ZtHostnameList c(a);
  EXPECT_EQ(str(c.get(1)->value()), "y:2");
  EXPECT_EQ(a.type(), 64);
  EXPECT_STREQ(a.typeXML(), "host_name_list");
}

TEST(ZtHostnameList, StealMovesTheElements) {
  ZtHostnameList from;
  ZtHostname* x = new ZtHostname(ZtString("x"));
  // Pushing a raw pointer hands the element to the list; the test does not delete x itself.
  from.push(x);
  ZtHostnameList to;
  to.push(std::make_unique<ZtHostname>(ZtString("gone")));
  // Steal moves the elements themselves: the same pointer arrives, "gone" is dropped and the
  // source is left empty.
  to.steal(from);
  EXPECT_EQ(from.length(), 0);
  ASSERT_EQ(to.length(), 1);
  EXPECT_EQ(to.get(0), x);
  // Shift removes the head and hands it to the caller, who deletes it below. On an empty list it
  // returns null.
  ZtHostname* head = to.shift();
  EXPECT_EQ(head, x);
  EXPECT_EQ(to.shift(), nullptr);
  delete head;
  to.push(std::make_unique<ZtHostname>(ZtString("z")));
  ZtHostname* kept = to.get(0);
  // Release empties the list without deleting its elements, which is why the test deletes kept
  // itself.
  to.release();
  EXPECT_EQ(to.length(), 0);
  delete kept;
}

TEST(ZtHostnameList, BinaryForm) {
  ZtHostnameList l;
  l.push(std::make_unique<ZtHostname>(ZtString("a"), 1, 2));
  ASSERT_TRUE(l.pack());
  // The list record nests a complete host-name record for each element.
  const std::string expected =
      "00 00 00 01 "
      "00 01 00 01 00 00 00 01 "
      "00 0A 00 04 00 00 00 3F 00 00 00 19 "
      "00 01 00 03 00 00 00 01 61 "
      "00 02 00 01 00 00 00 01 "
      "00 03 00 01 00 00 00 02";
  EXPECT_EQ(hex(l), expected);
  ZtHostnameList back;
  ASSERT_EQ(unpackExact(back, bytes(expected.c_str())), 0);
  ASSERT_EQ(back.length(), 1);
  EXPECT_EQ(str(back.get(0)->value()), "a:1");
  EXPECT_EQ(back.get(0)->id(), 2);
  forEachPrefix<ZtHostnameList>(bytes(expected.c_str()));
}

TEST(ZtMacAddressList, BinaryAndXmlRoundTrip) {
  ZtMacAddressList l;
  l.push(std::make_unique<ZtMacAddress>(ZtString("1:2:3:4:5:6")));
  // A blank address is packed as empty text and decodes as blank.
  l.push(std::make_unique<ZtMacAddress>());
  EXPECT_EQ(l.type(), 177);
  EXPECT_STREQ(l.typeXML(), "macaddress_list");
  ASSERT_TRUE(l.pack());
  const std::string expected =
      "00 00 00 01 "
      "00 01 00 01 00 00 00 02 "
      "00 0A 00 04 00 00 00 9B 00 00 00 19 "
      "00 01 00 03 00 00 00 11 30 31 3A 30 32 3A 30 33 3A 30 34 3A 30 35 3A 30 36 "
      "00 0A 00 04 00 00 00 9B 00 00 00 08 "
      "00 01 00 03 00 00 00 00";
  EXPECT_EQ(hex(l), expected);
  ZtMacAddressList back;
  ASSERT_EQ(unpackExact(back, bytes(expected.c_str())), 0);
  ASSERT_EQ(back.length(), 2);
  EXPECT_EQ(str(back.get(0)->value()), "01:02:03:04:05:06");
  EXPECT_TRUE(back.get(1)->blank());
  forEachPrefix<ZtMacAddressList>(bytes(expected.c_str()));

  // The XML form must give back both elements; the blank one is written as an empty value.
  std::string text = xml(l);
  ZtMacAddressList fromXml;
  ASSERT_EQ(unpackXML(fromXml, text), 0);
  ASSERT_EQ(fromXml.length(), 2) << text;
  EXPECT_EQ(str(fromXml.get(0)->value()), "01:02:03:04:05:06");
  l.clear();
  EXPECT_EQ(l.length(), 0);
}

// --- XML texts written out by hand ------------------------------------------------

TEST(NetworkValues, XmlTexts) {
  ZtAddress address(0x0A010203);
  ZtMacAddress mac{ZtString("a:b:c:d:e:f")};
  ZtMacAddress blankMac;
  ZtHostnameList hosts;
  hosts.push(std::make_unique<ZtHostname>(ZtString("a"), 1, 2));
  ZtMacAddressList macs;
  macs.push(std::make_unique<ZtMacAddress>(ZtString("1:2")));
  struct Case {
    const char* name;
    ZtPack* record;
    const char* text;
  };
  // Nested records are indented by one tab per level. A blank address writes an empty value
  // element.
  const Case kCases[] = {
      {"address", &address,
       "<version>1</version>\n"
       "<object type = 'address'>\n"
       "\t<value>167838211</value>\n"
       "</object>"},
      {"macaddress", &mac,
       "<version>1</version>\n"
       "<object type = 'macaddress'>\n"
       "\t<value>0A:0B:0C:0D:0E:0F</value>\n"
       "</object>"},
      {"blank macaddress", &blankMac,
       "<version>1</version>\n"
       "<object type = 'macaddress'>\n"
       "\t<value></value>\n"
       "</object>"},
      {"host_name_list", &hosts,
       "<version>1</version>\n"
       "<object type = 'host_name_list'>\n"
       "\t<item>\n"
       "\t\t<object type = 'host_name'>\n"
       "\t\t\t<host>a</host>\n"
       "\t\t\t<port>1</port>\n"
       "\t\t\t<id>2</id>\n"
       "\t\t</object>\n"
       "\t</item>\n"
       "</object>"},
      {"macaddress_list", &macs,
       "<version>1</version>\n"
       "<object type = 'macaddress_list'>\n"
       "\t<item>\n"
       "\t\t<object type = 'macaddress'>\n"
       "\t\t\t<value>01:02</value>\n"
       "\t\t</object>\n"
       "\t</item>\n"
       "</object>"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(xml(*c.record), c.text);
  }

  ZtHostnameList hostsBack;
  // kCases[3] is the host-name list text, read back to check host, port and id.
  ASSERT_EQ(unpackXML(hostsBack, kCases[3].text), 0);
  ASSERT_EQ(hostsBack.length(), 1);
  EXPECT_EQ(str(hostsBack.get(0)->value()), "a:1");
  EXPECT_EQ(hostsBack.get(0)->id(), 2);
  ZtMacAddress macBack;
  ASSERT_EQ(unpackXML(macBack, "<version>1</version>\n<object type = 'macaddress'>\n"
                               "\t<value>0:00</value>\n</object>"), 0);
  EXPECT_EQ(str(macBack.value()), "0:00");  // not normalised on decoding
  EXPECT_TRUE(macBack.blank());
}

// The daemon's substitute for a peer's blank hardware address: "EE:EE:" and
// the peer's hexadecimal address text with its points made colons.
TEST(NetworkValues, SubstituteHardwareAddressFromAnIpAddress) {
  // hexvalue gives "0A.01.02.C8". With its points made colons it becomes the last four parts after
  // "EE:EE:", six parts in all, which pass isaddress.
  ZtString text("EE:EE:");
  text += ZtAddress(ZtString("10.1.2.200")).hexvalue().replacevalue(".", ":", 1);
  ZtMacAddress m(text);
  EXPECT_EQ(str(m.value()), "EE:EE:0A:01:02:C8");
  EXPECT_TRUE(ZtMacAddress::isaddress(m.value()));
}

}  // namespace

}  // namespace zt_network_values_test
