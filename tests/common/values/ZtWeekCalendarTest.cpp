/*
 * Tests the week calendar of 7 days by 24 hours, each slot holding a text. parse reads an hour
 * followed by up to seven day texts, and compose writes all 24 rows back in the same form, so the
 * two round-trip. The summary functions list the hours whose slot is exactly "1". refresh shows
 * the slot of the current local weekday and hour. A fixture pins the time zone so that fixed
 * instants map to known local slots.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>

#include "support/ValueTestClock.h"
#include "utils/record/ZtStringHash.h"
#include "common/values/ZtWeekCalendar.h"

// Apart from the other test files compiled in the same batch.
namespace zt_week_calendar_test {

namespace {

std::string str(const ZtString& s) { return std::string(s.value(), static_cast<size_t>(s.length())); }

// Every non-empty slot as "day/hour=text", in slot order.
std::string filled(const ZtWeekCalendar& c) {
  std::string out;
  // The scan runs one past each edge of the week, so a value stored outside it would show up here.
  for (int day = -1; day <= 7; ++day) {
    for (int hour = -1; hour <= 24; ++hour) {
      const ZtString& t = c.get(day, hour);
      if (t.length() > 0) out += std::to_string(day) + "/" + std::to_string(hour) + "=" + str(t) + " ";
    }
  }
  return out;
}

// The timetable text of an empty calendar, written out line by line.
std::string emptyTimetable() {
  std::string out;
  // Each row is the hour and seven empty quoted texts, with a space before the newline.
  for (int hour = 0; hour < 24; ++hour) out += std::to_string(hour) + " '' '' '' '' '' '' '' \n";
  return out;
}

TEST(ZtWeekCalendar, ParseReadsAnHourAndUpToSevenTexts) {
  struct Case {
    const char* text;
    const char* slots;
  };
  // Words before the first number are skipped. After an hour, the next seven words are day texts
  // even when they are numbers, as in "lead in 0 x 23 y". Any word beyond seven is skipped until
  // the next number. An out-of-range hour still takes its seven words: in "24 a b c 3 e f g 5 z"
  // the 3 is a text of row 24, so only hour 5 is stored.
  const Case kCases[] = {
      {"9 'su' 'mo' 'tu' 'we' 'th' 'fr' 'sa'",
       "0/9=su 1/9=mo 2/9=tu 3/9=we 4/9=th 5/9=fr 6/9=sa "},
      {"9 \"a\" 'b'", "0/9=a 1/9=b "},
      {"9 1 2 3 4 5 6 7", "0/9=1 1/9=2 2/9=3 3/9=4 4/9=5 5/9=6 6/9=7 "},
      {"9 a b c d e f g 10 x", "0/9=a 0/10=x 1/9=b 2/9=c 3/9=d 4/9=e 5/9=f 6/9=g "},
      {"9 a b c d e f g h 10 x", "0/9=a 0/10=x 1/9=b 2/9=c 3/9=d 4/9=e 5/9=f 6/9=g "},
      {"lead in 0 x 23 y", "0/0=x 1/0=23 2/0=y "},
      {"no hours here", ""},
      {"", ""},
      // Hours outside the day are passed over together with their texts.
      {"24 a b c 3 e f g 5 z", "0/5=z "},
      {"99999999999 a b c d e f g 5 z", "0/5=z "},
      {"24", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    ZtWeekCalendar cal;
    cal.parse(ZtString(c.text));
    EXPECT_EQ(filled(cal), c.slots);
  }
}

TEST(ZtWeekCalendar, ParseKeepsHoursItDoesNotName) {
  ZtWeekCalendar cal;
  cal.parse(ZtString("1 a b"));
  cal.parse(ZtString("2 c"));
  // Parsing writes only the slots it names: "1 d" replaces day 0 of hour 1 and keeps day 1's "b".
  cal.parse(ZtString("1 d"));
  EXPECT_EQ(filled(cal), "0/1=d 0/2=c 1/1=b ");
}

TEST(ZtWeekCalendar, ComposeWritesTwentyFourQuotedLines) {
  ZtWeekCalendar cal;
  EXPECT_EQ(str(cal.compose()), emptyTimetable());
  // Parsing the empty timetable leaves every slot empty.
  cal.parse(cal.compose());
  EXPECT_EQ(filled(cal), "");

  cal.set(0, 0, ZtString("1"));
  cal.set(6, 23, ZtString("night"));
  cal.set(3, 12, ZtString("2,3"));
  std::string expected = emptyTimetable();
  // The first five characters, "0 '' ", become row 0 with day 0 set to '1'.
  expected.replace(0, 5, "0 '1' ");
  std::string noon = "12 '' '' '' '' '' '' '' \n";
  expected.replace(expected.find(noon), noon.size(), "12 '' '' '' '2,3' '' '' '' \n");
  std::string last = "23 '' '' '' '' '' '' '' \n";
  expected.replace(expected.find(last), last.size(), "23 '' '' '' '' '' '' 'night' \n");
  EXPECT_EQ(str(cal.compose()), expected);

  ZtWeekCalendar back;
  back.parse(cal.compose());
  EXPECT_EQ(filled(back), filled(cal));
}

TEST(ZtWeekCalendar, SlotsOutsideTheWeekAreTheEmptyDefault) {
  ZtWeekCalendar cal;
  for (int day = 0; day < 7; ++day)
    for (int hour = 0; hour < 24; ++hour) cal.set(day, hour, ZtString("x"));
  // Each pair falls outside either the day range 0 to 6 or the hour range 0 to 23.
  const int kOutside[][2] = {{7, 0}, {0, -1}, {-1, 5}, {1, -1}, {0, 24}, {6, 24}, {-1, 24}};
  for (const auto& o : kOutside) {
    SCOPED_TRACE(std::to_string(o[0]) + "/" + std::to_string(o[1]));
    EXPECT_EQ(str(cal.get(o[0], o[1])), "");
    // Setting outside the week is ignored, and the check below proves it.
    cal.set(o[0], o[1], ZtString("y"));
  }
  // Setting outside the week changed nothing inside it.
  for (int day = 0; day < 7; ++day)
    for (int hour = 0; hour < 24; ++hour) EXPECT_EQ(str(cal.get(day, hour)), "x");
}

TEST(ZtWeekCalendar, HourLabels) {
  const char* kLabels[24] = {
      "12 to 1am,", "1 to 2am,",  "2 to 3am,",  "3 to 4am,",   "4 to 5am,",   "5 to 6am,",
      "6 to 7am,",  "7 to 8am,",  "8 to 9am,",  "9 to 10am,",  "10 to 11am,", "11 to 12pm,",
      "12 to 1pm,", "1 to 2pm,",  "2 to 3pm,",  "3 to 4pm,",   "4 to 5pm,",   "5 to 6pm,",
      "6 to 7pm,",  "7 to 8pm,",  "8 to 9pm,",  "9 to 10pm,",  "10 to 11pm,", "11 to 12am,",
  };
  for (int hour = 0; hour < 24; ++hour) {
    SCOPED_TRACE(hour);
    EXPECT_EQ(str(ZtWeekCalendar::parse_hour(hour)), kLabels[hour]);
  }
  // Hours outside 0 to 23 have no label.
  EXPECT_EQ(str(ZtWeekCalendar::parse_hour(-1)), "");
  EXPECT_EQ(str(ZtWeekCalendar::parse_hour(24)), "");
}

TEST(ZtWeekCalendar, SummaryListsTheMarkedHoursOfEachDay) {
  ZtWeekCalendar cal;
  cal.set(1, 9, ZtString("1"));
  cal.set(1, 10, ZtString("1"));
  cal.set(3, 12, ZtString("11"));  // only exactly "1" is marked
  cal.set(3, 13, ZtString("1 "));
  // There is one line per day from Sunday to Saturday. A day name appears only when that day has
  // marked hours, so the empty Sunday leaves a leading newline.
  const char* expected = "\nMonday : 9 to 10am,10 to 11am,\n\n\n\n\n\n";
  EXPECT_EQ(str(cal.parse_lock()), expected);
  // A second summary names its days again.
  EXPECT_EQ(str(cal.parse_lock()), expected);

  cal.set(0, 0, ZtString("1"));
  cal.set(6, 23, ZtString("1"));
  cal.set(6, 12, ZtString("1"));
  EXPECT_EQ(str(cal.parse_lock()),
            "Sunday : 12 to 1am,\nMonday : 9 to 10am,10 to 11am,\n\n\n\n\n"
            "Saturday : 12 to 1pm,11 to 12am,\n");
}

TEST(ZtWeekCalendar, SummaryPartsNameADayOnce) {
  ZtWeekCalendar cal;
  // parse_calendar does not look at the slots: it names the day on its first call for that day,
  // then gives only the hour label.
  EXPECT_EQ(str(cal.parse_calendar(2, 5)), "Tuesday : 5 to 6am,");
  EXPECT_EQ(str(cal.parse_calendar(2, 6)), "6 to 7am,");
  // Hour 25 has no label, but the day is still named once.
  EXPECT_EQ(str(cal.parse_calendar(4, 25)), "Thursday : ");
  EXPECT_EQ(str(cal.parse_calendar(7, 5)), "");
  EXPECT_EQ(str(cal.parse_calendar(-1, 5)), "");
}

// Refresh reads the local weekday and hour; the zone is fixed so that the
// instants below are known local times.
class ZtWeekCalendarRefresh : public testing::Test {
 protected:
  // The caller's TZ is saved so that TearDown can restore it or unset it.
  void SetUp() override {
    const char* tz = getenv("TZ");
    hadZone = tz != nullptr;
    if (hadZone) savedZone = tz;
    // This rule sets UTC-5 in winter, with summer time only from March to November, so January
    // instants are standard time.
    setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
    tzset();
  }
  void TearDown() override {
    if (hadZone) setenv("TZ", savedZone.c_str(), 1); else unsetenv("TZ");
    tzset();
  }
  // Library seconds of a local standard (winter) time in January 2024.
  static int localJanuary(int mday, int hour, int minute) {
    struct tm t = tm();
    t.tm_year = 124;
    t.tm_mon = 0;
    t.tm_mday = mday;
    // The local time is written as UTC by adding 5 hours; timegm then reads the fields as UTC.
    t.tm_hour = hour + 5;  // EST is UTC-5
    t.tm_min = minute;
    // The UTC seconds are moved to the library's count by a fixed offset, which must fit an int.
    return static_cast<int>(timegm(&t) - 946702800);
  }
  bool hadZone = false;
  std::string savedZone;
};

TEST_F(ZtWeekCalendarRefresh, TakesTheSlotOfTheLocalWeekdayAndHour) {
  ZtWeekCalendar cal;
  for (int day = 0; day < 7; ++day)
    for (int hour = 0; hour < 24; ++hour)
      cal.set(day, hour, ZtString((std::to_string(day) + "/" + std::to_string(hour)).c_str()));
  // The value stays empty until the first refresh.
  EXPECT_EQ(str(cal.value()), "");

  // 7 January 2024 was a Sunday.
  struct Case {
    int mday, hour, minute;
    const char* slot;
  };
  // Weekdays count from Sunday as 0. For example, 9 January is two days after Sunday the 7th, so
  // 14:30 that day gives slot 2/14, and the 14th wraps back to day 0.
  const Case kCases[] = {
      {9, 14, 30, "2/14"},  {7, 0, 0, "0/0"},    {8, 23, 59, "1/23"}, {10, 12, 0, "3/12"},
      {11, 1, 15, "4/1"},   {12, 18, 45, "5/18"}, {13, 23, 0, "6/23"}, {14, 9, 0, "0/9"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.slot);
    ZtStringHash readings;
    atTime(localJanuary(c.mday, c.hour, c.minute), [&] { cal.refresh(readings); });
    EXPECT_EQ(str(cal.value()), c.slot);
    // refresh only reads the clock; it adds nothing to the readings.
    EXPECT_EQ(readings.length(), 0);
  }
  EXPECT_EQ(str(cal.cls()), "weekcalendar");
}

}  // namespace

}  // namespace zt_week_calendar_test
