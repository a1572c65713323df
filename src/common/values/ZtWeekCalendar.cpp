#include "common/values/ZtWeekCalendar.h"

#include <cstring>

#include "utils/expression/ZtExpression.h"
#include "common/values/ZtTime.h"

namespace {

const char* const kDayNames[ZtWeekCalendar::kDays] = {
    "Sunday : ",   "Monday : ", "Tuesday : ", "Wednesday : ",
    "Thursday : ", "Friday : ", "Saturday : ",
};

// Weekday words as ZtTime::day() gives them, Sunday first.
const char* const kDayWords[ZtWeekCalendar::kDays] = {
    "Sun", "Mon", "Tues", "Wed", "Thurs", "Fri", "Sat",
};

bool inWeek(int day, int hour) {
  return day >= 0 && day < ZtWeekCalendar::kDays && hour >= 0 && hour < ZtWeekCalendar::kHours;
}

}  // namespace

ZtWeekCalendar::ZtWeekCalendar() : m_header{} {
  for (int i = 0; i < kDays * kHours; ++i) m_slots.push(std::make_unique<ZtString>());
}

ZtWeekCalendar::ZtWeekCalendar(const ZtString& value) : ZtWeekCalendar() { m_value = value; }

ZtWeekCalendar::ZtWeekCalendar(const ZtWeekCalendar& o) : ZtWeekCalendar() { m_value = o.m_value; }

ZtWeekCalendar& ZtWeekCalendar::operator=(const ZtWeekCalendar& o) {
  ZtValue::operator=(o);
  return *this;
}

ZtWeekCalendar::~ZtWeekCalendar() = default;

void ZtWeekCalendar::set(int day, int hour, const ZtString& text) {
  if (!inWeek(day, hour)) return;
  if (ZtString* slot = m_slots.get(hour + kHours * day)) *slot = text;
}

const ZtString& ZtWeekCalendar::get(int day, int hour) const {
  if (!inWeek(day, hour)) return m_default;
  const ZtString* slot = m_slots.get(hour + kHours * day);
  return slot ? *slot : m_default;
}

void ZtWeekCalendar::parse(const ZtString& text) {
  ZtStringList tokens;
  ZtExpression::tokenize(text, tokens);
  const int n = tokens.length();
  int i = 0;
  while (i < n) {
    const ZtString* token = tokens.get(i++);
    if (!token || !token->isinteger()) continue;
    int hour = token->integervalue();
    // An hour's texts are its own even when the hour is out of range: they
    // are passed over with it rather than read as further hours.
    for (int day = 0; day < kDays && i < n; ++day, ++i) {
      if (const ZtString* t = tokens.get(i)) set(day, hour, *t);
    }
  }
}

ZtString ZtWeekCalendar::compose() {
  ZtString out;
  for (int hour = 0; hour < kHours; ++hour) {
    out += hour;
    out += ' ';
    for (int day = 0; day < kDays; ++day) {
      out += '\'';
      out += get(day, hour);
      out += "' ";
    }
    out += '\n';
  }
  return out;
}

void ZtWeekCalendar::refresh(ZtStringHash&) {
  ZtTime now;
  now.setToNow();
  ZtString word = now.day();
  int day = -1;
  for (int d = 0; d < kDays; ++d) {
    if (std::strcmp(word.value(), kDayWords[d]) == 0) day = d;
  }
  m_value = get(day, now.hour());
}

ZtString ZtWeekCalendar::cls() { return ZtString("weekcalendar"); }

ZtString ZtWeekCalendar::parse_lock() {
  // Each summary names every day it lists, also when an earlier summary
  // named it already.
  for (int& flag : m_header) flag = 0;
  ZtString out;
  for (int day = 0; day < kDays; ++day) {
    for (int hour = 0; hour < kHours; ++hour) {
      if (get(day, hour) == ZtString("1")) out += parse_calendar(day, hour);
    }
    out += '\n';
  }
  return out;
}

ZtString ZtWeekCalendar::parse_calendar(int day, int hour) {
  ZtString out;
  if (day < 0 || day >= kDays) return out;
  if (!m_header[day]) {
    m_header[day] = 1;
    out += kDayNames[day];
  }
  out += parse_hour(hour);
  return out;
}

ZtString ZtWeekCalendar::parse_hour(int hour) {
  ZtString out;
  if (hour < 0 || hour >= kHours) return out;
  int from = hour % 12 == 0 ? 12 : hour % 12;
  int to = (hour + 1) % 12 == 0 ? 12 : (hour + 1) % 12;
  // The suffix is that of the hour the slot ends at: 11 to 12pm is noon,
  // 11 to 12am midnight.
  const char* suffix = (hour + 1) % 24 < 12 ? "am," : "pm,";
  out += from;
  out += " to ";
  out += to;
  out += suffix;
  return out;
}
