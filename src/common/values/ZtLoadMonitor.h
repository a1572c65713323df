#ifndef ZT_LOAD_MONITOR_H
#define ZT_LOAD_MONITOR_H

#include "common/values/ZtTime.h"
#include "common/values/ZtValue.h"

// Value kind "loadmonitor": shows its busy value for `hold` seconds after
// each trigger (a non-zero integer reading "loadmonitor") and its idle
// value otherwise.  Argument text: busy|idle|hold, hold in seconds.
class ZtLoadMonitor : public ZtValue {
 public:
  // Empty idle and busy values, trigger time 0 (the library epoch), hold
  // 120 seconds.
  ZtLoadMonitor();
  // Copies the value text only; the monitor's own fields start at their
  // defaults.
  ZtLoadMonitor(const ZtLoadMonitor& o);
  ZtLoadMonitor& operator=(const ZtLoadMonitor& o);
  ~ZtLoadMonitor() override;

  // The first part is appended to the busy value, the second to the idle
  // value; a third part that is an integer becomes the hold.  Missing
  // parts change nothing.
  void parse(const ZtString& argument) override;
  // A trigger sets the trigger time to now (ZtTime::setToNow) and is
  // consumed (the reading becomes "0").  Then the value is the busy value
  // while at most `hold` seconds have passed since the trigger time, the
  // idle value afterwards.
  void refresh(ZtStringHash& readings) override;
  ZtString cls() override;  // "loadmonitor"

  const ZtString& idle() const { return m_idle; }
  const ZtString& busy() const { return m_busy; }
  const ZtTime& trigger() const { return m_trigger; }
  int hold() const { return m_hold; }

 private:
  ZtString m_idle;
  ZtString m_busy;
  ZtTime m_trigger;
  int m_hold;  // seconds
};

#endif
