/*
 * A value kind that switches between a busy and an idle text, depending on how long ago the
 * "loadmonitor" reading last fired. parse() fills the texts and the hold; refresh() consumes the
 * reading and picks the text.
 */
#include "common/values/ZtLoadMonitor.h"

#include <cstdint>

#include "utils/expression/ZtExpression.h"
#include "utils/record/ZtStringList.h"

ZtLoadMonitor::ZtLoadMonitor() : m_hold(120) {}

ZtLoadMonitor::ZtLoadMonitor(const ZtLoadMonitor& o) : ZtValue(o), m_hold(120) {}

ZtLoadMonitor& ZtLoadMonitor::operator=(const ZtLoadMonitor& o) {
  ZtValue::operator=(o);
  return *this;
}

ZtLoadMonitor::~ZtLoadMonitor() = default;

void ZtLoadMonitor::parse(const ZtString& argument) {
  ZtStringList parts;
  ZtExpression::splitchar(argument, '|', parts);
  // Appends rather than replaces, so a second parse extends the texts.
  if (parts.length() > 0 && parts.get(0)) m_busy += *parts.get(0);
  if (parts.length() > 1 && parts.get(1)) m_idle += *parts.get(1);
  if (parts.length() > 2 && parts.get(2) && parts.get(2)->isinteger()) {
    m_hold = parts.get(2)->integervalue();
  }
}

void ZtLoadMonitor::refresh(ZtStringHash& readings) {
  const ZtString key("loadmonitor");
  ZtString* trigger = readings.get(key);
  if (trigger && trigger->isinteger() && trigger->integervalue() != 0) {
    m_trigger.setToNow();
    *trigger = "0";
  }
  ZtTime now;
  now.setToNow();
  // Seconds are 32-bit library values; the difference wraps like them.
  int elapsed = static_cast<int>(uint32_t(now.value()) - uint32_t(m_trigger.value()));
  // With hold 120, a trigger at T gives busy up to T+120 and idle from T+121.
  m_value = elapsed > m_hold ? m_idle : m_busy;
}

ZtString ZtLoadMonitor::cls() { return ZtString("loadmonitor"); }
