#ifndef ZT_SCREEN_SAVER_H
#define ZT_SCREEN_SAVER_H

#include "common/values/ZtTime.h"
#include "common/values/ZtValue.h"

// Value kind "screensaver": "0" while the host reports its screen saver
// off (reading "ScreenSaver" = 0), "1" once no such report has come for
// longer than the threshold.  Argument text: the threshold in minutes.
class ZtScreenSaver : public ZtValue {
 public:
  // Last-off time 0 (the library epoch), threshold 120 seconds.
  ZtScreenSaver();
  ~ZtScreenSaver() override;

  // As the watchdog: n minutes for n above 0, one minute for 0 or less.
  void parse(const ZtString& argument) override;
  // A "ScreenSaver" reading of integer 0 sets the value "0", remembers the
  // current time (ZtTime::setToNow) and is consumed (rewritten to "1").
  // Otherwise the value becomes "1" once more than the threshold has
  // passed since that time, and stays as it is before.
  void refresh(ZtStringHash& readings) override;
  // The threshold in whole minutes.
  ZtString compose() override;
  ZtString cls() override;  // "screensaver"

  // The threshold in whole minutes, at most 5.
  ZtString get() const;
  int threshold() const { return m_threshold; }
  const ZtTime& lastOff() const { return m_lastOff; }

 private:
  ZtTime m_lastOff;
  int m_threshold;  // seconds
};

#endif
