/*
 * Implements the watchdog kind: parse turns a minute count into the threshold in seconds, refresh
 * compares the "last_activity" reading with it, and compose reports it back in minutes.
 */
#include "common/values/ZtWatchDog.h"

ZtWatchDog::ZtWatchDog() : m_threshold(1800) {}

ZtWatchDog::~ZtWatchDog() = default;

void ZtWatchDog::parse(const ZtString& argument) {
  if (!argument.isinteger()) return;
  int minutes = argument.integervalue();
  // Minutes beyond what 32-bit seconds hold are capped.
  if (minutes > 0x7FFFFFFF / 60) minutes = 0x7FFFFFFF / 60;
  // E.g. "5" gives 300 seconds; "0" or "-3" gives 60.
  m_threshold = minutes > 0 ? minutes * 60 : 60;
}

void ZtWatchDog::refresh(ZtStringHash& readings) {
  const ZtString* idle = readings.get(ZtString("last_activity"));
  m_value = (idle && idle->integervalue() > m_threshold) ? "0" : "1";
}

ZtString ZtWatchDog::compose() { return get(); }

ZtString ZtWatchDog::cls() { return ZtString("watchdog"); }

ZtString ZtWatchDog::get() const { return ZtString(m_threshold / 60); }
