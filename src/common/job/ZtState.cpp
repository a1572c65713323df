/*
 * Names state codes of hosts and supervisors and reads names back, both by looking them up in
 * kStateNames; unknown codes and unknown names both end at none.
 */
#include "common/job/ZtState.h"

#include <ostream>

namespace {

struct StateName {
  int code;
  const char* name;
};

// Stored and shown by other programs of the farm: never change them.
const StateName kStateNames[] = {
    {ZT_STATE_NONE, "none"},
    {ZT_STATE_ACTIVE, "active"},
    {ZT_STATE_PANIC, "panic"},
    {ZT_STATE_REGISTERING, "registering"},
    {ZT_STATE_DOWN, "down"},
};

}  // namespace

// Tags and kinds are written to the wire: never renumber them.
const ZtFieldTable<ZtState>& ZtState::fields() {
  static const ZtFieldTable<ZtState> t{
      {1, "value", &ZtState::m_code},
  };
  return t;
}

ZtState::ZtState() : m_code(ZT_STATE_NONE) {}

ZtState::ZtState(int code) : m_code(code) {}

ZtState::ZtState(const ZtString& name) : m_code(ZT_STATE_NONE) { value(name); }

ZtState::ZtState(const ZtState& o) : ZtPack(o), m_code(o.m_code) {}

ZtState::~ZtState() = default;

ZtState& ZtState::operator=(const ZtState& o) {
  if (this != &o) {
    ZtPack::operator=(o);
    copy(o);
  }
  return *this;
}

void ZtState::copy(const ZtState& o) { fields().copy(*this, o); }

// An unknown name sets code 0 rather than keeping the old code.
ZtState& ZtState::operator=(const ZtString& name) {
  value(name);
  return *this;
}

void ZtState::copy(const ZtString& name) { value(name); }

ZtString ZtState::value() const {
  // Code 257 gives "down"; the first table entry with the code wins.
  for (const StateName& n : kStateNames)
    if (n.code == m_code) return n.name;
  // A code without a name, such as 4, is shown as "none", so value(value()) turns it into code 0.
  return "none";
}

void ZtState::value(const ZtString& name) {
  for (const StateName& n : kStateNames) {
    // Lookup is exact: "Active" or " active" gives code 0.
    if (name == ZtString(n.name)) {
      m_code = n.code;
      return;
    }
  }
  m_code = ZT_STATE_NONE;
}

std::ostream& operator<<(std::ostream& out, const ZtState& s) { return out << s.value(); }
