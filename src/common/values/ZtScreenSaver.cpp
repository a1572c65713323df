/*
 * A value kind that reads "ScreenSaver" reports to decide whether the host's screen saver is off.
 * It keeps its threshold in seconds, though its text form is in minutes.
 */
#include "common/values/ZtScreenSaver.h"

#include <cstdint>

ZtScreenSaver::ZtScreenSaver() : m_threshold(120) {}

ZtScreenSaver::~ZtScreenSaver() = default;

void ZtScreenSaver::parse(const ZtString& argument) {
  if (!argument.isinteger()) return;
  int minutes = argument.integervalue();
  // Caps the minutes so that multiplying by 60 stays within a signed 32-bit int.
  if (minutes > 0x7FFFFFFF / 60) minutes = 0x7FFFFFFF / 60;
  // For example, "3" gives 180 seconds, and "0" or "-2" gives 60.
  m_threshold = minutes > 0 ? minutes * 60 : 60;
}

void ZtScreenSaver::refresh(ZtStringHash& readings) {
  const ZtString key("ScreenSaver");
  ZtString* report = readings.get(key);
  if (report && report->isinteger() && report->integervalue() == 0) {
    m_value = "0";
    m_lastOff.setToNow();
    *report = "1";
    return;
  }
  ZtTime now;
  now.setToNow();
  // Seconds are 32-bit library values; the difference wraps like them.
  int elapsed = static_cast<int>(uint32_t(now.value()) - uint32_t(m_lastOff.value()));
  if (elapsed > m_threshold) m_value = "1";
}

ZtString ZtScreenSaver::compose() { return ZtString(m_threshold / 60); }

ZtString ZtScreenSaver::cls() { return ZtString("screensaver"); }

ZtString ZtScreenSaver::get() const {
  int minutes = m_threshold / 60;
  // A 600-second threshold gives "5".
  return ZtString(minutes > 5 ? 5 : minutes);
}
