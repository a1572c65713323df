#ifndef ZT_WATCH_DOG_H
#define ZT_WATCH_DOG_H

#include "common/values/ZtValue.h"

// Value kind "watchdog": "1" while the host has seen activity within the
// threshold, "0" once the reading "last_activity" (seconds since the last
// activity) exceeds it.  Argument text: the threshold in whole minutes.
class ZtWatchDog : public ZtValue {
 public:
  // Threshold 1800 seconds.
  ZtWatchDog();
  ~ZtWatchDog() override;

  // An integer n above 0 sets the threshold to n minutes, 0 or less to one
  // minute; any other text changes nothing.
  void parse(const ZtString& argument) override;
  // "1" without a "last_activity" reading; otherwise "0" when the reading
  // exceeds the threshold, else "1".
  void refresh(ZtStringHash& readings) override;
  // The threshold in whole minutes.
  ZtString compose() override;
  ZtString cls() override;  // "watchdog"

  // As compose().
  ZtString get() const;
  int threshold() const { return m_threshold; }

 private:
  int m_threshold;  // seconds
};

#endif
