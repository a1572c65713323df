// Variables and variable ids: text forms, class names, both record forms
// and the typed containers.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "common/job/JobTestSupport.h"
#include "common/job/ZtVariable.h"
#include "common/job/ZtVariableId.h"
#include "support/PackTestHelpers.h"

// Apart from the other test files compiled in the same batch.
namespace zt_variable_test {

using namespace jobtest;
using packtest::packed;
using packtest::unpackExact;
using packtest::xml;

namespace {

// Joins pid, class number and name with bars so each case compares all three at once.
std::string shown(int pid, int cls, const ZtString& name) {
  return std::to_string(pid) + "|" + std::to_string(cls) + "|" + str(name);
}

TEST(ZtVariable, ReadsLongForms) {
  struct Case {
    const char* text;
    const char* fields;  // pid|cls|name, starting from pid 77
  };
  // Every case starts from pid 77 and the name old. A number before a dash sets pid, the word up
  // to the first dot picks the class, and the rest becomes the name, which always replaces old. A
  // negative lead is not taken: -1-job.x keeps pid 77, gets class 0 and takes 1-job.x as its name.
  // A dot right after the number gives class 0 and an empty name. Job with a capital gives class
  // 0.
  const Case kCases[] = {
      {"1234-job.frame", "1234|1|frame"},
      {"12-job.a.b-c", "12|1|a.b-c"},
      {"global.limit", "77|2|limit"},
      {"host.load", "77|256|load"},
      {"5-scoped.x", "5|257|x"},
      {"12.x", "12|0|"},
      {"-1-job.x", "77|0|1-job.x"},
      {"12-Job.x", "12|0|x"},
      {"", "77|0|"},
      {"12", "12|0|"},
      {"12-job", "12|1|"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    ZtVariable v(77);
    v.name(ZtString("old"));
    v.fullname(ZtString(c.text));
    EXPECT_EQ(shown(v.pid(), v.cls(), v.name()), c.fields);
    ZtVariableId id(77, ZtString("old"));
    id.fullname(ZtString(c.text));
    EXPECT_EQ(shown(id.pid(), id.cls(), id.name()), c.fields);
  }
}

TEST(ZtVariable, WritesLongForms) {
  struct Case {
    int pid, cls;
    const char* variable;
    const char* id;
  };
  // Variables leave out the pid for class 2, while ids always write it. Class numbers 0 and 9 have
  // no word and are written as unknown.
  const Case kCases[] = {
      {-1, 0, "-1-unknown.", "-1-unknown."},
      {1234, 1, "1234-job.frame", "1234-job.frame"},
      {88, 256, "88-host.frame", "88-host.frame"},
      {88, 257, "88-scoped.frame", "88-scoped.frame"},
      {-1, 2, "global.frame", "-1-global.frame"},
      {3, 9, "3-unknown.frame", "3-unknown.frame"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.variable);
    ZtVariable v(c.pid);
    v.cls(c.cls);
    ZtVariableId id(c.pid);
    id.cls(c.cls);
    // For pid -1 with class 0 the name stays empty, so the expected text ends at the dot.
    if (c.pid != -1 || c.cls != 0) {
      v.name(ZtString("frame"));
      id.name(ZtString("frame"));
    }
    EXPECT_EQ(str(v.fullname()), c.variable);
    EXPECT_EQ(str(id.fullname()), c.id);
  }
}

TEST(ZtVariable, ClassNames) {
  struct Case {
    const char* name;
    int cls;
  };
  // Class words match exactly, so Job, an empty name and hosts fall back to 0, overwriting the
  // class 9 set first. A class of 0 reads back as unknown.
  const Case kCases[] = {{"job", 1},  {"global", 2}, {"host", 256}, {"scoped", 257},
                         {"Job", 0},  {"", 0},       {"hosts", 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ZtVariable v;
    v.cls(9);
    v.clsstring(ZtString(c.name));
    EXPECT_EQ(v.cls(), c.cls);
    ZtVariableId id;
    id.clsstring(ZtString(c.name));
    EXPECT_EQ(id.cls(), c.cls);
    EXPECT_EQ(str(v.clsstring()), c.cls ? c.name : "unknown");
  }
}

TEST(ZtVariableId, ShortForm) {
  struct Case {
    const char* text;
    const char* startName;
    int pid;
    const char* name;
  };
  // Digits before the first underscore set pid, and a minus sign is accepted here, unlike in the
  // long form. The rest is appended to the current name, so startName a with 42_speed gives
  // aspeed. Text without an underscore keeps the name, and a non-numeric prefix gives pid 0. cls,
  // set to 2 beforehand, must stay 2 in every case.
  const Case kCases[] = {
      {"42", "keep", 42, "keep"},      {"42_speed", "", 42, "speed"},
      {"42_speed", "a", 42, "aspeed"}, {"abc_x", "", 0, "x"},
      {"", "", 0, ""},                 {"-7_a_b", "", -7, "a_b"},
      {"_", "", 0, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    ZtVariableId id(5, ZtString(c.startName));
    id.cls(2);
    id.value(ZtString(c.text));
    EXPECT_EQ(id.pid(), c.pid);
    EXPECT_EQ(str(id.name()), c.name);
    EXPECT_EQ(id.cls(), 2);
  }
  // A default id writes only its pid, -1, and an id without a name leaves out the underscore.
  EXPECT_EQ(str(ZtVariableId().value()), "-1");
  EXPECT_EQ(str(ZtVariableId(42, ZtString("speed")).value()), "42_speed");
  EXPECT_EQ(str(ZtVariableId(42).value()), "42");
  // The string constructor parses the short form and leaves the class at 0.
  ZtVariableId parsed{ZtString("1234_frame")};
  EXPECT_EQ(parsed.pid(), 1234);
  EXPECT_EQ(str(parsed.name()), "frame");
  EXPECT_EQ(parsed.cls(), 0);

  std::ostringstream out;
  out << parsed;
  EXPECT_EQ(out.str(), "1234_frame");
}

TEST(ZtVariable, ConstructorsAndStream) {
  ZtVariable v;
  EXPECT_EQ(v.pid(), -1);
  EXPECT_EQ(v.cls(), 0);
  EXPECT_EQ(v.lastupdate().value(), 0);
  ZtVariable valued{ZtString("hello")};
  EXPECT_EQ(valued.pid(), -1);
  EXPECT_EQ(str(valued.value()), "hello");
  std::ostringstream out;
  valued.name(ZtString("n"));
  // Streaming a variable writes only its value; the name n set just before does not appear.
  out << valued;
  EXPECT_EQ(out.str(), "hello");
  char bytes[] = {'a', '\0', 'b'};
  // The count-taking setter keeps the embedded NUL, so all three bytes survive. Below, a null
  // pointer leaves the name as n, while a count of 0 empties it.
  valued.value(bytes, 3);
  EXPECT_EQ(str(valued.value()), std::string("a\0b", 3));
  valued.name(nullptr, 3);
  EXPECT_EQ(str(valued.name()), "n");
  valued.name(bytes, 0);
  EXPECT_EQ(str(valued.name()), "");
}

ZtVariable filled() {
  ZtVariable v(1234);
  v.name(ZtString("frame"));
  v.value(ZtString("12 & <13>"));
  v.cls(1);
  v.lastupdate(ZtTime(500));
  return v;
}

TEST(ZtVariable, RecordForms) {
  ZtVariable v = filled();
  // After the version word, items are numbered 1 to 5 in the order pid, name, value, cls,
  // lastupdate.
  const std::string expected = version() + intItem(1, 1234) + strItem(2, "frame") +
                               strItem(3, "12 & <13>") + intItem(4, 1) + timeItem(5, 500);
  EXPECT_EQ(packed(v), expected);
  ZtVariable back;
  ASSERT_EQ(unpackExact(back, expected), 0);
  EXPECT_EQ(packed(back), expected);
  packtest::forEachPrefix<ZtVariable>(expected);

  // The value's &, < and > are escaped, and lastupdate is nested as its own time object one level
  // deeper.
  EXPECT_EQ(xml(v),
            "<version>1</version>\n"
            "<object type = 'variable'>\n"
            "\t<pid>1234</pid>\n"
            "\t<name>frame</name>\n"
            "\t<value>12 &amp; &lt;13&gt;</value>\n"
            "\t<cls>1</cls>\n"
            "\t<last_update>\n"
            "\t\t<object type = 'time'>\n"
            "\t\t\t<value>500</value>\n"
            "\t\t</object>\n"
            "\t</last_update>\n"
            "</object>");
  ZtVariable fromXML;
  // The record rebuilt through readBack must pack to the same bytes as the original.
  ASSERT_EQ(packtest::readBack(v, fromXML), 0);
  EXPECT_EQ(packed(fromXML), expected);

  ZtVariable copied(v);
  EXPECT_EQ(packed(copied), expected);
}

TEST(ZtVariableId, RecordForms) {
  ZtVariableId id(42, ZtString("speed"));
  id.cls(256);
  const std::string expected =
      version() + intItem(1, 42) + strItem(2, "speed") + intItem(3, 256);
  EXPECT_EQ(packed(id), expected);
  EXPECT_EQ(xml(id),
            "<version>1</version>\n"
            "<object type = 'variable_id'>\n"
            "\t<pid>42</pid>\n"
            "\t<name>speed</name>\n"
            "\t<cls>256</cls>\n"
            "</object>");
  ZtVariableId back;
  ASSERT_EQ(unpackExact(back, expected), 0);
  EXPECT_EQ(packed(back), expected);
  ZtVariableId copied;
  copied = id;
  EXPECT_EQ(packed(copied), expected);
}

TEST(ZtVariableContainers, FormsAndDeepCopies) {
  ZtVariableList list;
  list.push(std::make_unique<ZtVariable>(filled()));
  list.push(std::make_unique<ZtVariable>(ZtString("v2")));
  EXPECT_EQ(list.type(), 121);
  EXPECT_STREQ(list.typeXML(), "variable_list");
  ZtVariableList back;
  ASSERT_EQ(unpackExact(back, packed(list)), 0);
  ASSERT_EQ(back.length(), 2);
  EXPECT_EQ(str(back.get(1)->value()), "v2");
  ZtVariableList copy(list);
  // Changing the original's first item after copying leaves the copy's value as it was, so the
  // copied list holds its own items.
  list.get(0)->value(ZtString("changed"));
  EXPECT_EQ(str(copy.get(0)->value()), "12 & <13>");

  ZtVariableHash hash;
  // The key is the variable's long form, and after a packed round trip the entry must be found
  // under the same key.
  hash.set(new ZtVariable(filled()), ZtString("1234-job.frame"));
  EXPECT_EQ(hash.type(), 122);
  EXPECT_STREQ(hash.typeXML(), "variable_hash");
  ZtVariableHash hashBack;
  ASSERT_EQ(unpackExact(hashBack, packed(hash)), 0);
  ASSERT_NE(hashBack.get(ZtString("1234-job.frame")), nullptr);
  EXPECT_EQ(hashBack.get(ZtString("1234-job.frame"))->pid(), 1234);

  ZtVariableIdList ids;
  ids.push(std::make_unique<ZtVariableId>(1, ZtString("a")));
  EXPECT_EQ(ids.type(), 131);
  EXPECT_STREQ(ids.typeXML(), "variable_id_list");
  ZtVariableIdList idsBack;
  ASSERT_EQ(packtest::readBack(ids, idsBack), 0);
  ASSERT_EQ(idsBack.length(), 1);
  // The decoded id reports its short form, with pid and name joined by an underscore.
  EXPECT_EQ(str(idsBack.get(0)->value()), "1_a");
}

}  // namespace

}  // namespace zt_variable_test
