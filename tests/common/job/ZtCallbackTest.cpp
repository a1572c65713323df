// Callbacks: languages, the events of a trigger text, ready states, the
// record forms, and callback files read through the sectioned reader.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/job/JobTestSupport.h"
#include "common/job/ZtCallback.h"
#include "common/job/ZtCallbackList.h"
#include "common/job/ZtEvent.h"
#include "support/FilesTestFolder.h"
#include "support/PackTestHelpers.h"
#include "utils/record/ZtStringHash.h"

// Apart from the other test files compiled in the same batch.
namespace zt_callback_test {

using namespace jobtest;
using packtest::packed;
using packtest::unpackExact;
using packtest::xml;

namespace {

// A fresh callback starts with language 5, which prints as "unknown", and with the ready text "0"
// rather than an empty one; listed() expects these same values of callbacks loaded from a file.
TEST(ZtCallback, Defaults) {
  ZtCallback c;
  EXPECT_EQ(c.id(), -1);
  EXPECT_EQ(c.pid(), -1);
  EXPECT_EQ(c.maximum(), -1);
  EXPECT_EQ(c.count(), 0);
  EXPECT_EQ(c.language(), 5);
  EXPECT_EQ(str(c.languagestring()), "unknown");
  EXPECT_EQ(str(c.ready()), "0");
  EXPECT_EQ(str(c.triggers()), "");
  EXPECT_EQ(str(c.code()), "");
  EXPECT_EQ(str(c.user()), "");
  EXPECT_EQ(c.lastupdate().value(), 0);
}

// Codes and names map both ways, and each case checks both directions.
TEST(ZtCallback, Languages) {
  struct Case {
    int code;
    const char* name;
  };
  const Case kCases[] = {{1, "perl"}, {2, "python"}, {3, "tcl"}, {4, "zeft"},
                         {6, "post"}, {7, "mail"},   {8, "dependency"},
                         {9, "auto_wrangling"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ZtCallback cb;
    cb.language(c.code);
    EXPECT_EQ(str(cb.languagestring()), c.name);
    ZtCallback named;
    named.languagestring(ZtString(c.name));
    EXPECT_EQ(named.language(), c.code);
  }
  // Every code outside the mapped set gives "unknown". That includes 5 itself, 0, 10 and
  // negatives.
  for (int code : {0, 5, 10, -1}) {
    SCOPED_TRACE(code);
    ZtCallback cb;
    cb.language(code);
    EXPECT_EQ(str(cb.languagestring()), "unknown");
  }
  // Names must match exactly, so "Perl" and "perl " fail. A name that fails overwrites the earlier
  // valid code 1 with 5 instead of leaving it in place.
  for (const char* name : {"Perl", "unknown", "", "perl "}) {
    SCOPED_TRACE(name);
    ZtCallback cb;
    cb.language(1);
    cb.languagestring(ZtString(name));
    EXPECT_EQ(cb.language(), 5);
  }
}

// Sorting the full names makes the comparison independent of the order in which the list was
// filled.
std::vector<std::string> eventTexts(const ZtEventList& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.length(); ++i) out.push_back(str(list.get(i)->fullname()));
  std::sort(out.begin(), out.end());
  return out;
}

// The expected events show how the text is read. The words and/or, && and parentheses yield no
// event. A repeated name gives one event. Single or double quotes are removed. "x-host-h1" yields
// nothing.
TEST(ZtCallback, EventsOfTheTriggerText) {
  struct Case {
    const char* triggers;
    std::vector<std::string> events;  // sorted
  };
  const Case kCases[] = {
      {"done-job-a and (done-job-b or done-job-a)", {"done-job-a", "done-job-b"}},
      {"done-job-a", {"done-job-a"}},
      {"(done-subjob-r-3)&&'tick-global'", {"done-subjob-r-3", "tick-global"}},
      {"\"tick-global\" or x-host-h1", {"tick-global"}},
      {"and or ( )", {}},
      {"", {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.triggers);
    ZtCallback cb;
    cb.triggers(ZtString(c.triggers));
    ZtEventList list;
    // The event pushed before the call must survive, which shows that triggers(list) adds to the
    // list and does not clear it.
    list.push(std::make_unique<ZtEvent>(ZtString("keep-job-me")));
    cb.triggers(list);
    std::vector<std::string> want = c.events;
    want.push_back("keep-job-me");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(eventTexts(list), want);
    // Reading the events out leaves the stored trigger text unchanged.
    EXPECT_EQ(str(cb.triggers()), c.triggers);
  }
}

// The ready text is read as name-state pairs. A trailing name with no state is dropped, as in "a 1
// b" giving a=1. A repeated name keeps its last state: "a 1 a 0 " gives a=0. The run "a 12b 3"
// yields a=1 and b=3.
TEST(ZtCallback, ReadyStates) {
  struct Case {
    const char* ready;
    const char* states;  // key=state;... sorted by key
  };
  const Case kCases[] = {
      {"done-job-a 1 done-job-b 0 ", "done-job-a=1;done-job-b=0"},
      {"done-job-a 1 done-job-b 0", "done-job-a=1;done-job-b=0"},
      {"a 1 a 0 ", "a=0"},
      {"0", ""},
      {"", ""},
      {"a", ""},
      {"a ", ""},
      {"a 1 b", "a=1"},
      {"a 1 b ", "a=1"},
      {"a 12b 3", "a=1;b=3"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.ready);
    ZtCallback cb;
    cb.ready(ZtString(c.ready));
    ZtStringHash states;
    states.set(new ZtString("x"), ZtString("kept"));
    cb.ready(states);
    std::vector<std::string> got;
    for (int i = 0; i < states.size(); ++i) {
      // Slots of the hash can be empty, so null keys are skipped before reading a value.
      const ZtString* k = states.slotKey(i);
      if (k && str(*k) != "kept") got.push_back(str(*k) + "=" + str(*states.slotValue(i)));
    }
    std::sort(got.begin(), got.end());
    std::string joined;
    for (const std::string& g : got) joined += (joined.empty() ? "" : ";") + g;
    EXPECT_EQ(joined, c.states);
    EXPECT_NE(states.get(ZtString("kept")), nullptr);
  }
}

// With pid 10, sid(4) gives 2. A divisor of 0 and a pid of -1 both give -1.
TEST(ZtCallback, Sid) {
  ZtCallback c;
  c.pid(10);
  EXPECT_EQ(c.sid(4), 2);
  EXPECT_EQ(c.sid(0), -1);
  c.pid(-1);
  EXPECT_EQ(c.sid(4), -1);
}

// Each field gets a distinct value, so a value written under the wrong tag shows up as a byte
// mismatch.
ZtCallback filled() {
  ZtCallback c;
  c.id(1);
  c.pid(10);
  c.code(ZtString("notify()"));
  c.triggers(ZtString("done-job-a"));
  c.language(2);
  c.maximum(3);
  c.count(4);
  c.user(ZtString("ann"));
  c.ready(ZtString("done-job-a 1 "));
  c.lastupdate(ZtTime(77));
  return c;
}

// Items are written in field order, not tag order: 1, 10, 3, 6, 2, 5, 4, 9, 8, 11. Maximum goes
// under tag 5 and count under tag 4. The last update is nested as a type-33 time record under tag
// 11.
TEST(ZtCallback, RecordForms) {
  ZtCallback c = filled();
  const std::string expected = version() + intItem(1, 1) + intItem(10, 10) +
                               strItem(3, "notify()") + strItem(6, "done-job-a") +
                               intItem(2, 2) + intItem(5, 3) + intItem(4, 4) +
                               strItem(9, "ann") + strItem(8, "done-job-a 1 ") +
                               timeItem(11, 77);
  EXPECT_EQ(packed(c), expected);
  ZtCallback back;
  // Unpacking returns 0 on success, and the result must repack to identical bytes.
  ASSERT_EQ(unpackExact(back, expected), 0);
  EXPECT_EQ(packed(back), expected);
  packtest::forEachPrefix<ZtCallback>(expected);

  // Maximum is written as <max>. Each nesting level adds one tab, and the time value sits inside
  // its own object element.
  EXPECT_EQ(xml(c),
            "<version>1</version>\n"
            "<object type = 'callback'>\n"
            "\t<id>1</id>\n"
            "\t<pid>10</pid>\n"
            "\t<code>notify()</code>\n"
            "\t<triggers>done-job-a</triggers>\n"
            "\t<language>2</language>\n"
            "\t<max>3</max>\n"
            "\t<count>4</count>\n"
            "\t<user>ann</user>\n"
            "\t<ready>done-job-a 1 </ready>\n"
            "\t<lastupdate>\n"
            "\t\t<object type = 'time'>\n"
            "\t\t\t<value>77</value>\n"
            "\t\t</object>\n"
            "\t</lastupdate>\n"
            "</object>");
  ZtCallback fromXML;
  ASSERT_EQ(packtest::readBack(c, fromXML), 0);
  EXPECT_EQ(packed(fromXML), expected);

  // The copy constructor must carry every field, so its bytes match the original's.
  ZtCallback copied(c);
  EXPECT_EQ(packed(copied), expected);
}

// The callbacks of a list as "triggers|code|language|max", sorted (the
// reader lists sections in its hash's order).
std::vector<std::string> listed(const ZtCallbackList& list) {
  // Only triggers, code, language and max come from the file. The id, pid, count and ready text
  // keep their defaults, which is checked for each loaded callback.
  std::vector<std::string> out;
  for (int i = 0; i < list.length(); ++i) {
    const ZtCallback* c = list.get(i);
    EXPECT_EQ(c->id(), -1);
    EXPECT_EQ(c->pid(), -1);
    EXPECT_EQ(c->count(), 0);
    EXPECT_EQ(str(c->ready()), "0");
    out.push_back(str(c->triggers()) + "|" + str(c->code()) + "|" +
                  std::to_string(c->language()) + "|" + std::to_string(c->maximum()));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A section needs both language and code, or it is dropped. An absent max stays -1, but a max that
// is not a number becomes 0. An unknown language still loads as 5. Keys before the first header
// form a section named "default". Quotes around code are removed. A header naming two triggers
// gives one callback for each.
TEST(ZtCallbackList, LoadsCallbackFiles) {
  FilesTestFolder dir;
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::string> callbacks;
  };
  const Case kCases[] = {
      {"one section", "[done-job-render]\nlanguage = python\ncode = notify()\n",
       {"done-job-render|notify()|2|-1"}},
      {"no code", "[done-job-render]\nlanguage = python\n", {}},
      {"no language", "[done-job-render]\ncode = x\n", {}},
      {"max", "[done-job-a]\nlanguage = zeft\ncode = go\nmax = 3\n", {"done-job-a|go|4|3"}},
      {"bad max", "[done-job-a]\nlanguage = zeft\ncode = go\nmax = x\n", {"done-job-a|go|4|0"}},
      {"unknown language", "[done-job-a]\nlanguage = Perl\ncode = go\n", {"done-job-a|go|5|-1"}},
      {"default section", "language = tcl\ncode = y\n[done-job-b]\nlanguage = perl\ncode = z\n",
       {"default|y|3|-1", "done-job-b|z|1|-1"}},
      {"quoted code", "[done-job-a]\nlanguage = perl\ncode = \"print 1; exit\"\n",
       {"done-job-a|print 1; exit|1|-1"}},
      {"two sections in one header", "[done-job-a, done-job-b]\nlanguage = perl\ncode = z\n",
       {"done-job-a|z|1|-1", "done-job-b|z|1|-1"}},
      {"empty file", "", {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the same file name, so no case sees another case's text.
    std::string path = dir.write("callbacks", c.text);
    ZtCallbackList list;
    list.load(ZtString(path.c_str()));
    EXPECT_EQ(listed(list), c.callbacks);
  }
}

// Loading the same file twice appends a second copy, giving two entries. Section [x] has no code,
// so it never adds one.
TEST(ZtCallbackList, LoadingAppends) {
  FilesTestFolder dir;
  std::string path =
      dir.write("cb", "[done-job-a]\nlanguage = perl\ncode = z\n[x]\nlanguage = perl\n");
  ZtCallbackList list;
  list.load(ZtString(path.c_str()));
  list.load(ZtString(path.c_str()));
  EXPECT_EQ(listed(list), (std::vector<std::string>{"done-job-a|z|1|-1", "done-job-a|z|1|-1"}));

  // Nothing to read: the list stays as it was.
  ASSERT_EQ(mkdir((dir / "folder").c_str(), 0700), 0);
  // A directory, a missing path and an empty path each leave the list at its two entries.
  for (const std::string& p : {dir / "folder", dir / "missing", std::string()}) {
    SCOPED_TRACE(p);
    list.load(ZtString(p.c_str()));
    EXPECT_EQ(list.length(), 2);
  }
}

// The last check is a deep copy test: renaming the original's code after copying must leave the
// copy's code as it was.
TEST(ZtCallbackList, FormsAndDeepCopy) {
  ZtCallbackList list;
  list.push(std::make_unique<ZtCallback>(filled()));
  EXPECT_EQ(list.type(), 47);
  EXPECT_STREQ(list.typeXML(), "callback_list");
  ZtCallbackList back;
  ASSERT_EQ(unpackExact(back, packed(list)), 0);
  ASSERT_EQ(back.length(), 1);
  EXPECT_EQ(str(back.get(0)->code()), "notify()");
  ZtCallbackList copy(list);
  list.get(0)->code(ZtString("changed"));
  EXPECT_EQ(str(copy.get(0)->code()), "notify()");
}

}  // namespace

}  // namespace zt_callback_test
