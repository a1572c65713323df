/*
 * These tests check the plain, bump and modify commands against hand-built binary items, then read
 * each one back through both the binary and XML forms. They also check that copies and assignments
 * replace list contents and share no elements. show() flattens a command into one line so that
 * results compare as strings. fill() and kFilled are a matching pair. Bump and modify commands
 * pack the nine command items first, then their own items under tags 10 and 11.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/job/JobTestSupport.h"
#include "common/job/ZtBumpCommand.h"
#include "common/job/ZtCommand.h"
#include "common/job/ZtModifyCommand.h"
#include "support/PackTestHelpers.h"

// Apart from the other test files compiled in the same batch.
namespace zt_command_test {

using jobtest::be16;
using jobtest::be32;
using jobtest::intItem;
using jobtest::objItem;
using jobtest::str;
using jobtest::version;
using packtest::forEachPrefix;
using packtest::packed;
using packtest::unpackExact;
using packtest::unpackXML;
using packtest::xml;

namespace {

// Byte items carry type code 6 and one byte of value; the flags at tags 5 and 7 use them.
std::string byteItem(int tag, int v) {
  return be16(tag) + be16(6) + std::string(1, static_cast<char>(v));
}
// An empty list: its count 0 under tag 1.
std::string emptyList(int tag, int type) { return objItem(tag, type, intItem(1, 0)); }

// The nine items of a default command, in their order.
std::string defaultCommandItems() {
  // The lists sit under tags 1–4 and 9, each an empty object with count 0. The flags at tags 5 and
  // 7 are 1. Limit at tag 6 and action at tag 8 are 0.
  return emptyList(1, 21) + emptyList(2, 18) + emptyList(3, 60) + emptyList(4, 55) +
         byteItem(5, 1) + intItem(6, 0) + byteItem(7, 1) + intItem(8, 0) + emptyList(9, 198);
}

// action/limit/restrictions/background jobs[..] works[..] callbacks[..]
// filters[..] groups[..]
std::string show(const ZtCommand& c) {
  // Ids are shown by their value() text and filters by their name(), separated by single spaces
  // inside brackets.
  std::string out = std::to_string(c.action()) + "/" + std::to_string(c.limit()) + "/" +
                    std::to_string(c.restrictions()) + "/" + std::to_string(c.background());
  out += " jobs[";
  for (int i = 0; i < c.jobids().length(); ++i)
    out += (i ? " " : "") + str(c.jobids().get(i)->value());
  out += "] works[";
  for (int i = 0; i < c.workids().length(); ++i)
    out += (i ? " " : "") + str(c.workids().get(i)->value());
  out += "] callbacks[";
  for (int i = 0; i < c.callbackids().length(); ++i)
    out += (i ? " " : "") + str(c.callbackids().get(i)->value());
  out += "] filters[";
  for (int i = 0; i < c.filters().length(); ++i)
    out += (i ? " " : "") + str(c.filters().get(i)->name());
  out += "] groups[";
  for (int i = 0; i < c.groups().length(); ++i) out += (i ? " " : "") + str(*c.groups().get(i));
  return out + "]";
}

// A command with something in every field.
void fill(ZtCommand& c) {
  // Restrictions 0 and background 2 differ from the defaults of 1, so a readback that kept the
  // defaults would fail. Background 2 also shows that XML turns the flag into 1.
  c.action(305);
  c.limit(7);
  c.restrictions(0);
  c.background(2);
  c.jobids().push(std::make_unique<ZtJobId>(ZtString("12.3")));
  c.jobids().push(std::make_unique<ZtJobId>(ZtString("14")));
  c.workids().push(std::make_unique<ZtWorkId>(ZtString("12:frame1")));
  c.callbackids().push(std::make_unique<ZtCallbackId>(ZtString("12^2")));
  c.filters().push(std::make_unique<ZtFilter>("user", "ann"));
  c.groups().push(std::make_unique<ZtString>("render"));
}
const char kFilled[] =
    "305/7/0/2 jobs[12.3 14] works[12:frame1] callbacks[12^2] filters[user] groups[render]";

// ZtCommand(17) sets only the action, and every other default stays the same.
TEST(ZtCommand, DefaultFormsAsWrittenByHand) {
  ZtCommand c;
  EXPECT_EQ(c.type(), 30);
  EXPECT_STREQ(c.typeXML(), "command");
  EXPECT_EQ(show(c), "0/0/1/1 jobs[] works[] callbacks[] filters[] groups[]");
  EXPECT_EQ(packed(c), version() + defaultCommandItems());
  EXPECT_EQ(show(ZtCommand(17)), "17/0/1/1 jobs[] works[] callbacks[] filters[] groups[]");

  // Each empty list is written as an element holding an empty object of its list type.
  const char kXML[] =
      "<version>1</version>\n"
      "<object type = 'command'>\n"
      "\t<filter_list>\n\t\t<object type = 'filter_list'>\n\t\t</object>\n\t</filter_list>\n"
      "\t<job_id_list>\n\t\t<object type = 'job_id_list'>\n\t\t</object>\n\t</job_id_list>\n"
      "\t<work_id_list>\n\t\t<object type = 'work_id_list'>\n\t\t</object>\n\t</work_id_list>\n"
      "\t<group_list>\n\t\t<object type = 'string_list'>\n\t\t</object>\n\t</group_list>\n"
      "\t<restrictions>1</restrictions>\n"
      "\t<limit>0</limit>\n"
      "\t<background>1</background>\n"
      "\t<action>0</action>\n"
      "\t<callback_id_list>\n\t\t<object type = 'callback_id_list'>\n\t\t</object>\n"
      "\t</callback_id_list>\n"
      "</object>";
  EXPECT_EQ(xml(c), kXML);
}

TEST(ZtCommand, FormsReadBack) {
  ZtCommand c;
  fill(c);
  const std::string b = packed(c);
  ZtCommand viaBinary, viaXML;
  // The binary form carries background 2 through unchanged, unlike XML.
  ASSERT_EQ(unpackExact(viaBinary, b), 0);
  EXPECT_EQ(show(viaBinary), kFilled);
  ASSERT_EQ(unpackXML(viaXML, xml(c)), 0);
  // XML flags read back as 1 or 0.
  EXPECT_EQ(
      show(viaXML),
      "305/7/0/1 jobs[12.3 14] works[12:frame1] callbacks[12^2] filters[user] groups[render]");
  forEachPrefix<ZtCommand>(b);

  // Without tags 5 and 7 the flags stay 1; the rest arrives in any order.
  ZtCommand partial;
  // Tag 8 sets the action to 9 and tag 6 sets the limit to 4, even though they come in reverse
  // order.
  ASSERT_EQ(unpackExact(partial, version() + intItem(8, 9) + intItem(6, 4)), 0);
  EXPECT_EQ(show(partial), "9/4/1/1 jobs[] works[] callbacks[] filters[] groups[]");
}

// copy() replaces lists rather than appending to them: the five job ids and the "old" group
// disappear. Changing the copy's first id afterwards must leave the source as it was.
TEST(ZtCommand, CopiesReplaceTheLists) {
  ZtCommand src;
  fill(src);
  ZtCommand five;
  for (int i = 0; i < 5; ++i) five.jobids().push(std::make_unique<ZtJobId>(i + 1));
  five.groups().push(std::make_unique<ZtString>("old"));
  five.copy(src);
  EXPECT_EQ(show(five), kFilled);
  five.jobids().get(0)->id(99);
  EXPECT_EQ(show(src), kFilled);

  ZtCommand constructed(src);
  EXPECT_EQ(show(constructed), kFilled);
  ZtCommand assigned;
  assigned = src;
  const ZtCommand& self = assigned;
  // Assigning an object to itself must keep its contents.
  assigned = self;
  EXPECT_EQ(show(assigned), kFilled);
}

TEST(ZtBumpCommand, DirectionAndForms) {
  struct Case {
    int direction;
    const char* text;
  };
  // Only 1 and 2 have names. Every other direction, including 0 and negatives, gives empty text.
  const Case kCases[] = {{1, "top"}, {2, "bottom"}, {3, ""}, {0, ""}, {-1, ""}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.direction);
    ZtBumpCommand b;
    b.direction(c.direction);
    EXPECT_EQ(str(b.directionstring()), c.text);
  }

  ZtBumpCommand fresh;
  EXPECT_EQ(fresh.type(), 69);
  EXPECT_STREQ(fresh.typeXML(), "bump_command");
  EXPECT_EQ(fresh.diff(), 0);
  EXPECT_EQ(fresh.direction(), 0);
  // A fresh bump command packs the default command items followed by diff under tag 10 and
  // direction under tag 11, both 0.
  EXPECT_EQ(packed(fresh), version() + defaultCommandItems() + intItem(10, 0) + intItem(11, 0));

  ZtBumpCommand b;
  fill(b);
  b.diff(-4);
  b.direction(2);
  const std::string bytes = packed(b);
  // Each int item is 2 bytes of tag, 2 of type and 4 of value, so the last 16 bytes hold exactly
  // the two bump items.
  EXPECT_EQ(bytes.substr(bytes.size() - 16), intItem(10, -4) + intItem(11, 2));
  ZtBumpCommand viaBinary, viaXML;
  ASSERT_EQ(unpackExact(viaBinary, bytes), 0);
  EXPECT_EQ(show(viaBinary), kFilled);
  EXPECT_EQ(viaBinary.diff(), -4);
  EXPECT_EQ(viaBinary.direction(), 2);
  EXPECT_EQ(packed(viaBinary), bytes);
  // The XML reader restores diff and direction as the writer writes them.
  const std::string text = xml(b);
  EXPECT_NE(text.find("\t<diff>-4</diff>\n\t<direction>2</direction>\n</object>"),
            std::string::npos);
  ASSERT_EQ(unpackXML(viaXML, text), 0);
  EXPECT_EQ(viaXML.diff(), -4);
  EXPECT_EQ(viaXML.direction(), 2);
  forEachPrefix<ZtBumpCommand>(bytes);

  // Filled from a plain command: the command's fields, diff and direction
  // as they were.
  ZtCommand plain;
  fill(plain);
  ZtBumpCommand bump;
  bump.diff(3);
  bump.direction(1);
  // Calling the base copy fills only the command part, so diff 3 and direction 1 survive.
  bump.ZtCommand::copy(plain);
  EXPECT_EQ(show(bump), kFilled);
  EXPECT_EQ(bump.diff(), 3);
  EXPECT_EQ(bump.direction(), 1);
}

TEST(ZtModifyCommand, FormsHoldTheJobAndTheFields) {
  ZtModifyCommand m;
  EXPECT_EQ(m.type(), 48);
  EXPECT_STREQ(m.typeXML(), "modify_command");
  ZtJob job;
  job.name(ZtString("shot12"));
  job.priority(40);
  m.job(job);
  m.fields().push(std::make_unique<ZtField>(ZtString("priority")));
  fill(m);

  // The nine command items, the job nested as type 1 under tag 10, the
  // fields nested as type 23 under tag 11.
  std::string jobItems = packed(job).substr(4);
  // The field list holds a count of 1 under tag 1, then one field nested as type 22 under tag 10.
  // That field's items are its name as a string under tag 1 and a zero byte under tag 2.
  std::string fields = intItem(1, 1) + objItem(10, 22,
                                               be16(1) + be16(3) + be32(8) + "priority" + be16(2) +
                                                   be16(2) + std::string(1, '\0'));
  ZtCommand base;
  fill(base);
  const std::string b = packed(m);
  EXPECT_EQ(b, packed(base) + objItem(10, 1, jobItems) + objItem(11, 23, fields));

  ZtModifyCommand viaBinary, viaXML;
  ASSERT_EQ(unpackExact(viaBinary, b), 0);
  EXPECT_EQ(packed(viaBinary), b);
  ASSERT_EQ(unpackXML(viaXML, xml(m)), 0);
  EXPECT_EQ(str(viaXML.job().name()), "shot12");
  EXPECT_EQ(viaXML.job().priority(), 40);
  ASSERT_EQ(viaXML.fields().length(), 1);
  EXPECT_EQ(str(viaXML.fields().get(0)->value()), "priority");
  const std::string text = xml(m);
  // In XML, the command's elements come first, then the job, then the fields.
  EXPECT_LT(text.find("\n\t<callback_id_list>"), text.find("\n\t<job>"));
  EXPECT_LT(text.find("\n\t<job>"), text.find("\n\t<fields>"));

  ZtModifyCommand copied(m);
  EXPECT_EQ(packed(copied), b);
  ZtModifyCommand assigned;
  // Assignment replaces the two existing fields. Later edits to the assigned object's field and
  // job must not reach m, whose bytes stay the same.
  assigned.fields().push(std::make_unique<ZtField>(ZtString("a")));
  assigned.fields().push(std::make_unique<ZtField>(ZtString("b")));
  assigned = m;
  EXPECT_EQ(packed(assigned), b);
  assigned.fields().get(0)->value(ZtString("changed"));
  assigned.job().name(ZtString("other"));
  EXPECT_EQ(packed(m), b);
  forEachPrefix<ZtModifyCommand>(b);
}

}  // namespace

}  // namespace zt_command_test
