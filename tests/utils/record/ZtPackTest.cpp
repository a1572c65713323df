// The binary record form: item bytes, unpack codes, skip and stop rules,
// shared tags, field tables and hooks, damage and nesting limits.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "support/PackTestHelpers.h"
#include "support/PackTestRecords.h"
#include "utils/record/ZtPack.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
// Defined only in AddressSanitizer builds, so the leak check in
// UnpackWithoutVersionReleasesAnOwnedBuffer runs only where the leak checker is linked in.
#define ZT_TEST_LSAN 1
#endif

// Apart from the other test files compiled in the same batch.
namespace zt_pack_test {

using namespace packtest;

namespace {

// The four-byte big-endian version word 1 that starts every packed record; UnpackCodes shows that
// a different word yields code 3 and that this word alone yields code 2.
const std::string kVersion = bytes("00 00 00 01");

// Tags far apart, two rows sharing one: items find their rows however
// large the tags are.
class FarTags : public ZtPack {
 public:
  // Each record class returns its own type word; a nested item carries that word, and it is how
  // shared tags are told apart.
  int type() const override { return 909; }
  int far = 0;
  ZtString farText;
  int near = 0;
  ZT_PACK_FIELDS(FarTags, ZtPack)
};

// Two rows share tag 30000 and differ only in kind (int and string). Table order (far, near,
// far_text) is the order pack writes, whatever order the items arrived in.
const ZtFieldTable<FarTags>& FarTags::fields() {
  static const ZtFieldTable<FarTags> t{
      {30000, "far", &FarTags::far},
      {5, "near", &FarTags::near},
      {30000, "far_text", &FarTags::farText},
  };
  return t;
}

TEST(ZtPackBinary, LargeTagsFindTheirRows) {
  FarTags f;
  // Items after the version word: tag 0x7530 kind 3 string "A" goes to farText; tag 0x0FA0 kind 1
  // has no row and is skipped; tag 5 int 7 goes to near; tag 0x7530 kind 1 int 0x2A goes to far;
  // tag 0x7531 has no row and is skipped. All of it is consumed, so the code is 0.
  EXPECT_EQ(unpackExact(f, kVersion + bytes("75 30 00 03 00 00 00 01 41 "
                                             "0F A0 00 01 00 00 00 09 "
                                             "00 05 00 01 00 00 00 07 "
                                             "75 30 00 01 00 00 00 2A "
                                             "75 31 00 01 00 00 00 01")),
            0);
  EXPECT_EQ(f.far, 42);
  EXPECT_EQ(text(f.farText), "A");
  EXPECT_EQ(f.near, 7);
  ASSERT_TRUE(f.pack());
  // The output follows table order: far (int 42), near (7), then far_text, not the input order.
  EXPECT_EQ(hex(f), "00 00 00 01 75 30 00 01 00 00 00 2A 00 05 00 01 00 00 00 07 "
                    "75 30 00 03 00 00 00 01 41");
}

TEST(ZtPackBinary, StoreWritesEveryKindBigEndian) {
  struct Case {
    const char* name;
    std::function<void(ZtPack&)> store;
    const char* item;
  };
  // Each item is a two-byte tag, a two-byte kind (int 1, char 2, string 3, nested 4, float 5, byte
  // 6, long long 7), then the big-endian value. A string or nested value is preceded by a
  // four-byte length, and a nested one also by its type word. Empty, undefined and null texts all
  // write length 0. _tag writes only the head, with any kind, and _store appends nothing for null
  // bytes or a count of zero or less.
  const Case kCases[] = {
      {"int 5", [](ZtPack& p) { p.store(1, 5); }, "00 01 00 01 00 00 00 05"},
      {"int -1, tag 0x7fff", [](ZtPack& p) { p.store(0x7fff, -1); }, "7F FF 00 01 FF FF FF FF"},
      {"tag 0", [](ZtPack& p) { p.store(0, 0x01020304); }, "00 00 00 01 01 02 03 04"},
      {"char", [](ZtPack& p) { p.store(2, 'a'); }, "00 02 00 02 61"},
      {"string", [](ZtPack& p) { p.store(2, ZtString("ab")); }, "00 02 00 03 00 00 00 02 61 62"},
      {"empty string", [](ZtPack& p) { p.store(4, ZtString("")); }, "00 04 00 03 00 00 00 00"},
      {"undefined string", [](ZtPack& p) { p.store(4, ZtString()); }, "00 04 00 03 00 00 00 00"},
      {"C text", [](ZtPack& p) { p.store(9, "xyz"); }, "00 09 00 03 00 00 00 03 78 79 7A"},
      {"nested", [](ZtPack& p) { Inner in; in.text = "a"; p.store(3, in); },
       "00 03 00 04 00 00 00 69 00 00 00 09 00 01 00 03 00 00 00 01 61"},
      {"empty nested", [](ZtPack& p) { Raw r; p.store(8, r); },
       "00 08 00 04 00 00 03 E7 00 00 00 00"},
      {"float 1", [](ZtPack& p) { p.store(5, 1.0f); }, "00 05 00 05 3F 80 00 00"},
      {"float -2.5", [](ZtPack& p) { p.store(5, -2.5f); }, "00 05 00 05 C0 20 00 00"},
      {"byte 200", [](ZtPack& p) { p.store(6, static_cast<unsigned char>(200)); }, "00 06 00 06 C8"},
      {"long long -2", [](ZtPack& p) { p.store(7, -2LL); }, "00 07 00 07 FF FF FF FF FF FF FF FE"},
      {"long long", [](ZtPack& p) { p.store(7, 0x0102030405060708LL); },
       "00 07 00 07 01 02 03 04 05 06 07 08"},
      {"int min", [](ZtPack& p) { p.store(1, -2147483647 - 1); }, "00 01 00 01 80 00 00 00"},
      {"char 0xFF", [](ZtPack& p) { p.store(2, '\xff'); }, "00 02 00 02 FF"},
      {"null C text", [](ZtPack& p) { p.store(9, static_cast<const char*>(nullptr)); },
       "00 09 00 03 00 00 00 00"},
      {"head only", [](ZtPack& p) { p._tag(0x1234, 7); }, "12 34 00 07"},
      {"head of an unknown kind", [](ZtPack& p) { p._tag(-2, -1); }, "FF FE FF FF"},
      {"null bytes append nothing", [](ZtPack& p) { p._store(nullptr, 3); }, ""},
      {"no bytes append nothing", [](ZtPack& p) { p._store("ab", 0); }, ""},
      {"negative count appends nothing", [](ZtPack& p) { p._store("ab", -1); }, ""},
      {"raw bytes", [](ZtPack& p) { p._store("ab", 2); }, "61 62"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Raw r;
    r.enc = c.store;
    ASSERT_TRUE(r.pack());
    // A row with no item bytes expects the version word alone, with no trailing blank.
    EXPECT_EQ(hex(r), *c.item ? "00 00 00 01 " + std::string(c.item) : "00 00 00 01");
  }
}

TEST(ZtPackBinary, RecordWithNothingPacksToTheVersionWord) {
  Raw r;
  r.pack();
  EXPECT_EQ(hex(r), "00 00 00 01");
  Example e;
  e.number = 3;
  // Version word only: code 2, and the field keeps its previous value because no item touches it.
  EXPECT_EQ(unpackExact(e, bytes("00 00 00 01")), 2);
  EXPECT_EQ(e.number, 3);
}

TEST(ZtPackBinary, FieldTableEncodesInTableOrder) {
  Example e;
  e.number = 5;
  e.text = "ab";
  e.inner.text = "a";
  ASSERT_TRUE(e.pack());
  EXPECT_EQ(hex(e),
            "00 00 00 01 "
            "00 01 00 01 00 00 00 05 "
            "00 02 00 03 00 00 00 02 61 62 "
            "00 03 00 04 00 00 00 69 00 00 00 09 00 01 00 03 00 00 00 01 61");
  // A second pack starts again from the version word.
  e.pack();
  // The size is 4 version bytes, plus 8 for the int item, plus 10 for "ab" (4 head + 4 length +
  // 2), plus 21 for the nested item (4 head + 4 type + 4 length + 9 inner item). Getting the same
  // size after a second pack shows the buffer is rewritten, not appended to.
  EXPECT_EQ(e.packSize(), 4 + 8 + 10 + 21);
}

// A nested record is written straight into its holder's buffer: a buffer
// it held from packing on its own is released, and both forms come out as
// they would from a separate buffer.
TEST(ZtPackBinary, NestedRecordLeavesNoBufferBehind) {
  // The inner record is packed on its own first, so it holds a buffer before the outer pack runs.
  Example e;
  e.inner.text = "a";
  ASSERT_TRUE(e.inner.pack());
  ASSERT_NE(e.inner.packContents(), nullptr);
  ASSERT_TRUE(e.pack());
  EXPECT_EQ(hex(e),
            "00 00 00 01 00 01 00 01 00 00 00 00 00 02 00 03 00 00 00 00 "
            "00 03 00 04 00 00 00 69 00 00 00 09 00 01 00 03 00 00 00 01 61");
  // Packing the holder released the buffer that inner held.
  EXPECT_EQ(e.inner.packContents(), nullptr);
  EXPECT_EQ(e.inner.packSize(), 0);
  // Inner gets a buffer again, and packXML of the holder must release it as well.
  e.inner.pack();
  e.packXML();
  EXPECT_EQ(std::string(e.packContents(), e.packSize()),
            "<version>1</version>\n<object type = 'example'>\n\t<number>0</number>\n"
            "\t<text></text>\n\t<inner>\n\t\t<object type = 'inner'>\n\t\t\t<text>a</text>\n"
            "\t\t</object>\n\t</inner>\n</object>");
  EXPECT_EQ(e.inner.packContents(), nullptr);
  // The XML text is followed by a zero byte that packSize does not count.
  EXPECT_EQ(e.packContents()[e.packSize()], 0);
}

// An exception out of a nested record's encode leaves the buffer with
// its holder, which packs again afterwards.
TEST(ZtPackBinary, ThrowingNestedEncodeKeepsTheHoldersBuffer) {
  Raw inner;
  // This encode writes one item and then throws, partway through the holder's pack.
  inner.enc = [](ZtPack& p) {
    p.store(1, 5);
    throw std::runtime_error("hook failed");
  };
  Raw outer;
  outer.enc = [&](ZtPack& p) {
    p.store(1, 7);
    p.store(2, inner);
  };
  EXPECT_THROW(outer.pack(), std::runtime_error);
  // The nested record did not keep the holder's buffer after the throw.
  EXPECT_EQ(inner.packContents(), nullptr);
  inner.enc = [](ZtPack& p) { p.store(1, 5); };
  // Once the hook stops throwing, the holder packs to the same bytes as any fresh pack, with
  // nothing left over from the failed attempt.
  ASSERT_TRUE(outer.pack());
  EXPECT_EQ(hex(outer), "00 00 00 01 00 01 00 01 00 00 00 07 "
                        "00 02 00 04 00 00 03 E7 00 00 00 08 00 01 00 01 00 00 00 05");
}

TEST(ZtPackBinary, UnpackCodes) {
  struct Case {
    const char* name;
    std::string in;
    int code;
    int number;  // Example.number afterwards, starting from -9
  };
  // Codes are 1 for fewer than 4 bytes, 3 for a version word other than 1, 2 for the version word
  // alone, and 0 once any item bytes follow. Three bytes of a head are ignored without damage and
  // still give 0.
  const Case kCases[] = {
      {"nothing", "", 1, -9},
      {"three bytes", bytes("00 00 00"), 1, -9},
      {"version 2", bytes("00 00 00 02 00 01 00 01 00 00 00 07"), 3, -9},
      {"version only", bytes("00 00 00 01"), 2, -9},
      {"one item", bytes("00 00 00 01 00 01 00 01 00 00 00 07"), 0, 7},
      {"only a partial head", bytes("00 00 00 01 00 01 00"), 0, -9},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Example e;
    e.number = -9;
    EXPECT_EQ(unpackExact(e, c.in), c.code);
    EXPECT_EQ(e.number, c.number);
  }
  Example e;
  // A null buffer with a positive length is treated like too few bytes, giving 1.
  EXPECT_EQ(e.unpack(nullptr, 8), 1);
}

TEST(ZtPackBinary, UnpackReleasesAPackedBufferExceptWhenTooShort) {
  Example e;
  e.pack();
  // Too short for a version word: code 1, and the buffer from the earlier pack survives. Its size
  // is 4 + 8 (int 0) + 8 (empty string) + 20 (nested item: head, type and length, plus an 8-byte
  // inner string item).
  EXPECT_EQ(unpackExact(e, bytes("00 00 01")), 1);
  EXPECT_EQ(e.packSize(), 4 + 8 + 8 + 20);
  // A wrong version, unlike the too-short case, releases the held buffer.
  EXPECT_EQ(unpackExact(e, bytes("00 00 00 02")), 3);
  EXPECT_EQ(e.packSize(), 0);
  EXPECT_EQ(e.packContents(), nullptr);
}

TEST(ZtPackBinary, DecodesEveryKindInAnyOrder) {
  AllKinds a;
  // Items arrive in reverse table order, and each still finds its row by tag and kind.
  std::string in = kVersion + bytes(
                                  "00 07 00 07 FF FF FF FF FF FF FF FE "  // l
                                  "00 06 00 06 C8 "                       // u
                                  "00 05 00 05 C0 20 00 00 "              // f
                                  "00 04 00 04 00 00 00 69 00 00 00 09 00 01 00 03 00 00 00 01 71 "
                                  "00 03 00 03 00 00 00 03 61 62 63 "  // s
                                  "00 02 00 02 7A "                    // c
                                  "00 01 00 01 FF FF FF FD");          // i
  EXPECT_EQ(unpackExact(a, in), 0);
  EXPECT_EQ(a.show(), "i=-3 c=122 s=abc o=q f=-2.5 u=200 l=-2");
}

TEST(ZtPackBinary, RoundTripKeepsEveryValueAndTheFloatBits) {
  AllKinds a;
  a.i = -2147483647 - 1;
  a.c = '\xff';
  // Three bytes with a zero in the middle, so the length word, not a terminator, bounds the text.
  a.s = ZtString("x\0y", 3);
  a.o.text = "nested";
  // Bit pattern of a quiet NaN carrying a payload; comparing raw bits after the round trip shows
  // the float travels as its four bytes, not through a conversion.
  uint32_t bits = 0x7FC00001u;  // a NaN with a payload
  std::memcpy(&a.f, &bits, 4);
  a.u = 255;
  a.l = -9223372036854775807LL - 1;
  ASSERT_TRUE(a.pack());
  AllKinds b;
  ASSERT_EQ(b.unpack(a.packContents(), a.packSize()), 0);
  uint32_t back;
  std::memcpy(&back, &b.f, 4);
  EXPECT_EQ(back, bits);
  EXPECT_EQ(b.i, a.i);
  EXPECT_EQ(b.c, a.c);
  EXPECT_EQ(text(b.s), std::string("x\0y", 3));
  EXPECT_EQ(text(b.o.text), "nested");
  EXPECT_EQ(b.u, 255);
  EXPECT_EQ(b.l, a.l);
}

// Example.number is -9 before and 7 when the int item after the first
// item was read.
TEST(ZtPackBinary, UnknownItemsAreSkippedOrEndTheRecord) {
  struct Case {
    const char* name;
    const char* first;
    int number;
  };
  // The first item, at tag 9 (no row) unless noted. Kinds 1 to 6 are skipped by their size and the
  // int item after them is read. Kinds 7, 8, 0, 0x8000 and negative kinds end the record, even at
  // a known tag. A known tag with an unmatched kind is skipped like an unknown one. A skipped
  // string or nested item whose length is negative or runs past the end also ends the record.
  const Case kCases[] = {
      {"kind 1", "00 09 00 01 00 00 00 01", 7},
      {"kind 2", "00 09 00 02 41", 7},
      {"kind 3", "00 09 00 03 00 00 00 02 41 42", 7},
      {"kind 4", "00 09 00 04 00 00 00 69 00 00 00 02 41 42", 7},
      {"kind 5", "00 09 00 05 3F 80 00 00", 7},
      {"kind 6", "00 09 00 06 01", 7},
      {"kind 7", "00 09 00 07 00 00 00 00 00 00 00 01", -9},
      {"kind 8", "00 09 00 08 00 00 00 01", -9},
      {"kind -1", "00 09 FF FF 00 00 00 01", -9},
      {"known tag, kind 7", "00 01 00 07 00 00 00 00 00 00 00 01", -9},
      {"known tag, other kind", "00 01 00 03 00 00 00 01 41", 7},
      {"negative tag", "FF FF 00 01 00 00 00 01", 7},
      {"kind 0", "00 09 00 00 00 00 00 01", -9},
      // Tag 0 lies among the table's tags (1 to 3) but has no row.
      {"tag without a row, kind 0", "00 00 00 00 00 00 00 01", -9},
      {"tag without a row, kind 1", "00 00 00 01 00 00 00 01", 7},
      {"known tag, kind 0", "00 01 00 00 00 00 00 01", -9},
      {"kind 0x8000", "00 09 80 00 00 00 00 01", -9},
      {"empty string", "00 09 00 03 00 00 00 00", 7},
      {"empty nested record", "00 09 00 04 00 00 00 69 00 00 00 00", 7},
      // Damage in a skipped item drops the rest as in a taken one.
      {"kind 3, negative length", "00 09 00 03 FF FF FF FE", -9},
      {"kind 3, length beyond the rest", "00 09 00 03 00 00 00 09", -9},
      {"kind 4, negative length", "00 09 00 04 00 00 00 69 FF FF FF FF", -9},
      {"kind 4, length beyond the rest", "00 09 00 04 00 00 00 69 00 00 00 09", -9},
      {"known tag, nested of another type and a bad length",
       "00 03 00 04 00 00 00 6A 00 00 00 09", -9},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Example e;
    e.number = -9;
    // The trailing int item, tag 1 value 7, sets number only if reading got past the first item.
    EXPECT_EQ(unpackExact(e, kVersion + bytes(c.first) + bytes("00 01 00 01 00 00 00 07")), 0);
    EXPECT_EQ(e.number, c.number);
  }
}

// Example: number -9, text "old", inner "in" before each row.
TEST(ZtPackBinary, DamageEndsOnlyTheRecordConcerned) {
  struct Case {
    const char* name;
    const char* items;
    const char* result;  // number/text/inner
  };
  // The first row reads number 4, then the string length 9 overruns the two bytes left, so text
  // stays "old". In the third row, "A" is taken before the cut int. In "damage inside the nested
  // bytes", the inner string length 7 exceeds its 5 bytes: inner keeps "in", yet the outer record
  // goes on and reads number 4.
  const Case kCases[] = {
      {"string longer than the rest", "00 01 00 01 00 00 00 04 00 02 00 03 00 00 00 09 41 42",
       "4/old/in"},
      {"negative string length", "00 02 00 03 FF FF FF FF 00 01 00 01 00 00 00 04", "-9/old/in"},
      {"int cut short", "00 02 00 03 00 00 00 01 41 00 01 00 01 00 00", "-9/A/in"},
      {"empty string keeps the text", "00 02 00 03 00 00 00 00 00 01 00 01 00 00 00 04", "4/old/in"},
      {"nested length beyond the rest",
       "00 03 00 04 00 00 00 69 00 00 00 20 00 01 00 03 00 00 00 01 61 00 01 00 01 00 00 00 04",
       "-9/old/in"},
      {"nested head cut short", "00 01 00 01 00 00 00 04 00 03 00 04 00 00 00 69", "4/old/in"},
      {"damage inside the nested bytes",
       "00 03 00 04 00 00 00 69 00 00 00 09 00 01 00 03 00 00 00 07 61 00 01 00 01 00 00 00 04",
       "4/old/in"},
      {"nested of another type is skipped",
       "00 03 00 04 00 00 00 6A 00 00 00 08 00 01 00 01 00 00 00 05 00 01 00 01 00 00 00 04",
       "4/old/in"},
      {"nested taken, then the rest", "00 03 00 04 00 00 00 69 00 00 00 09 00 01 00 03 00 00 00 01 "
                                      "7A 00 01 00 01 00 00 00 04",
       "4/old/z"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Example e;
    e.number = -9;
    e.text = "old";
    e.inner.text = "in";
    EXPECT_EQ(unpackExact(e, kVersion + bytes(c.items)), 0);
    EXPECT_EQ(std::to_string(e.number) + "/" + text(e.text) + "/" + text(e.inner.text), c.result);
  }
}

// Each row ends the bytes inside an item's value: the restore that acts on
// it leaves its field as it was, and the fields read before keep theirs.
TEST(ZtPackBinary, AValueCutShortLeavesItsField) {
  struct Case {
    const char* name;
    const char* items;
    const char* result;
  };
  // Each row stops inside a value. The field being read keeps its old value, and fields set by
  // earlier complete items (i=1 in the second row, c='z' in the last) keep the new one.
  const Case kCases[] = {
      {"int, 3 of 4 bytes", "00 01 00 01 00 00 00", "i=11 c=107 s=keep o=in f=0.5 u=9 l=77"},
      {"char, no byte", "00 01 00 01 00 00 00 01 00 02 00 02", "i=1 c=107 s=keep o=in f=0.5 u=9 l=77"},
      {"string, length cut", "00 03 00 03 00 00", "i=11 c=107 s=keep o=in f=0.5 u=9 l=77"},
      {"string, text cut", "00 03 00 03 00 00 00 03 61 62", "i=11 c=107 s=keep o=in f=0.5 u=9 l=77"},
      {"nested, head cut", "00 04 00 04 00 00 00 69 00 00 00",
       "i=11 c=107 s=keep o=in f=0.5 u=9 l=77"},
      {"nested, items cut", "00 04 00 04 00 00 00 69 00 00 00 09 00 01 00 03 00 00 00 01",
       "i=11 c=107 s=keep o=in f=0.5 u=9 l=77"},
      {"float, 2 of 4 bytes", "00 05 00 05 3F 80", "i=11 c=107 s=keep o=in f=0.5 u=9 l=77"},
      {"byte, no byte", "00 06 00 06", "i=11 c=107 s=keep o=in f=0.5 u=9 l=77"},
      {"long long, 7 of 8 bytes", "00 02 00 02 7A 00 07 00 07 00 00 00 00 00 00 00",
       "i=11 c=122 s=keep o=in f=0.5 u=9 l=77"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    AllKinds a;
    a.i = 11;
    a.c = 'k';
    a.s = "keep";
    a.o.text = "in";
    a.f = 0.5f;
    a.u = 9;
    a.l = 77;
    EXPECT_EQ(unpackExact(a, kVersion + bytes(c.items)), 0);
    EXPECT_EQ(a.show(), c.result);
  }
}

TEST(ZtPackBinary, SharedTagsAreToldApartByKindAndNestedType) {
  // Tag 3 carries two nested rows told apart by type word (0x6A here, 0x69 below), and tag 5
  // carries an int row and a string row told apart by kind.
  const std::string other = "00 03 00 04 00 00 00 6A 00 00 00 08 00 01 00 01 00 00 00 04 ";
  const std::string inner = "00 03 00 04 00 00 00 69 00 00 00 09 00 01 00 03 00 00 00 01 71 ";
  const std::string name = "00 05 00 03 00 00 00 02 6E 6D ";
  const std::string count = "00 05 00 01 00 00 00 08 ";
  const std::string last = "00 06 00 01 00 00 00 01";
  // Both orders, each with shared-tag pairs swapped, must give the same fields.
  const std::string kOrders[] = {
      inner + other + count + name + last,
      other + inner + name + count + last,
  };
  for (const auto& items : kOrders) {
    SCOPED_TRACE(items);
    Shared s;
    EXPECT_EQ(unpackExact(s, kVersion + bytes(items.c_str())), 0);
    EXPECT_EQ(s.show(), "inner=q other=4 count=8 name=nm last=1");
  }
  Shared s;
  s.inner.text = "q";
  s.other.number = 4;
  s.count = 8;
  s.name = "nm";
  s.last = 1;
  s.pack();
  // Skipping the 4-byte version word, the packed items equal the first order, which is table
  // order.
  EXPECT_EQ(packtest::bytes((inner + other + count + name + last).c_str()),
            std::string(s.packContents() + 4, s.packSize() - 4));
}

TEST(ZtPackBinary, ALaterItemForAFieldOverwritesIt) {
  // Two Inner items under tag 3: both go to inner, the later one wins;
  // other is not disturbed and the last field is still read.
  Shared s;
  std::string items =
      "00 03 00 04 00 00 00 69 00 00 00 09 00 01 00 03 00 00 00 01 61 "
      "00 03 00 04 00 00 00 69 00 00 00 09 00 01 00 03 00 00 00 01 62 "
      "00 06 00 01 00 00 00 02";
  // The later Inner item replaces the earlier text ("a" then "b"), so inner=b, while other, count
  // and name stay at their defaults.
  EXPECT_EQ(unpackExact(s, kVersion + bytes(items.c_str())), 0);
  EXPECT_EQ(s.show(), "inner=b other=0 count=0 name= last=2");
}

TEST(ZtPackBinary, PackageWritesItemsOnlyAndStoringReleasesTheNestedBuffer) {
  Example e;
  e.number = 1;
  e.text = "t";
  // _package writes the items with no version word in front.
  ASSERT_TRUE(e._package());
  EXPECT_EQ(hex(e), "00 01 00 01 00 00 00 01 00 02 00 03 00 00 00 01 74 "
                    "00 03 00 04 00 00 00 69 00 00 00 08 00 01 00 03 00 00 00 00");
  // The nested record was packed into its own buffer and released.
  EXPECT_EQ(e.inner.packContents(), nullptr);
  EXPECT_EQ(e.inner.packSize(), 0);
  // _clear releases the record's own buffer.
  e._clear();
  EXPECT_EQ(e.packContents(), nullptr);
  EXPECT_EQ(e.packSize(), 0);
}

TEST(ZtPackBinary, CopiesStartWithoutABufferAndAssignmentKeepsTheTargets) {
  Example a;
  a.number = 1;
  ASSERT_TRUE(a.pack());
  // A copy gets the field values but no buffer.
  Example copy(a);
  EXPECT_EQ(copy.packContents(), nullptr);
  EXPECT_EQ(copy.packSize(), 0);
  EXPECT_EQ(copy.number, 1);

  Example b;
  b.number = 2;
  b.text = "bb";
  ASSERT_TRUE(b.pack());
  const char* held = b.packContents();
  const int size = b.packSize();
  // Assignment copies fields, yet b keeps its own buffer pointer and size from its earlier pack.
  b = a;
  EXPECT_EQ(b.number, 1);
  EXPECT_EQ(b.packContents(), held);
  EXPECT_EQ(b.packSize(), size);
}

TEST(ZtPackBinary, DebugPrintWritesEachByteAndABlank) {
  Raw r;
  r.enc = [](ZtPack& p) { p.store(1, 'A'); };
  r.pack();
  testing::internal::CaptureStdout();
  r._debug_print();
  // The 4 version bytes, the 4-byte head and 'A' make 9 bytes, each followed by a space, giving 18
  // characters, plus the newline for 19.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            std::string("\0 \0 \0 \x01 \0 \x01 \0 \x02 A \n", 19));
}

TEST(ZtPackBinary, DecodesInPlace) {
  Example e;
  e.number = 1;
  e.text = "keep";
  e.inner.text = "keep too";
  // Only number has an item; text and inner were not reset, so decoding updates fields in place.
  EXPECT_EQ(unpackExact(e, kVersion + bytes("00 01 00 01 00 00 00 02")), 0);
  EXPECT_EQ(e.number, 2);
  EXPECT_EQ(text(e.text), "keep");
  EXPECT_EQ(text(e.inner.text), "keep too");
}

TEST(ZtPackBinary, DerivedRecordEncodesItsBaseFirstAndDerivesAfterDecoding) {
  Derived d;
  d.number = 2;
  d.extra = 3;
  d.note = "local";
  d.pack();
  // The base record's three items come first, then extra under tag 4. The note field has no row
  // and is not written.
  EXPECT_EQ(hex(d),
            "00 00 00 01 00 01 00 01 00 00 00 02 00 02 00 03 00 00 00 00 "
            "00 03 00 04 00 00 00 69 00 00 00 08 00 01 00 03 00 00 00 00 "
            "00 04 00 01 00 00 00 03");
  Derived back;
  back.unpack(d.packContents(), d.packSize());
  EXPECT_EQ(back.number, 2);
  EXPECT_EQ(back.extra, 3);
  // sum is 2 + 3, computed after decoding from the two decoded fields.
  EXPECT_EQ(back.sum, 5);
  EXPECT_EQ(text(back.note), "");

  d.cache = 9;
  Derived c;
  // copy carries sum and note over, while cache comes back as 0.
  c.copy(d);
  EXPECT_EQ(c.sum, 5);
  EXPECT_EQ(text(c.note), "local");
  EXPECT_EQ(c.cache, 0);
}

TEST(ZtPackBinary, HookedFieldTravelsOnlyWhenPresent) {
  Holder h;
  h.tag = 1;
  h.pack();
  // With content null, only the tag item is written; the hooked field adds nothing.
  EXPECT_EQ(hex(h), "00 00 00 01 00 01 00 01 00 00 00 01");
  h.content = new Inner;
  h.content->text = "c";
  h.pack();
  Holder back;
  // Decoding the nested item makes the hook allocate an Inner for back.content.
  back.unpack(h.packContents(), h.packSize());
  ASSERT_NE(back.content, nullptr);
  EXPECT_EQ(text(back.content->text), "c");
  // A nested item of another type creates nothing.
  Holder none;
  // Type word 0x6A is not Inner's, so the hook allocates nothing.
  unpackExact(none, kVersion + bytes("00 03 00 04 00 00 00 6A 00 00 00 00"));
  EXPECT_EQ(none.content, nullptr);
}

TEST(ZtPackBinary, EveryPrefixDecodesWithinItsBytes) {
  AllKinds a;
  a.i = 1;
  a.c = 'c';
  a.s = "string";
  a.o.text = "in";
  a.f = 2.0f;
  a.u = 3;
  a.l = 4;
  a.pack();
  Shared s;
  s.inner.text = "x";
  s.name = "y";
  s.pack();
  const std::string kFull[] = {std::string(a.packContents(), a.packSize()),
                               std::string(s.packContents(), s.packSize())};
  for (const auto& full : kFull) {
    for (size_t n = 0; n < full.size(); ++n) {
      SCOPED_TRACE(n);
      AllKinds x;
      Shared y;
      // Each prefix shorter than the version word gives 1, exactly the version word gives 2, and
      // anything longer gives 0, because a cut item only ends reading.
      int code = n < 4 ? 1 : n == 4 ? 2 : 0;
      EXPECT_EQ(unpackExact(x, full.substr(0, n)), code);
      EXPECT_EQ(unpackExact(y, full.substr(0, n)), code);
    }
  }
}

// The values of a chain of single-child trees, and its length.
int chainValues(const Tree& t, std::string& values) {
  // Follows first children recursively and returns how many trees the chain holds, appending each
  // value followed by a space.
  values += std::to_string(t.value) + " ";
  const Tree* child = t.children.get(0);
  return child ? 1 + chainValues(*child, values) : 1;
}

TEST(ZtPackBinary, NestingDeeperThan64IsDamage) {
  // The encoder writes children first; build the same bytes by hand.
  auto chain = [](int trees) {
    // Tree k = children item (list of tree k+1) then its value item.
    std::string inner;
    // Big-endian four bytes of v, the same order the codec writes.
    auto be = [](int v) {
      std::string b(4, '\0');
      for (int i = 0; i < 4; ++i) b[i] = static_cast<char>(v >> (24 - 8 * i));
      return b;
    };
    // Built from the deepest tree outward. Each tree that has a child gets a tag-2 nested item of
    // type 905 holding an int item of 1 and one tag-10 nested element of type 904 that wraps the
    // child. The tree's own value item then follows.
    for (int k = trees - 1; k >= 0; --k) {
      std::string tree;
      if (!inner.empty()) {
        std::string element = bytes("00 0A 00 04") + be(904) + be(int(inner.size())) + inner;
        std::string list = bytes("00 01 00 01 00 00 00 01") + element;
        tree = bytes("00 02 00 04") + be(905) + be(int(list.size())) + list;
      }
      tree += bytes("00 01 00 01") + be(k);
      inner = tree;
    }
    return kVersion + inner;
  };
  // 33 trees reach level 64 (tree 32): all decode.
  Tree ok;
  // Each tree adds two levels (its list, then the child tree), so tree 32 sits at level 64, the
  // deepest accepted.
  ASSERT_EQ(unpackExact(ok, chain(33)), 0);
  std::string values;
  EXPECT_EQ(chainValues(ok, values), 33);
  EXPECT_EQ(values.substr(values.size() - 6), "31 32 ");
  // With 34 trees the list of tree 32 would be level 65: the rest of tree
  // 32 is dropped (its value item too); the trees above keep theirs.
  Tree deep;
  ASSERT_EQ(unpackExact(deep, chain(34)), 0);
  values.clear();
  EXPECT_EQ(chainValues(deep, values), 33);
  // Tree 32's children item would open level 65, so the rest of tree 32 is dropped. That includes
  // its value item, which follows, so the value stays -1.
  EXPECT_EQ(values.substr(values.size() - 6), "31 -1 ");
  // The encoder agrees with the hand-built chain.
  deep.pack();
  Tree again;
  // Repacking the cut tree writes only 33 trees, which decode again within the limit.
  ASSERT_EQ(again.unpack(deep.packContents(), deep.packSize()), 0);
  values.clear();
  EXPECT_EQ(chainValues(again, values), 33);
}

TEST(ZtPackBinary, ARecordWithoutNestedFieldsIsBoundedByTheSameDepth) {
  auto be = [](int v) {
    std::string b(4, '\0');
    for (int i = 0; i < 4; ++i) b[i] = static_cast<char>(v >> (24 - 8 * i));
    return b;
  };
  // Branch k = children item (list of branch k+1), its value k, its leaf
  // (an Other of number 100 + k); 33 branches put branch 32 at level 64.
  std::string inner;
  // Each branch is a children item, then its value, then a leaf nested item of type 0x6A with
  // number 100 + k. Building runs from branch 32 up to branch 0.
  for (int k = 32; k >= 0; --k) {
    std::string branch;
    if (!inner.empty()) {
      std::string element = bytes("00 0A 00 04") + be(920) + be(int(inner.size())) + inner;
      std::string list = bytes("00 01 00 01 00 00 00 01") + element;
      branch = bytes("00 02 00 04") + be(921) + be(int(list.size())) + list;
    }
    branch += bytes("00 01 00 01") + be(k);
    branch += bytes("00 03 00 04 00 00 00 6A 00 00 00 08 00 01 00 01") + be(100 + k);
    inner = branch;
  }
  Branch top;
  ASSERT_EQ(unpackExact(top, kVersion + inner), 0);
  // Every branch keeps its value; the leaf of branch 32 would be level 65
  // and ends that branch's reading, as a list there would.
  const Branch* b = &top;
  for (int k = 0; k < 33; ++k) {
    ASSERT_NE(b, nullptr) << k;
    EXPECT_EQ(b->value, k) << k;
    // Branch 32's value precedes its leaf, so the value survives while the leaf, at level 65,
    // stays 0.
    EXPECT_EQ(b->leaf.number, k < 32 ? 100 + k : 0) << k;
    b = b->children.get(0);
  }
  // Branch 32 had no children item, so the walk ends there.
  EXPECT_EQ(b, nullptr);
}

// A decoder that hands a nested item's bytes to _unpack itself, as an
// envelope does with its content, is bounded too.
class DirectNest : public ZtPack {
 public:
  // Takes nested items at tag 1 by reading the length word after the type word itself and calling
  // _unpack on the value bytes, with no version word. A negative length, or one past the rest,
  // drops the record's remaining items. levels counts how many children were created.
  int type() const override { return 907; }
  void encode() override {}
  void decode() override {
    if (currentTag() != 1 || currentKind() != ZT_PACK_OBJECT || remaining() < 8) return;
    const int n = _rc_int32(readPosition() + 4);
    if (n < 0 || n > remaining() - 8) return _drop();
    child = std::make_unique<DirectNest>();
    ++levels;
    child->_unpack(readPosition() + 8, n);
    _advance(8 + n);
    // Marks the item as consumed, so the codec does not also try to skip it.
    taken(true);
  }
  void encodeXML() override {}
  void decodeXML() override {}
  std::unique_ptr<DirectNest> child;
  static int levels;
};
int DirectNest::levels = 0;

TEST(ZtPackBinary, DirectNestedDecodingIsBounded) {
  // 200 levels of tag 1 / kind 4 / type 907 around nothing.
  std::string inner;
  for (int k = 0; k < 200; ++k) {
    // Type word 0x38B is DirectNest's 907. Each pass wraps the bytes built so far in one more
    // item, so 200 levels stand around an empty core.
    std::string head = bytes("00 01 00 04 00 00 03 8B");
    const int n = static_cast<int>(inner.size());
    head += std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    inner = head + inner;
  }
  DirectNest top;
  DirectNest::levels = 0;
  ASSERT_EQ(unpackExact(top, kVersion + inner), 0);
  // The nesting limit must stop this recursion near ZT_PACK_MAX_NESTING, within two levels,
  // instead of at 200.
  EXPECT_LE(DirectNest::levels, ZT_PACK_MAX_NESTING + 2);
  EXPECT_GE(DirectNest::levels, ZT_PACK_MAX_NESTING);
}

TEST(ZtPackBinary, UnpackWithoutVersionReleasesAnOwnedBuffer) {
  Example e;
  e.text = std::string(200, 'x').c_str();
  ASSERT_TRUE(e.pack());
  const std::string items = bytes("00 01 00 01 00 00 00 06");
  // _unpack reads items with no version word, and on a record holding a packed buffer it releases
  // that buffer.
  EXPECT_EQ(e._unpack(items.data(), static_cast<int>(items.size())), 0);
  EXPECT_EQ(e.number, 6);
  EXPECT_EQ(e.packContents(), nullptr);
  EXPECT_EQ(e.packSize(), 0);
#ifdef ZT_TEST_LSAN
  // The packed buffer must have been released, not forgotten.
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

TEST(ZtPackBinary, BufferGrowthIsComputedIn64Bits) {
  // 0 gives 16, and 10 gives 10 * 4 + 16 = 56.
  EXPECT_EQ(ZtPack::_growth(0), 16);
  EXPECT_EQ(ZtPack::_growth(10), 56);
  // Fourfold below 1 MiB, by half again from there.
  EXPECT_EQ(ZtPack::_growth(ZtPack::kLargeBuffer - 1), (ZtPack::kLargeBuffer - 1) * 4 + 16);
  EXPECT_EQ(ZtPack::_growth(ZtPack::kLargeBuffer), ZtPack::kLargeBuffer * 3 / 2);
  EXPECT_EQ(ZtPack::_growth(0x20000000LL), 0x30000000LL);
  // need * 1.5 passes 2^31 from about 1.33 GiB on: capped, not wrapped.
  EXPECT_EQ(ZtPack::_growth(0x60000000LL), ZT_PACK_MAX_BYTES + 1);
  EXPECT_EQ(ZtPack::_growth(ZT_PACK_MAX_BYTES), ZT_PACK_MAX_BYTES + 1);
  EXPECT_EQ(ZtPack::_growth(ZT_PACK_MAX_BYTES + 1), -1);
  EXPECT_EQ(ZtPack::_growth(-1), -1);
}

TEST(ZtPackBinary, ByteOrderHelpers) {
  const std::string b = bytes("FF FE 00 00 00 00 00 01");
  // FF FE read as signed 16 bits is -2. The 32-bit read starting one byte in sees FE 00 00 00.
  EXPECT_EQ(_rc_int16(b.data()), -2);
  EXPECT_EQ(_rc_int32(b.data() + 1), static_cast<int>(0xFE000000u));
  EXPECT_EQ(_rc_int64(b.data()), static_cast<long long>(0xFFFE000000000001ULL));
  uint64_t n = htonll(0x0102030405060708ULL);
  // htonll puts the most significant byte first in memory on any host.
  EXPECT_EQ(hex(reinterpret_cast<const char*>(&n), 8), "01 02 03 04 05 06 07 08");
}

TEST(ZtPackBinary, YankAndTrashObjActOnlyOnUntakenItems) {
  // A list decoder's way of reading: head by head.
  struct Reader : Raw {
    std::string log;
    void decode() override {
      // trashObj(4) is called on every head, but only the item at tag 4 ends up taken; the kind-4
      // item at tag 5 does not, so the argument is matched against the tag. The last head, kind 7
      // with no value, is logged untaken.
      trashObj(4);
      log += std::to_string(currentTag()) + ":" + std::to_string(currentKind()) +
             (taken() ? "t " : "u ");
    }
  } r;
  unpackExact(r, kVersion + bytes("00 04 00 04 00 00 00 01 00 00 00 00 00 05 00 04 00 00 00 01 "
                                   "00 00 00 00 00 06 00 07"));
  EXPECT_EQ(r.log, "4:4t 5:4u 6:7u ");
}

}  // namespace

// What a table tells of each row, for code that shows fields by name: the
// kind, the member's type and the member itself; a hook has none of them.
TEST(ZtPackBinary, FieldTableRowsTellTheirKindTypeAndMember) {
  AllKinds r;
  // Rows are in table order, so index i matches kCases[i].
  const auto& rows = AllKinds::fields().rows();
  struct Case {
    const char* name;
    int kind;
    const std::type_info& type;
    void* member;
  };
  const Case kCases[] = {
      {"i", ZT_PACK_INT, typeid(int), &r.i},
      {"c", ZT_PACK_CHAR, typeid(char), &r.c},
      {"s", ZT_PACK_STRING, typeid(ZtString), &r.s},
      {"o", ZT_PACK_OBJECT, typeid(Inner), &r.o},
      {"f", ZT_PACK_FLOAT, typeid(float), &r.f},
      {"u", ZT_PACK_BYTE, typeid(unsigned char), &r.u},
      {"l", ZT_PACK_LONG, typeid(long long), &r.l},
  };
  ASSERT_EQ(rows.size(), std::size(kCases));
  for (size_t i = 0; i < rows.size(); ++i) {
    const Case& c = kCases[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text(rows[i].name()), c.name);
    EXPECT_EQ(rows[i].kind(), c.kind);
    EXPECT_TRUE(rows[i].type() == c.type);
    // member(r) must point at that member of this very object r.
    EXPECT_EQ(rows[i].member(r), c.member);
  }
  // Written through the member, read by the codec.
  *static_cast<int*>(rows[0].member(r)) = 7;
  ASSERT_TRUE(r.pack());
  // The first 35 characters cover the version word and the first item, which is 12 bytes as hex
  // with separating blanks. The value 7 written through the row's pointer is what pack encodes.
  EXPECT_EQ(hex(r).substr(0, 35), "00 00 00 01 00 01 00 01 00 00 00 07");

  Holder h;
  const auto& hooked = Holder::fields().rows();
  ASSERT_EQ(hooked.size(), 2u);
  // The hook row reports kind 0, type void and no member, so code listing fields by name has to
  // handle rows like this.
  EXPECT_EQ(hooked[1].kind(), 0);
  EXPECT_TRUE(hooked[1].type() == typeid(void));
  EXPECT_EQ(hooked[1].member(h), nullptr);
}

}  // namespace zt_pack_test

#undef ZT_TEST_LSAN
