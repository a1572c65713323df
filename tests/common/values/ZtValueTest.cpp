/*
 * Tests the value kinds that parsevalue builds from a settings text ("class word" then settings),
 * and how each kind refreshes its shown value from a hash of named readings. Each test builds a
 * value, feeds it text or readings, then checks the shown text or the kind's own fields. The
 * time-dependent kinds refresh inside atTime, and a later refresh keeps the state the earlier one
 * left. The last test checks that every kind packs into the binary and XML record forms of a plain
 * value.
 */
#include <gtest/gtest.h>
#include <time.h>

#include <memory>
#include <sstream>
#include <string>

#include "support/ValueTestClock.h"
#include "common/values/ZtLoadMonitor.h"
#include "common/values/ZtScreenSaver.h"
#include "utils/record/ZtStringHash.h"
#include "common/values/ZtTime.h"
#include "common/values/ZtValue.h"
#include "common/values/ZtWatchDog.h"
#include "common/values/ZtWeekCalendar.h"

// Apart from the other test files compiled in the same batch.
namespace zt_value_test {

namespace {

std::string str(const ZtString& s) { return std::string(s.value(), static_cast<size_t>(s.length())); }

// A kind as "class word: settings": what parsevalue built from a text.
std::string describe(ZtValue* v) {
  // Null stands for a text that parsevalue rejected, so the cases can expect "null".
  if (!v) return "null";
  // The class word is followed by the kind's own settings; a plain value falls through to its
  // value text.
  std::string out = str(v->cls()) + ":";
  if (auto* w = dynamic_cast<ZtWatchDog*>(v)) return out + std::to_string(w->threshold());
  if (auto* s = dynamic_cast<ZtScreenSaver*>(v)) {
    return out + std::to_string(s->threshold()) + " get " + str(s->get());
  }
  if (auto* m = dynamic_cast<ZtLoadMonitor*>(v)) {
    return out + str(m->busy()) + "|" + str(m->idle()) + "|" + std::to_string(m->hold());
  }
  if (auto* c = dynamic_cast<ZtWeekCalendar*>(v)) {
    return out + str(c->get(0, 9)) + "," + str(c->get(1, 9)) + "," + str(c->get(2, 9));
  }
  return out + str(v->value());
}

TEST(ZtValue, ParsevalueBuildsTheKindOfTheClassWord) {
  struct Case {
    const char* text;
    const char* kind;
  };
  // Worked numbers: the watchdog stores minutes as seconds ("30" gives 1800); zero and negatives
  // rise to 60; non-numbers and a missing number give 1800. A huge count caps at 2147483640, the
  // largest multiple of 60 that fits an int. A screensaver's get is its minutes capped at 5 ("10"
  // gives 600 and 5, the default gives 120 and 2). A load monitor's hold defaults to 120 when
  // missing or not a number. Quotes and braces group words, and only the first group is kept.
  const Case kCases[] = {
      {"watchdog 30", "watchdog:1800"},
      {"watchdog 0", "watchdog:60"},
      {"watchdog -4", "watchdog:60"},
      {"watchdog abc", "watchdog:1800"},
      {"watchdog 99999999", "watchdog:2147483640"},
      {"watchdog", "watchdog:1800"},
      {"value hello", "value:hello"},
      {"value 'a b'", "value:a b"},
      {"value {x, y}", "value:x, y"},
      {"value first second", "value:first"},
      {" \t\r\n value hello", "value:hello"},
      {"value\thello", "value:hello"},
      {"value", "value:"},
      {"screensaver 10", "screensaver:600 get 5"},
      {"screensaver 3", "screensaver:180 get 3"},
      {"screensaver 0", "screensaver:60 get 1"},
      {"screensaver x", "screensaver:120 get 2"},
      {"screensaver 99999999", "screensaver:2147483640 get 5"},
      {"loadmonitor up|down|10", "loadmonitor:up|down|10"},
      {"loadmonitor 'busy now|idle'", "loadmonitor:busy now|idle|120"},
      {"loadmonitor up||x", "loadmonitor:up||120"},
      {"loadmonitor", "loadmonitor:||120"},
      {"weekcalendar {9 '1' '0' x}", "weekcalendar:1,0,x"},
      {"Value hello", "null"},
      {"values hello", "null"},
      {"watchdog30", "null"},
      {"", "null"},
      {"   ", "null"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    // Ownership of the parsed value passes to the test.
    std::unique_ptr<ZtValue> v(parsevalue(ZtString(c.text)));
    EXPECT_EQ(describe(v.get()), c.kind);
  }
}

TEST(ZtValue, ComposeAndClassWords) {
  ZtValue plain(ZtString("text"));
  EXPECT_EQ(str(plain.compose()), "text");
  EXPECT_EQ(str(plain.cls()), "value");
  ZtStringHash readings;
  plain.refresh(readings);
  EXPECT_EQ(str(plain.value()), "text");

  ZtWatchDog w;
  // compose and get give back minutes, not the stored seconds.
  w.parse(ZtString("45"));
  EXPECT_EQ(str(w.compose()), "45");
  EXPECT_EQ(str(w.get()), "45");

  ZtScreenSaver s;
  s.parse(ZtString("10"));
  EXPECT_EQ(str(s.compose()), "10");
  // get is capped at 5 although 10 minutes were parsed.
  EXPECT_EQ(str(s.get()), "5");

  ZtLoadMonitor m;
  m.parse(ZtString("a|b"));
  m.parse(ZtString("c|d|7"));  // parts are appended to what is there
  EXPECT_EQ(str(m.busy()), "ac");
  EXPECT_EQ(str(m.idle()), "bd");
  EXPECT_EQ(m.hold(), 7);
  // An explicit value text replaces the busy/idle settings in compose.
  m.value(ZtString("shown"));
  EXPECT_EQ(str(m.compose()), "shown");

  std::ostringstream out;
  out << plain;
  EXPECT_EQ(out.str(), "text");
}

TEST(ZtValue, AssignmentAndCopiesTakeTheValueText) {
  ZtValue v;
  v = ZtString("one");
  EXPECT_EQ(str(v.value()), "one");
  ZtValue w(v);
  EXPECT_EQ(str(w.value()), "one");
  v.copy(ZtString("two"));
  w = v;
  EXPECT_EQ(str(w.value()), "two");

  ZtLoadMonitor m;
  m.parse(ZtString("up|down|10"));
  m.value(ZtString("up"));
  ZtLoadMonitor mc(m);
  // A copy takes only the value text; busy, idle and hold return to their defaults.
  EXPECT_EQ(describe(&mc), "loadmonitor:||120");
  EXPECT_EQ(str(mc.value()), "up");

  ZtWeekCalendar c;
  c.set(0, 9, ZtString("x"));
  c.value(ZtString("x"));
  ZtWeekCalendar cc(c);
  EXPECT_EQ(str(cc.value()), "x");
  // Slots are not copied either, only the value text.
  EXPECT_EQ(str(cc.get(0, 9)), "");
}

TEST(ZtWatchDog, RefreshComparesTheIdleTimeWithTheThreshold) {
  struct Case {
    const char* name;
    const char* lastActivity;  // null: no reading
    const char* value;
  };
  // The default threshold is 1800 seconds, and an idle time equal to it still counts as active
  // ("1"). A reading that is not a number also counts as active.
  const Case kCases[] = {
      {"no reading", nullptr, "1"},
      {"recent", "5", "1"},
      {"at the threshold", "1800", "1"},
      {"one second more", "1801", "0"},
      {"not a number", "abc", "1"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ZtWatchDog w;
    ZtStringHash readings;
    // The hash takes the reading by pointer under the key last_activity.
    if (c.lastActivity) readings.set(new ZtString(c.lastActivity), ZtString("last_activity"));
    w.refresh(readings);
    EXPECT_EQ(str(w.value()), c.value);
  }
}

const int kT0 = 800000000;  // library seconds: some day in 2025

TEST(ZtLoadMonitor, ShowsBusyForTheHoldAfterEachTrigger) {
  ZtLoadMonitor m;
  m.parse(ZtString("up|down|10"));

  // No trigger yet: the trigger time is the epoch, long past.
  atTime(kT0, [&] {
    ZtStringHash readings;
    m.refresh(readings);
  });
  // With no reading the monitor shows the idle text.
  EXPECT_EQ(str(m.value()), "down");

  ZtStringHash readings;
  atTime(kT0, [&] {
    readings.set(new ZtString("1"), ZtString("loadmonitor"));
    m.refresh(readings);
  });
  EXPECT_EQ(str(m.value()), "up");
  ASSERT_NE(readings.get(ZtString("loadmonitor")), nullptr);
  // The trigger is consumed: the reading is overwritten with "0" so a later refresh does not
  // restart the hold.
  EXPECT_EQ(str(*readings.get(ZtString("loadmonitor"))), "0");
  EXPECT_EQ(m.trigger().value(), kT0);

  struct Step {
    int at;
    const char* value;
  };
  // With a hold of 10, kT0+10 is still busy and kT0+11 is idle, so the hold end is inclusive.
  const Step kSteps[] = {{kT0 + 5, "up"}, {kT0 + 10, "up"}, {kT0 + 11, "down"}, {kT0 + 500, "down"}};
  for (const Step& s : kSteps) {
    SCOPED_TRACE(s.at - kT0);
    // The consumed trigger ("0") does not trigger again.
    atTime(s.at, [&] { m.refresh(readings); });
    EXPECT_EQ(str(m.value()), s.value);
  }

  // A new trigger starts a new hold.
  atTime(kT0 + 600, [&] {
    ZtStringHash again;
    // Any non-zero number triggers, negatives included.
    again.set(new ZtString("-3"), ZtString("loadmonitor"));
    m.refresh(again);
  });
  EXPECT_EQ(str(m.value()), "up");
}

TEST(ZtLoadMonitor, ReadingsThatAreNoTrigger) {
  // "1x" is rejected as a whole, so a number with trailing text is no trigger. A rejected reading
  // is left unchanged.
  const char* kReadings[] = {"0", "abc", "", "1x"};
  for (const char* r : kReadings) {
    SCOPED_TRACE(r);
    ZtLoadMonitor m;
    m.parse(ZtString("up|down|10"));
    ZtStringHash readings;
    readings.set(new ZtString(r), ZtString("loadmonitor"));
    atTime(kT0, [&] { m.refresh(readings); });
    EXPECT_EQ(str(m.value()), "down");
    EXPECT_EQ(str(*readings.get(ZtString("loadmonitor"))), r);
  }
}

TEST(ZtScreenSaver, OffReportsHoldTheValueUntilTheThresholdPasses) {
  ZtScreenSaver s;  // 120 seconds
  // Never reported off: on at once.
  atTime(kT0, [&] {
    ZtStringHash none;
    s.refresh(none);
  });
  EXPECT_EQ(str(s.value()), "1");

  ZtStringHash readings;
  atTime(kT0, [&] {
    readings.set(new ZtString("0"), ZtString("ScreenSaver"));
    s.refresh(readings);
  });
  EXPECT_EQ(str(s.value()), "0");
  // The off report "0" is consumed by being rewritten to "1", and the refresh time is kept as
  // lastOff.
  EXPECT_EQ(str(*readings.get(ZtString("ScreenSaver"))), "1");
  EXPECT_EQ(s.lastOff().value(), kT0);

  struct Step {
    int at;
    const char* value;
  };
  // The value stays "0" through kT0+120 and turns "1" at kT0+121, matching the default 120 s
  // threshold.
  const Step kSteps[] = {{kT0 + 60, "0"}, {kT0 + 120, "0"}, {kT0 + 121, "1"}, {kT0 + 122, "1"}};
  for (const Step& st : kSteps) {
    SCOPED_TRACE(st.at - kT0);
    // The consumed report ("1") is no report.
    atTime(st.at, [&] { s.refresh(readings); });
    EXPECT_EQ(str(s.value()), st.value);
  }
}

TEST(ZtScreenSaver, ReadingsThatAreNoOffReport) {
  const char* kReadings[] = {"1", "abc", "", "0x"};
  for (const char* r : kReadings) {
    SCOPED_TRACE(r);
    ZtScreenSaver s;
    // The value starts at "0" so the test shows that a rejected report still turns it back to "1".
    s.value(ZtString("0"));
    ZtStringHash readings;
    readings.set(new ZtString(r), ZtString("ScreenSaver"));
    atTime(kT0, [&] { s.refresh(readings); });
    EXPECT_EQ(str(s.value()), "1");
    // lastOff keeps 0 because only a real off report sets it.
    EXPECT_EQ(s.lastOff().value(), 0);
  }
}

// Every kind travels as a plain value: tag 1, the value text.
TEST(ZtValue, RecordFormsCarryOnlyTheValueText) {
  ZtWatchDog w;
  w.parse(ZtString("5"));
  ZtStringHash readings;
  w.refresh(readings);
  ASSERT_TRUE(w.pack());
  const std::string expected("\0\0\0\1"   // version
                             "\0\1\0\3"   // tag 1, string
                             "\0\0\0\1"   // length
                             "1",
                             13);
  EXPECT_EQ(std::string(w.packContents(), static_cast<size_t>(w.packSize())), expected);
  // A watchdog records the same type and XML type as a plain value.
  EXPECT_EQ(w.type(), 200);
  EXPECT_STREQ(w.typeXML(), "value");

  ZtValue back;
  EXPECT_EQ(back.unpack(expected.data(), static_cast<int>(expected.size())), 0);
  EXPECT_EQ(str(back.value()), "1");

  // Every proper prefix decodes without reading past its end.
  for (size_t n = 0; n < expected.size(); ++n) {
    SCOPED_TRACE(n);
    // One spare byte keeps the buffer non-empty when n is 0; only n bytes are passed to unpack.
    std::unique_ptr<char[]> prefix(new char[n + 1]);
    expected.copy(prefix.get(), n);
    ZtValue v;
    v.unpack(prefix.get(), static_cast<int>(n));
    EXPECT_EQ(str(v.value()), "");
  }

  ZtWeekCalendar c;
  c.value(ZtString("a<b"));
  // The value text is escaped in the XML ("<" becomes "&lt;") and unescaped when read back.
  c.packXML();
  std::string xml(c.packContents(), static_cast<size_t>(c.packSize()));
  EXPECT_EQ(xml, "<version>1</version>\n<object type = 'value'>\n\t<value>a&lt;b</value>\n</object>");
  ZtValue fromXml;
  // unpackXML is given the record wrapped in an outer element.
  std::string doc = "<doc>" + xml + "</doc>";
  EXPECT_EQ(fromXml.unpackXML(doc.data(), static_cast<int>(doc.size())), 0);
  EXPECT_EQ(str(fromXml.value()), "a<b");
}

}  // namespace

}  // namespace zt_value_test
