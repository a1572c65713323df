// Trigger events: the text form and its reader, the category table, and
// the record forms of an event and an event list.
#include <gtest/gtest.h>

#include <string>

#include "common/job/JobTestSupport.h"
#include "common/job/ZtEvent.h"
#include "support/PackTestHelpers.h"

// Apart from the other test files compiled in the same batch.
namespace zt_event_test {

using namespace jobtest;
using packtest::packed;
using packtest::unpackExact;
using packtest::xml;

namespace {

// The fields the text form touches, in one line.
std::string shown(const ZtEvent& e) {
  return "name=" + str(e.name()) + " cat=" + std::to_string(e.category()) + " label=" +
         str(e.label()) + " sub=" + std::to_string(e.subid()) + " text=" + str(e.workid()) +
         " start=" + std::to_string(e.start()) + " interval=" + std::to_string(e.interval());
}

// A default event has category 4, which the table reads as "unknown", and its text is only an
// empty name and a dash, "-". The three constructors pick the category from their arguments: a job
// id gives job, a job id and a subid give subjob, and a job id with a text gives work (2).
TEST(ZtEvent, Defaults) {
  ZtEvent e;
  EXPECT_EQ(e.category(), 4);
  EXPECT_EQ(e.jobid(), -1);
  EXPECT_EQ(e.subid(), -1);
  EXPECT_EQ(e.start(), 0);
  EXPECT_EQ(e.interval(), -1);
  EXPECT_EQ(e.flag(), 0);
  EXPECT_EQ(e.callback(), -1);
  EXPECT_EQ(e.pid(), -1);
  EXPECT_EQ(e.id(), 0);
  EXPECT_EQ(e.pgrp(), -1);
  EXPECT_EQ(str(e.categorystring()), "unknown");
  EXPECT_EQ(str(e.fullname()), "-");

  // fullname writes the label, which is empty here, so it gives "done-job-"; effectivename puts
  // the job id 7 where the label would go.
  ZtEvent job(7, ZtString("done"));
  EXPECT_EQ(str(job.fullname()), "done-job-");
  EXPECT_EQ(str(job.effectivename()), "done-job-7");
  ZtEvent sub(7, 2, ZtString("done"));
  EXPECT_EQ(str(sub.effectivename()), "done-subjob-7-2");
  ZtEvent work(7, ZtString("frame-1"), ZtString("done"));
  EXPECT_EQ(work.category(), 2);
  EXPECT_EQ(str(work.effectivename()), "done-work-7-frame-1");
}

// The text is split at "-". The first word is the name, the second picks the category, and the
// rest is read as that category needs. Invalid texts still fill the name and leave category 4.
// "work" keeps everything after the label ("frame-0012"), but "variable" keeps only the next word
// ("frame"). "repeat" with no numbers sets interval 0, while "time" leaves interval at -1. The
// global categories take no label, so "tick-globalrepeat-100-60" gives start 100 and interval 60.
// Category words match only exactly, so "Job" and "host" are rejected.
TEST(ZtEvent, ReadsTextForms) {
  struct Case {
    const char* text;
    bool valid;
    const char* fields;
  };
  const Case kCases[] = {
      {"done-job-render", true,
       "name=done cat=0 label=render sub=-1 text= start=0 interval=-1"},
      {"done-subjob-render-3", true,
       "name=done cat=1 label=render sub=3 text= start=0 interval=-1"},
      {"done-subjob-render-*", true,
       "name=done cat=1 label=render sub=-2 text= start=0 interval=-1"},
      {"done-subjob-render", true,
       "name=done cat=1 label=render sub=-2 text= start=0 interval=-1"},
      // A negative number written out reads back as an empty word.
      {"done-subjob-render--1", true,
       "name=done cat=1 label=render sub=-2 text= start=0 interval=-1"},
      {"done-work-render-frame-0012", true,
       "name=done cat=2 label=render sub=-1 text=frame-0012 start=0 interval=-1"},
      {"set-variable-render-frame-0012", true,
       "name=set cat=5 label=render sub=-1 text=frame start=0 interval=-1"},
      {"hi-client-c1-extra", true,
       "name=hi cat=6 label=c1 sub=-1 text= start=0 interval=-1"},
      {"at-time-clock-500", true,
       "name=at cat=8 label=clock sub=-1 text= start=500 interval=-1"},
      {"tick-repeat-clock-100-60", true,
       "name=tick cat=16 label=clock sub=-1 text= start=100 interval=60"},
      {"tick-repeat-clock", true, "name=tick cat=16 label=clock sub=-1 text= start=0 interval=0"},
      {"tick-globalrepeat-100-60", true,
       "name=tick cat=152 label= sub=-1 text= start=100 interval=60"},
      {"tick-globaltime-100", true, "name=tick cat=136 label= sub=-1 text= start=100 interval=-1"},
      {"tick-global", true, "name=tick cat=128 label= sub=-1 text= start=0 interval=-1"},
      {"tick-global-more-words", true,
       "name=tick cat=128 label= sub=-1 text= start=0 interval=-1"},
      {"x-host-h1-node7", false, "name=x cat=4 label= sub=-1 text= start=0 interval=-1"},
      {"x-Job-a", false, "name=x cat=4 label= sub=-1 text= start=0 interval=-1"},
      {"job", false, "name=job cat=4 label= sub=-1 text= start=0 interval=-1"},
      {"", false, "name= cat=4 label= sub=-1 text= start=0 interval=-1"},
      {"-", false, "name= cat=4 label= sub=-1 text= start=0 interval=-1"},
      {"done-job", true, "name=done cat=0 label= sub=-1 text= start=0 interval=-1"},
      {"done-job-", true, "name=done cat=0 label= sub=-1 text= start=0 interval=-1"},
      {"done-work-", true, "name=done cat=2 label= sub=-1 text= start=0 interval=-1"},
  };
  // jobid, pid and id never come from the text, so every case leaves them at -1, -1 and 0.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ZtEvent::isvalid(ZtString(c.text)), c.valid);
    ZtEvent e{ZtString(c.text)};
    EXPECT_EQ(shown(e), c.fields);
    EXPECT_EQ(e.jobid(), -1);
    EXPECT_EQ(e.pid(), -1);
    EXPECT_EQ(e.id(), 0);
  }
}

// Reading into a used event sets only what its category reads: globaltime sets start to 30, and
// jobid, pid, id, label and subid keep their old values.
TEST(ZtEvent, ReadingKeepsFieldsTheCategoryDoesNotName) {
  ZtEvent e;
  e.jobid(5);
  e.pid(6);
  e.id(7);
  e.label(ZtString("old"));
  e.subid(9);
  e.fullname(ZtString("tick-globaltime-30"));
  EXPECT_EQ(e.jobid(), 5);
  EXPECT_EQ(e.pid(), 6);
  EXPECT_EQ(e.id(), 7);
  EXPECT_EQ(str(e.label()), "old");
  EXPECT_EQ(e.subid(), 9);
  EXPECT_EQ(e.start(), 30);
}

// fullname writes only the words the category names. Job and client write the label. Subjob adds
// the subid, with -2 written as "*" and -1 as "-1", which gives the double dash. Work, variable
// and host add the workid. Time adds start, and repeat adds start and interval. Global kinds drop
// the label. Category 4 and an unmapped 99 give just the name and a dash.
TEST(ZtEvent, WritesTextForms) {
  struct Case {
    int category;
    int subid, start, interval;
    const char* text;
  };
  const Case kCases[] = {
      {0, -1, 0, -1, "done-job-render"},
      {1, 3, 0, -1, "done-subjob-render-3"},
      {1, -2, 0, -1, "done-subjob-render-*"},
      {1, -1, 0, -1, "done-subjob-render--1"},
      {2, -1, 0, -1, "done-work-render-f-1"},
      {5, -1, 0, -1, "done-variable-render-f-1"},
      {6, -1, 0, -1, "done-client-render"},
      {8, -1, 500, -1, "done-time-render-500"},
      {16, -1, 100, -1, "done-repeat-render-100--1"},
      {32, -1, 0, -1, "done-host-render-f-1"},
      {128, -1, 7, 7, "done-global"},
      {136, -1, 7, 7, "done-globaltime-7"},
      {152, -1, 7, -7, "done-globalrepeat-7--7"},
      {4, -1, 7, 7, "done-"},
      {99, -1, 7, 7, "done-"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    ZtEvent e;
    e.name(ZtString("done"));
    e.label(ZtString("render"));
    e.workid(ZtString("f-1"));
    e.category(c.category);
    e.subid(c.subid);
    e.start(c.start);
    e.interval(c.interval);
    EXPECT_EQ(str(e.fullname()), c.text);
  }
  // A host event writes a text that does not read back as one.
  EXPECT_FALSE(ZtEvent::isvalid(ZtString("done-host-render-f-1")));
  // Labels and names are cut at "-".
  ZtEvent dashed;
  // This writes "all-done-job-a-b". Reading it back takes "all" as the name and "done" as the
  // category word, which is no category, so the category falls to 4.
  dashed.name(ZtString("all-done"));
  dashed.category(0);
  dashed.label(ZtString("a-b"));
  ZtEvent back(dashed.fullname());
  EXPECT_EQ(str(back.name()), "all");
  EXPECT_EQ(back.category(), 4);
}

// Each code maps to a word, a bit and a global flag. Codes without a word (3, 32, -1, 200) read
// "unknown" with bit 0. Even so, 32 writes "host" in fullname, and 200 still counts as global.
TEST(ZtEvent, CategoryTable) {
  struct Case {
    int code;
    const char* word;
    int bit;
    bool global;
  };
  const Case kCases[] = {
      {0, "job", 0x1, false},        {1, "subjob", 0x2, false},
      {2, "work", 0x4, false},       {4, "unknown", 0, false},
      {5, "variable", 0x20, false},  {6, "client", 0x40, false},
      {8, "time", 0x80, false},      {16, "repeat", 0x100, false},
      {32, "unknown", 0, false},     {128, "global", 0x400, true},
      {136, "globaltime", 0x800, true}, {152, "globalrepeat", 0x1000, true},
      {3, "unknown", 0, false},      {200, "unknown", 0, true},
      {-1, "unknown", 0, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.code);
    ZtEvent e;
    e.category(c.code);
    EXPECT_EQ(str(e.categorystring()), c.word);
    EXPECT_EQ(e.categorybit(), c.bit);
    EXPECT_EQ(e.isglobal(), c.global);
    ZtEvent w;
    w.categorystring(ZtString(c.word));
    // Setting the word maps it back to its code, but "unknown" always maps to 4, so 3, 32, 200 and
    // -1 do not survive the round trip.
    EXPECT_EQ(w.category(), std::string(c.word) == "unknown" ? 4 : c.code);
  }
}

// subidstring reads "*" and the empty text as -2. Otherwise it takes a leading integer after
// spaces (" 12x" gives 12), and a text with no digits gives 0. Writing turns -2 back into "*".
TEST(ZtEvent, SubidTextAndSid) {
  struct Case {
    const char* text;
    int subid;
  };
  const Case kCases[] = {{"*", -2}, {"", -2}, {"3", 3}, {" 12x", 12}, {"-4", -4}, {"x", 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    ZtEvent e;
    e.subidstring(ZtString(c.text));
    EXPECT_EQ(e.subid(), c.subid);
  }
  ZtEvent e;
  EXPECT_EQ(str(e.subidstring()), "-1");
  e.subid(-2);
  EXPECT_EQ(str(e.subidstring()), "*");

  // sid(n) is pid modulo n: 1234 % 10 = 4 and 1234 % 1 = 0. An n below 1 or a pid of -1 gives -1.
  e.pid(1234);
  EXPECT_EQ(e.sid(10), 4);
  EXPECT_EQ(e.sid(1), 0);
  EXPECT_EQ(e.sid(0), -1);
  EXPECT_EQ(e.sid(-3), -1);
  e.pid(-1);
  EXPECT_EQ(e.sid(10), -1);
}

// Every field gets its own value so that each item in the packed form can be told apart. The (12,
// 3, name) constructor makes the category subjob, which is code 1, and the first item checks it.
ZtEvent filled() {
  ZtEvent e(12, 3, ZtString("done"));
  e.label(ZtString("render"));
  e.workid(ZtString("w"));
  e.extra(ZtString("x"));
  e.start(5);
  e.interval(6);
  e.flag(9);
  e.callback(10);
  e.pid(12);
  e.id(13);
  e.pgrp(77);
  return e;
}

// Items follow a fixed wire order, not tag order: 1, 11, 2, 3, 4, 8, 7, 5, 6, 9, 10, 12, 13. pgrp
// has no item, so unpacking leaves it at its default.
TEST(ZtEvent, BinaryFormInWireOrder) {
  ZtEvent e = filled();
  const std::string expected = version() + intItem(1, 1) + strItem(11, "render") +
                               intItem(2, 12) + intItem(3, 3) + strItem(4, "w") +
                               strItem(8, "done") + strItem(7, "x") + intItem(5, 5) +
                               intItem(6, 6) + intItem(9, 9) + intItem(10, 10) +
                               intItem(12, 12) + intItem(13, 13);
  EXPECT_EQ(packed(e), expected);
  ZtEvent back;
  ASSERT_EQ(unpackExact(back, expected), 0);
  EXPECT_EQ(packed(back), expected);
  EXPECT_EQ(back.pgrp(), -1);  // local: never travels
  packtest::forEachPrefix<ZtEvent>(expected);
}

// The XML form writes one element per item, in the same order as the binary form. readBack parses
// it into a fresh event, which must then pack to the same bytes.
TEST(ZtEvent, XmlForm) {
  ZtEvent e = filled();
  EXPECT_EQ(xml(e),
            "<version>1</version>\n"
            "<object type = 'event'>\n"
            "\t<category>1</category>\n"
            "\t<label>render</label>\n"
            "\t<job_id>12</job_id>\n"
            "\t<sub_id>3</sub_id>\n"
            "\t<text_id>w</text_id>\n"
            "\t<name>done</name>\n"
            "\t<extra>x</extra>\n"
            "\t<start>5</start>\n"
            "\t<interval>6</interval>\n"
            "\t<flag>9</flag>\n"
            "\t<callback>10</callback>\n"
            "\t<pid>12</pid>\n"
            "\t<id>13</id>\n"
            "</object>");
  ZtEvent back;
  ASSERT_EQ(packtest::readBack(e, back), 0);
  EXPECT_EQ(packed(back), packed(e));
}

// The copy constructor leaves pgrp at its default -1, while assignment keeps the target's own pgrp
// of 5. All packed fields are copied either way.
TEST(ZtEvent, CopiesLeavePgrpAlone) {
  ZtEvent e = filled();
  ZtEvent c(e);
  EXPECT_EQ(packed(c), packed(e));
  EXPECT_EQ(c.pgrp(), -1);
  ZtEvent a;
  a.pgrp(5);
  a = e;
  EXPECT_EQ(packed(a), packed(e));
  EXPECT_EQ(a.pgrp(), 5);
}

// The list packs a count, then each event as a nested item under tag 10 with record type 16.
TEST(ZtEventList, Forms) {
  ZtEventList list;
  list.push(std::make_unique<ZtEvent>(ZtString("done-job-a")));
  list.push(std::make_unique<ZtEvent>(ZtString("tick-global")));
  EXPECT_EQ(list.type(), 17);
  EXPECT_STREQ(list.typeXML(), "event_list");
  // substr(4) drops the first four bytes of each element's packing, the version, which the list
  // writes only once at its head.
  const std::string first = packed(*list.get(0)).substr(4);
  const std::string second = packed(*list.get(1)).substr(4);
  const std::string expected =
      version() + intItem(1, 2) + objItem(10, 16, first) + objItem(10, 16, second);
  EXPECT_EQ(packed(list), expected);

  ZtEventList back;
  ASSERT_EQ(unpackExact(back, expected), 0);
  ASSERT_EQ(back.length(), 2);
  EXPECT_EQ(str(back.get(0)->fullname()), "done-job-a");
  EXPECT_EQ(str(back.get(1)->fullname()), "tick-global");

  ZtEventList fromXML;
  ASSERT_EQ(packtest::readBack(list, fromXML), 0);
  EXPECT_EQ(packed(fromXML), expected);

  // The copy holds its own events: renaming the source's first element leaves the copy's name as
  // "done".
  ZtEventList copy(list);
  list.get(0)->name(ZtString("changed"));
  EXPECT_EQ(str(copy.get(0)->name()), "done");
}

}  // namespace

}  // namespace zt_event_test
