/*
 * Maps status codes to and from their fixed names through the kNames table, and builds the group
 * tests assigned and equals on top of the code held. Construction, assignment and copy from a name
 * all go through value(name), so an unknown name always yields code 0. Copies between statuses go
 * through the field table, which carries the single code.
 */
#include "common/job/ZtStatus.h"

#include <ostream>

#include "utils/diag/ZtDebug.h"

namespace {

struct Name {
  int code;
  const char* name;
};

// The whole vocabulary.  The names are stored and shown by other programs
// of the farm: never change them.
const Name kNames[] = {
    {ZT_STATUS_NONE, "none"},         {ZT_STATUS_SAVED, "saved"},
    {ZT_STATUS_COMPLETE, "complete"}, {ZT_STATUS_WARNING, "warning"},
    {ZT_STATUS_FAILED, "failed"},     {ZT_STATUS_KILLED, "killed"},
    {ZT_STATUS_DYING, "dying"},       {ZT_STATUS_EXITING, "exiting"},
    {ZT_STATUS_REGISTERING, "registering"}, {ZT_STATUS_BLOCKED, "blocked"},
    {ZT_STATUS_PAUSED, "paused"},     {ZT_STATUS_SUSPENDED, "suspended"},
    {ZT_STATUS_PENDING, "pending"},   {ZT_STATUS_WAITING, "waiting"},
    {ZT_STATUS_BADLOGIN, "badlogin"}, {ZT_STATUS_RUNNING, "running"},
};

}  // namespace

// Tags and kinds are written to the wire: never renumber them.
const ZtFieldTable<ZtStatus>& ZtStatus::fields() {
  static const ZtFieldTable<ZtStatus> t{
      {1, "value", &ZtStatus::m_code},
  };
  return t;
}

ZtStatus::ZtStatus(int code) : m_code(code) {}

ZtStatus::ZtStatus(const ZtString& name) : m_code(ZT_STATUS_NONE) { value(name); }

ZtStatus::ZtStatus(const ZtStatus& o) : ZtPack(o), m_code(o.m_code) {}


ZtStatus& ZtStatus::operator=(const ZtStatus& o) {
  if (this != &o) {
    ZtPack::operator=(o);
    copy(o);
  }
  return *this;
}

void ZtStatus::copy(const ZtStatus& o) { fields().copy(*this, o); }

ZtStatus& ZtStatus::operator=(const ZtString& name) {
  value(name);
  return *this;
}

void ZtStatus::copy(const ZtString& name) { value(name); }

// A linear scan of the rows: code 336 finds "running", while a code with no row, such as 7, falls
// back to "none".
ZtString ZtStatus::value() const {
  for (const Name& n : kNames)
    if (n.code == m_code) return n.name;
  return "none";
}

void ZtStatus::value(const ZtString& name) {
  for (const Name& n : kNames) {
    if (name == ZtString(n.name)) {
      m_code = n.code;
      return;
    }
  }
  // Any text without an exact row, the empty text included, resets the code to 0 rather than
  // keeping the old code.
  m_code = ZT_STATUS_NONE;
}

bool ZtStatus::assigned() const {
  switch (m_code) {
    case ZT_STATUS_RUNNING:
    case ZT_STATUS_WAITING:
    case ZT_STATUS_SUSPENDED:
    case ZT_STATUS_DYING:
    case ZT_STATUS_EXITING:
      return true;
    default:
      return false;
  }
}

// The status's own name is tried first. For pending (320), "pending" is true, "active" is true
// because 320 has bit 0x100 set, and "assigned" is false.
bool ZtStatus::equals(const ZtString& word) const {
  if (word == value()) return true;
  if (word == ZtString("done")) return done();
  if (word == ZtString("active")) return active();
  if (word == ZtString("assigned")) return assigned();
  return false;
}

std::ostream& operator<<(std::ostream& out, const ZtStatus& s) { return out << s.value(); }

ZtDebug& operator<<(ZtDebug& out, const ZtStatus& s) { return out << s.value(); }
