/*
 * Checks the query records. A field splits a leading sign character off its text. A filter holds a
 * name, a neg value, a sign and a list of fields. A query holds a field list and a filter list.
 * The show helpers flatten each record into short text, so constructors, copies and decoding can
 * be compared as one string. Each record is checked against hand-written bytes, in its XML form,
 * by reading back from both forms, and against truncated input.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/job/ZtField.h"
#include "common/job/ZtFilter.h"
#include "common/job/ZtQuery.h"
#include "support/PackTestHelpers.h"
#include "support/PackTestRecords.h"

// Apart from the other test files compiled in the same batch.
namespace zt_query_test {

using packtest::bytes;
using packtest::forEachPrefix;
using packtest::packed;
using packtest::text;
using packtest::unpackExact;
using packtest::unpackXML;
using packtest::xml;

namespace {

// Sign (or "-" for none), then the value.
std::string show(const ZtField& f) {
  // A zero sign prints as "-", so the text stays one character longer than the value in every
  // case.
  return std::string(1, f.sign() ? f.sign() : '-') + text(f.value());
}

// name/neg/sign[fields]
std::string show(const ZtFilter& f) {
  // Joins the filter's own fields with spaces inside the brackets, each in the field form above.
  std::string out = text(f.name()) + "/" + std::to_string(f.neg()) + "/" +
                    std::string(1, f.sign() ? f.sign() : '-') + "[";
  for (int i = 0; i < f.fields().length(); ++i) out += (i ? " " : "") + show(*f.fields().get(i));
  return out + "]";
}

std::string show(const ZtQuery& q) {
  std::string out = "fields[";
  // Prints the query's fields first and then each filter in full.
  for (int i = 0; i < q.fields().length(); ++i) out += (i ? " " : "") + show(*q.fields().get(i));
  out += "] filters[";
  for (int i = 0; i < q.filters().length(); ++i) out += (i ? " " : "") + show(*q.filters().get(i));
  return out + "]";
}

// The signs taken are >, <, =, ~, %, * and only the first character counts, so "==5" becomes sign
// = and value "=5". "!" and a leading space are not signs, and a sign alone leaves an empty value.
TEST(ZtField, ValueSplitsOffALeadingSign) {
  struct Case {
    const char* text;
    const char* field;  // sign ("-" none) and value
  };
  const Case kCases[] = {
      {">100", ">100"}, {"100", "-100"}, {"", "-"},     {"==5", "==5"}, {">", ">"},
      {"~run", "~run"}, {"%abc", "%abc"}, {"*", "*"},   {"<3", "<3"},   {"!x", "-!x"},
      {" >1", "- >1"},  {"a>b", "-a>b"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(show(ZtField(ZtString(c.text))), c.field);
  }
  // Without a sign in the text the sign stays.
  ZtField f;
  f.sign('<');
  f.value(ZtString("abc"));
  EXPECT_EQ(show(f), "<abc");
  f.value(ZtString("%abc"));
  EXPECT_EQ(show(f), "%abc");
  // Its own value as the text.
  f.value(ZtString(">>x"));
  // After ">>x" the field holds sign > and value ">x". Passing that value back in splits again,
  // giving sign > and value "x".
  f.value(f.value());
  EXPECT_EQ(show(f), ">x");
  // The sign setter accepts any character, even one the text parser would not take as a sign.
  f.sign('q');
  EXPECT_EQ(f.sign(), 'q');
}

TEST(ZtFilter, Constructors) {
  // A default filter has an empty name, neg 0 and sign =. A text argument becomes one field. With
  // an explicit sign, the text "10" makes a field without a sign, while ">10" keeps its own.
  EXPECT_EQ(show(ZtFilter()), "/0/=[]");
  EXPECT_EQ(show(ZtFilter(ZtString("user"))), "user/0/=[]");
  EXPECT_EQ(show(ZtFilter("status", "~run")), "status/0/=[~run]");
  EXPECT_EQ(show(ZtFilter("pos", '>', "10")), "pos/0/>[-10]");
  EXPECT_EQ(show(ZtFilter("pos", '<', ">10")), "pos/0/<[>10]");
}

// The copy holds distinct field objects. Editing or extending them leaves the source's three
// fields unchanged.
TEST(ZtFilter, CopiesAreDeep) {
  ZtFilter src("name", "a");
  src.fields().push(std::make_unique<ZtField>(ZtString(">b")));
  src.fields().push(std::make_unique<ZtField>(ZtString("c")));
  src.neg(1);
  src.sign('~');
  ZtFilter copy(src);
  EXPECT_EQ(show(copy), "name/1/~[-a >b -c]");
  EXPECT_NE(copy.fields().get(0), src.fields().get(0));
  copy.fields().get(0)->value(ZtString("changed"));
  copy.fields().push(std::make_unique<ZtField>());
  EXPECT_EQ(show(src), "name/1/~[-a >b -c]");

  ZtFilter assigned("other", "x");
  assigned = src;
  EXPECT_EQ(show(assigned), "name/1/~[-a >b -c]");
  const ZtFilter& self = assigned;
  assigned = self;
  EXPECT_EQ(show(assigned), "name/1/~[-a >b -c]");
  // copy() into a default filter gives the same result as the copy constructor and assignment.
  ZtFilter copied;
  copied.copy(src);
  EXPECT_EQ(show(copied), "name/1/~[-a >b -c]");
}

// A field has type 22. Its binary form is the name as a string item followed by the sign as a
// single byte, and a fresh field writes a zero sign.
TEST(ZtQueryRecords, FieldForms) {
  ZtField f(ZtString(">100"));
  EXPECT_EQ(f.type(), 22);
  EXPECT_STREQ(f.typeXML(), "field");
  const std::string b = bytes("00 00 00 01  00 01 00 03 00 00 00 03 31 30 30  00 02 00 02 3e");
  EXPECT_EQ(packed(f), b);
  ZtField fresh;
  // A field built without text has an empty value and a zero sign.
  EXPECT_EQ(packed(fresh), bytes("00 00 00 01  00 01 00 03 00 00 00 00  00 02 00 02 00"));
  const char kXML[] =
      "<version>1</version>\n"
      "<object type = 'field'>\n"
      "\t<name>100</name>\n"
      "\t<sign>&gt;</sign>\n"
      "</object>";
  EXPECT_EQ(xml(f), kXML);
  ZtField viaBinary, viaXML;
  ASSERT_EQ(unpackExact(viaBinary, b), 0);
  ASSERT_EQ(unpackXML(viaXML, kXML), 0);
  EXPECT_EQ(show(viaBinary), ">100");
  EXPECT_EQ(show(viaXML), ">100");
  // Runs the shared prefix check on the field's bytes.
  forEachPrefix<ZtField>(b);
}

// name "st", neg 2, one field "~run", sign "!".
const char kFilterItems[] =
    "00 01 00 03 00 00 00 02 73 74"
    "00 03 00 06 02"
    "00 04 00 04 00 00 00 17 00 00 00 24"
    "  00 01 00 01 00 00 00 01"
    "  00 0a 00 04 00 00 00 16 00 00 00 10"
    "    00 01 00 03 00 00 00 03 72 75 6e  00 02 00 02 7e"
    "00 05 00 02 21";

// A filter has type 20. A fresh one encodes an empty name, a zero neg, an empty field list and the
// sign =.
TEST(ZtQueryRecords, FilterForms) {
  ZtFilter f("st", "~run");
  f.neg(2);
  f.sign('!');
  EXPECT_EQ(f.type(), 20);
  EXPECT_STREQ(f.typeXML(), "filter");
  const std::string b = bytes((std::string("00 00 00 01") + kFilterItems).c_str());
  EXPECT_EQ(packed(f), b);

  ZtFilter fresh;
  EXPECT_EQ(packed(fresh), bytes("00 00 00 01  00 01 00 03 00 00 00 00  00 03 00 06 00"
                                 "00 04 00 04 00 00 00 17 00 00 00 08  00 01 00 01 00 00 00 00"
                                 "00 05 00 02 3d"));

  // neg byte 2 is kept as it came; XML writes it as 1.
  ZtFilter viaBinary;
  ASSERT_EQ(unpackExact(viaBinary, b), 0);
  EXPECT_EQ(show(viaBinary), "st/2/![~run]");
  const char kXML[] =
      "<version>1</version>\n"
      "<object type = 'filter'>\n"
      "\t<name>st</name>\n"
      "\t<neg>1</neg>\n"
      "\t<fields>\n"
      "\t\t<object type = 'field_list'>\n"
      "\t\t\t<item>\n"
      "\t\t\t\t<object type = 'field'>\n"
      "\t\t\t\t\t<name>run</name>\n"
      "\t\t\t\t\t<sign>~</sign>\n"
      "\t\t\t\t</object>\n"
      "\t\t\t</item>\n"
      "\t\t</object>\n"
      "\t</fields>\n"
      "\t<sign>!</sign>\n"
      "</object>";
  EXPECT_EQ(xml(viaBinary), kXML);
  ZtFilter viaXML;
  ASSERT_EQ(unpackXML(viaXML, kXML), 0);
  // The filter read back from XML has neg 1, since the XML carried 1 rather than the 2 the binary
  // form held.
  EXPECT_EQ(show(viaXML), "st/1/![~run]");
  ZtFilter neg;
  // A neg of 7 in XML is read as 1.
  ASSERT_EQ(unpackXML(neg, "<version>1</version><object type = 'filter'><neg>7</neg></object>"), 0);
  EXPECT_EQ(neg.neg(), 1);
  forEachPrefix<ZtFilter>(b);
}

// A query has type 24, and a fresh one encodes two empty lists.
TEST(ZtQueryRecords, QueryForms) {
  ZtQuery q;
  EXPECT_EQ(q.type(), 24);
  EXPECT_STREQ(q.typeXML(), "query");
  // Fields (tag 2) before filters (tag 1).
  EXPECT_EQ(packed(q), bytes("00 00 00 01"
                             "00 02 00 04 00 00 00 17 00 00 00 08  00 01 00 01 00 00 00 00"
                             "00 01 00 04 00 00 00 15 00 00 00 08  00 01 00 01 00 00 00 00"));
  q.fields().push(std::make_unique<ZtField>(ZtString("id")));
  q.filters().push(std::make_unique<ZtFilter>("user", "=ann"));
  ZtQuery viaXML;
  ASSERT_EQ(unpackXML(viaXML, xml(q)), 0);
  EXPECT_EQ(show(viaXML), "fields[-id] filters[user/0/=[=ann]]");
  std::string x = xml(q);
  // The XML lists the fields before the filters, matching the binary order.
  EXPECT_LT(x.find("<field_list>"), x.find("<filter_list>"));

  // Read whatever the order of the items.
  const std::string swapped = bytes(
      "00 00 00 01"
      "00 01 00 04 00 00 00 15 00 00 00 08  00 01 00 01 00 00 00 00"
      "00 02 00 04 00 00 00 17 00 00 00 22  00 01 00 01 00 00 00 01"
      "  00 0a 00 04 00 00 00 16 00 00 00 0e  00 01 00 03 00 00 00 01 78  00 02 00 02 3c");
  ZtQuery back;
  ASSERT_EQ(unpackExact(back, swapped), 0);
  // Items are matched by tag, so a field list placed after the filter list still ends up in
  // fields.
  EXPECT_EQ(show(back), "fields[<x] filters[]");

  ZtQuery viaBinary;
  ASSERT_EQ(unpackExact(viaBinary, packed(q)), 0);
  EXPECT_EQ(show(viaBinary), "fields[-id] filters[user/0/=[=ann]]");
  // Runs the shared prefix check on the query's bytes.
  forEachPrefix<ZtQuery>(packed(q));
}

// A query copy owns its own filters. Clearing the fields of the copy's filter leaves the
// original's three fields in place.
TEST(ZtQueryRecords, CopiesAndLists) {
  ZtQuery q;
  q.fields().push(std::make_unique<ZtField>(ZtString("a")));
  ZtFilter* f = new ZtFilter("n", "1");
  f->fields().push(std::make_unique<ZtField>(ZtString(">2")));
  f->fields().push(std::make_unique<ZtField>(ZtString("<3")));
  q.filters().push(f);
  ZtQuery copy(q);
  EXPECT_EQ(show(copy), "fields[-a] filters[n/0/=[-1 >2 <3]]");
  copy.filters().get(0)->fields().clear();
  EXPECT_EQ(show(q), "fields[-a] filters[n/0/=[-1 >2 <3]]");
  ZtQuery assigned;
  assigned = q;
  const ZtQuery& self = assigned;
  assigned = self;
  EXPECT_EQ(show(assigned), show(q));

  ZtFilterList filters;
  EXPECT_EQ(filters.type(), 21);
  EXPECT_STREQ(filters.typeXML(), "filter_list");
  ZtFieldList fields;
  EXPECT_EQ(fields.type(), 23);
  EXPECT_STREQ(fields.typeXML(), "field_list");
  filters.push(std::make_unique<ZtFilter>("x"));
  // copy() replaces the list's earlier element rather than appending, leaving exactly the one
  // copied filter.
  filters.copy(q.filters());
  ASSERT_EQ(filters.length(), 1);
  EXPECT_EQ(show(*filters.get(0)), "n/0/=[-1 >2 <3]");
}

}  // namespace

}  // namespace zt_query_test
