#ifndef ZT_WEEK_CALENDAR_H
#define ZT_WEEK_CALENDAR_H

#include "utils/base/ZtString.h"
#include "utils/record/ZtStringList.h"
#include "common/values/ZtValue.h"

// Value kind "weekcalendar": one text per weekday and hour; each refresh
// sets the value to the text of the current local weekday and hour.  Days
// are 0 (Sunday) to 6 (Saturday), hours 0 to 23; slot (day, hour) is held
// at index hour + 24 * day.  Only the value text is serialised.
//
// Timetable text (parse, compose): an hour, then the texts for Sunday to
// Saturday at that hour, as ZtExpression::tokenize splits them, e.g.
//   9 '1' '1' '' '' '' '' ''
class ZtWeekCalendar : public ZtValue {
 public:
  static constexpr int kDays = 7;
  static constexpr int kHours = 24;

  // 168 empty slots.
  ZtWeekCalendar();
  explicit ZtWeekCalendar(const ZtString& value);
  // Copies the value text only; the slots start empty.
  ZtWeekCalendar(const ZtWeekCalendar& o);
  ZtWeekCalendar& operator=(const ZtWeekCalendar& o);
  ~ZtWeekCalendar() override;

  // Stores text in slot (day, hour); nothing outside the week.
  void set(int day, int hour, const ZtString& text);
  // The slot text; the empty text for a day or hour outside the week.
  const ZtString& get(int day, int hour) const;

  // Reads a timetable: every integer token is an hour and the up to seven
  // tokens after it (whatever they hold) are its texts from Sunday on.
  // Tokens before the first hour are ignored; an hour outside 0 to 23 is
  // skipped together with its texts; hours not named keep their slots.
  void parse(const ZtString& text) override;
  // 24 lines, one per hour: the hour, a blank, then for each day the slot
  // text in single quotes followed by a blank.  Texts are not escaped.
  ZtString compose() override;
  // The value becomes the slot of the current local weekday and hour
  // (ZtTime::setToNow); the readings are not used.
  void refresh(ZtStringHash& readings) override;
  ZtString cls() override;  // "weekcalendar"

  // A summary of the slots holding exactly "1": seven lines, Sunday to
  // Saturday, each the day's name and the labels of its marked hours.
  ZtString parse_lock();
  // The label of the hour, preceded by the day's name the first time the
  // day is named in the current summary; empty for a day outside 0 to 6.
  ZtString parse_calendar(int day, int hour);
  // "12 to 1am," for hour 0 up to "11 to 12am," for hour 23; empty for any
  // other hour.
  static ZtString parse_hour(int hour);

 private:
  ZtStringList m_slots;
  ZtString m_default;  // always empty
  int m_header[kDays];
};

#endif
