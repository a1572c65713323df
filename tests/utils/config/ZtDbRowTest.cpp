/*
 * Checks the database field, row and row-set records. A field holds a name, a datatype and a data
 * text; a row owns a list of fields, and a row set owns a list of rows. Each record is packed to a
 * binary form, where a row writes its field count and then each field as a nested element, and to
 * an XML form, and is decoded back from both. Further tests cut the binary bytes at every length,
 * copy sets deeply and count deletions to show that rows own the fields they hold.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/PackTestHelpers.h"
#include "support/PackTestRecords.h"
#include "utils/config/ZtDbField.h"
#include "utils/config/ZtDbRow.h"
#include "utils/config/ZtDbRows.h"

// Apart from the other test files compiled in the same batch.
namespace zt_db_row_test {

using packtest::bytes;
using packtest::forEachPrefix;
using packtest::packed;
using packtest::text;
using packtest::unpackExact;
using packtest::unpackXML;
using packtest::xml;

namespace {

// Renders a field as name:datatype:data, a row as its fields inside parentheses, and a row set as
// its rows side by side, so an empty row shows as ().
std::string show(const ZtDbField& f) {
  return text(f.name()) + ":" + std::to_string(f.datatype()) + ":" + text(f.data());
}

std::string show(const ZtDbRow& r) {
  std::string out = "(";
  for (int i = 0; i < r.length(); ++i) out += (i ? " " : "") + show(*r.get(i));
  return out + ")";
}

std::string show(const ZtDbRows& rs) {
  std::string out;
  for (int i = 0; i < rs.length(); ++i) out += show(*rs.get(i));
  return out;
}

// Items of a field: tag 1 name, tag 2 datatype, tag 3 data.
const char kFieldA[] = "00 01 00 03 00 00 00 01 61  00 02 00 01 00 00 00 01  00 03 00 03 00 00 00 01 78";
// The row test requires packed(rowABC()) to equal kRowBytes, so these three are the items of the
// fields a/1/x, b/2/y and c/3/z.
const char kFieldB[] = "00 01 00 03 00 00 00 01 62  00 02 00 01 00 00 00 02  00 03 00 03 00 00 00 01 79";
const char kFieldC[] = "00 01 00 03 00 00 00 01 63  00 02 00 01 00 00 00 03  00 03 00 03 00 00 00 01 7a";
// A field as a list element: tag 10, kind 4, type 201, 26 bytes of items.
const std::string kNested = "00 0a 00 04 00 00 00 c9 00 00 00 1a ";

// A new field has an empty name, datatype 0 and the data text "0", so integer also reads 0.
TEST(ZtDbField, NewField) {
  ZtDbField f;
  EXPECT_EQ(f.type(), 201);
  EXPECT_STREQ(f.typeXML(), "db_field");
  EXPECT_EQ(show(f), ":0:0");
  EXPECT_EQ(f.integer(), 0);
  EXPECT_EQ(packed(f), bytes("00 00 00 01"
                             "00 01 00 03 00 00 00 00"
                             "00 02 00 01 00 00 00 00"
                             "00 03 00 03 00 00 00 01 30"));
}

// integer reads an optional minus and the digits the data starts with, stopping at the first other
// byte. Data with no leading digit gives 0.
TEST(ZtDbField, IntegerIsTheLeadingNumberOfTheData) {
  struct Case {
    const char* data;
    int value;
  };
  const Case kCases[] = {{"42", 42}, {"-7", -7}, {"12abc", 12}, {"abc", 0}, {"", 0}, {"0", 0}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.data);
    EXPECT_EQ(ZtDbField("n", 1, c.data).integer(), c.value);
  }
}

TEST(ZtDbField, BinaryAndXMLForms) {
  // The name needs escaping in XML (< becomes &lt;) and the datatype is negative, so both forms
  // are checked with these values.
  ZtDbField f("a<", -3, "x y");
  EXPECT_EQ(packed(f), bytes("00 00 00 01"
                             "00 01 00 03 00 00 00 02 61 3c"
                             "00 02 00 01 ff ff ff fd"
                             "00 03 00 03 00 00 00 03 78 20 79"));
  const char kXML[] =
      "<version>1</version>\n"
      "<object type = 'db_field'>\n"
      "\t<name>a&lt;</name>\n"
      "\t<datatype>-3</datatype>\n"
      "\t<data>x y</data>\n"
      "</object>";
  EXPECT_EQ(xml(f), kXML);

  ZtDbField viaBinary, viaXML;
  ASSERT_EQ(unpackExact(viaBinary, packed(f)), 0);
  ASSERT_EQ(unpackXML(viaXML, kXML), 0);
  EXPECT_EQ(show(viaBinary), "a<:-3:x y");
  EXPECT_EQ(show(viaXML), "a<:-3:x y");

  // Absent elements keep their values.
  ZtDbField partial("keep", 5, "9");
  // The XML holds only datatype, so name and data keep the values they had before.
  ASSERT_EQ(unpackXML(partial, "<version>1</version>\n<object type = 'db_field'>\n"
                               "\t<datatype>6</datatype>\n</object>"),
            0);
  EXPECT_EQ(show(partial), "keep:6:9");
}

TEST(ZtDbField, CopiesTakeAllThreeValues) {
  ZtDbField a("n", 4, "v");
  ZtDbField b(a);
  ZtDbField c;
  c.copy(a);
  ZtDbField d;
  d = a;
  EXPECT_EQ(show(b), "n:4:v");
  EXPECT_EQ(show(c), "n:4:v");
  EXPECT_EQ(show(d), "n:4:v");
}

// The version, the field count 3, and then the three fields, each preceded by the nested-element
// header kNested.
const std::string kRowBytes = bytes(
    ("00 00 00 01  00 01 00 01 00 00 00 03 " + kNested + kFieldA + kNested + kFieldB + kNested +
     kFieldC)
        .c_str());

ZtDbRow rowABC() {
  ZtDbRow r;
  r.push(std::make_unique<ZtDbField>("a", 1, "x"));
  r.push(std::make_unique<ZtDbField>("b", 2, "y"));
  r.push(std::make_unique<ZtDbField>("c", 3, "z"));
  return r;
}

TEST(ZtDbRow, BinaryFormIsTheCountAndOneNestedFieldPerElement) {
  ZtDbRow r = rowABC();
  EXPECT_EQ(r.type(), 202);
  EXPECT_STREQ(r.typeXML(), "db_row");
  EXPECT_EQ(packed(r), kRowBytes);
  ZtDbRow back;
  ASSERT_EQ(unpackExact(back, kRowBytes), 0);
  EXPECT_EQ(show(back), "(a:1:x b:2:y c:3:z)");
}

TEST(ZtDbRow, EveryTruncationDecodesSafely) {
  forEachPrefix<ZtDbRow>(kRowBytes, [&](ZtDbRow& r, size_t n) {
    // Each whole nested field (38 bytes after the 12 of version and count)
    // is kept; a cut one is at most a partly filled last element.
    int whole = n < 12 ? 0 : static_cast<int>((n - 12) / 38);
    // For example, n = 50 gives (50 - 12) / 38 = 1 whole field, so the row holds one or two fields
    // and field 0 has datatype 1. Any n below 12 gives 0.
    EXPECT_GE(r.length(), whole);
    EXPECT_LE(r.length(), whole + 1);
    for (int i = 0; i < whole; ++i) EXPECT_EQ(r.get(i)->datatype(), i + 1);
  });
}

const std::string kRowsBytes = bytes(
    ("00 00 00 01  00 01 00 01 00 00 00 02 "
     // first row: tag 10, kind 4, type 202, 46 bytes: count 1 and field a
     "00 0a 00 04 00 00 00 ca 00 00 00 2e  00 01 00 01 00 00 00 01 " +
     kNested + kFieldA +
     // second row: empty, count 0
     " 00 0a 00 04 00 00 00 ca 00 00 00 08  00 01 00 01 00 00 00 00")
        .c_str());

// push takes both a raw pointer and a unique_ptr. The empty second row must still appear, as (),
// in both forms.
TEST(ZtDbRows, RowSetWithAnEmptyRowInBothForms) {
  ZtDbRows rs;
  EXPECT_EQ(rs.type(), 203);
  EXPECT_STREQ(rs.typeXML(), "db_rows");
  ZtDbRow* first = new ZtDbRow;
  first->push(std::make_unique<ZtDbField>("a", 1, "x"));
  rs.push(first);
  rs.push(std::make_unique<ZtDbRow>());
  EXPECT_EQ(packed(rs), kRowsBytes);

  const char kXML[] =
      "<version>1</version>\n"
      "<object type = 'db_rows'>\n"
      "\t<item>\n"
      "\t\t<object type = 'db_row'>\n"
      "\t\t\t<item>\n"
      "\t\t\t\t<object type = 'db_field'>\n"
      "\t\t\t\t\t<name>a</name>\n"
      "\t\t\t\t\t<datatype>1</datatype>\n"
      "\t\t\t\t\t<data>x</data>\n"
      "\t\t\t\t</object>\n"
      "\t\t\t</item>\n"
      "\t\t</object>\n"
      "\t</item>\n"
      "\t<item>\n"
      "\t\t<object type = 'db_row'>\n"
      "\t\t</object>\n"
      "\t</item>\n"
      "</object>";
  EXPECT_EQ(xml(rs), kXML);

  ZtDbRows viaBinary, viaXML;
  ASSERT_EQ(unpackExact(viaBinary, kRowsBytes), 0);
  ASSERT_EQ(unpackXML(viaXML, kXML), 0);
  EXPECT_EQ(show(viaBinary), "(a:1:x)()");
  EXPECT_EQ(show(viaXML), "(a:1:x)()");
}

TEST(ZtDbRows, EveryTruncationDecodesSafely) {
  forEachPrefix<ZtDbRows>(kRowsBytes, [&](ZtDbRows& rs, size_t) {
    // Whatever the cut, decoding never yields more than the two rows that were packed.
    EXPECT_LE(rs.length(), 2);
  });
}

TEST(ZtDbRows, CopiesAreDeep) {
  ZtDbRows rs;
  rs.push(std::make_unique<ZtDbRow>(rowABC()));
  ZtDbRows copy(rs);
  // Clearing the copy's row leaves the source's row whole, so rows are copied, not shared.
  copy.get(0)->clear();
  EXPECT_EQ(show(rs), "(a:1:x b:2:y c:3:z)");
  EXPECT_EQ(show(copy), "()");
}

// Counts the fields deleted.
int g_deleted = 0;
struct CountedField : ZtDbField {
  ~CountedField() override { ++g_deleted; }
};

// The rows hold 1, 2 and 3 fields. Clearing row 0 deletes its one field at once, and leaving the
// scope deletes the other five, 6 in all.
TEST(ZtDbRows, DestroyingARowSetDeletesEveryRowAndField) {
  g_deleted = 0;
  {
    ZtDbRows rs;
    for (int r = 0; r < 3; ++r) {
      ZtDbRow* row = new ZtDbRow;
      for (int f = 0; f <= r; ++f) row->push(std::make_unique<CountedField>());
      rs.push(row);
    }
    rs.get(0)->clear();
    EXPECT_EQ(g_deleted, 1);
  }
  EXPECT_EQ(g_deleted, 6);
}

}  // namespace

}  // namespace zt_db_row_test
