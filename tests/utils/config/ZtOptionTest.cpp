/*
 * Checks the option record: its tag, name, value and exists fields, prefix matching of text
 * against the name, copies by constructor, assignment and copy(), and that its binary and XML
 * forms hold none of those fields.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/ConfigTestText.h"
#include "utils/config/ZtOption.h"

// Apart from the other test files compiled in the same batch.
namespace zt_option_test {

using configtest::str;

namespace {

// match returns the length of the text when it is a non-empty prefix of the name, compared with
// case, and 0 otherwise. "verb" gives 4, while "Verb" and "verbosely" give 0.
TEST(ZtOption, Match) {
  ZtOption o(1, "verbose");
  struct Case {
    const char* text;
    int result;
  };
  const Case kCases[] = {
      {"verb", 4}, {"verbose", 7}, {"Verb", 0}, {"verbosely", 0}, {"", 0}, {"v", 1}, {"x", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(o.match(c.text), c.result);
  }
  EXPECT_EQ(ZtOption().match("a"), 0);
}

TEST(ZtOption, FieldsAndIdentity) {
  ZtOption d;
  EXPECT_EQ(d.type(), 53);
  EXPECT_STREQ(d.typeXML(), "option");
  EXPECT_EQ(d.tag(), 0);
  EXPECT_EQ(str(d.name()), "");
  EXPECT_EQ(str(d.value()), "");
  EXPECT_EQ(d.exists(), 0);

  ZtOption o(5, "name");
  EXPECT_EQ(o.tag(), 5);
  EXPECT_EQ(str(o.name()), "name");
  EXPECT_EQ(str(o.value()), "");
  EXPECT_EQ(o.exists(), 0);
  o.name("other");
  o.value("v");
  o.exists(7);  // stored as given
  EXPECT_EQ(str(o.name()), "other");
  EXPECT_EQ(str(o.value()), "v");
  EXPECT_EQ(o.exists(), 7);
}

TEST(ZtOption, CopiesTakeEveryFieldTheValueIncluded) {
  ZtOption src(9, "mode");
  src.value("fast");
  src.exists(1);
  ZtOption constructed(src);
  ZtOption assigned(1, "x");
  assigned.value("old");
  assigned = src;
  ZtOption copied;
  copied.copy(src);
  for (const ZtOption* o : {&constructed, &assigned, &copied}) {
    EXPECT_EQ(o->tag(), 9);
    EXPECT_EQ(str(o->name()), "mode");
    EXPECT_EQ(str(o->value()), "fast");
    EXPECT_EQ(o->exists(), 1);
  }
  ZtOption& same = src;
  src = same;
  EXPECT_EQ(str(src.value()), "fast");
}

TEST(ZtOption, RecordFormsCarryNoFields) {
  ZtOption o(9, "mode");
  o.value("fast");
  o.exists(1);
  // The packed forms hold none of the values set above, so decoding leaves tag and name at their
  // defaults.
  ASSERT_TRUE(o.pack());
  EXPECT_EQ(std::string(o.packContents(), o.packSize()), std::string("\0\0\0\1", 4));
  ZtOption back;
  ASSERT_EQ(back.unpack(o.packContents(), o.packSize()), 2);
  EXPECT_EQ(back.tag(), 0);
  EXPECT_EQ(str(back.name()), "");

  o.packXML();
  EXPECT_EQ(std::string(o.packContents(), o.packSize()),
            "<version>1</version>\n<object type = 'option'>\n</object>");
}

}  // namespace

}  // namespace zt_option_test
