#ifndef ZT_HOST_READINGS_H
#define ZT_HOST_READINGS_H

#include "utils/base/ZtString.h"
#include "utils/record/ZtStringHash.h"

// The host readings that the value kinds refresh from, taken from Linux's
// own interfaces:
//
//   "loadmonitor"    "1" when the one-minute load average
//                    (<root>/proc/loadavg) is at or above the load
//                    threshold, else "0" (a load monitor's trigger).
//   "last_activity"  seconds since the last input on a terminal: the newest
//                    access time of <root>/dev/tty<N> and <root>/dev/pts/<N>
//                    (a watchdog's idle time).
//   "ScreenSaver"    "0" (off: someone is at the host) while that idle time
//                    is below the screen delay, else "1".
//
// A reading that cannot be taken is left out, so the kinds treat it as
// absent.  The root is a test seam: tests point it at a folder of their own
// holding the same file names.
class ZtHostReadings {
 public:
  // Reads the running system ("/"); load threshold: the number of online
  // processors; screen delay 60 seconds.
  ZtHostReadings();
  // Reads below root instead of "/".
  explicit ZtHostReadings(const ZtString& root);

  void loadThreshold(float threshold) { m_loadThreshold = threshold; }
  float loadThreshold() const { return m_loadThreshold; }
  void screenDelay(int seconds) { m_screenDelay = seconds; }
  int screenDelay() const { return m_screenDelay; }

  // Stores the readings it can take into readings, replacing entries of
  // the same names; entries it cannot take are removed.
  void read(ZtStringHash& readings) const;

  // The one-minute load average; false when it cannot be read.
  bool loadAverage(float& load) const;
  // Seconds since the newest terminal access (0 for an access in the
  // future); false when no terminal is found.
  bool idleSeconds(int& seconds) const;

 private:
  ZtString path(const char* name) const;

  ZtString m_root;
  float m_loadThreshold;
  int m_screenDelay;
};

#endif
