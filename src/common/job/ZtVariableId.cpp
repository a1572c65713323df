/*
 * Identifies a variable by pid, name and class. It has a short text form "pid_name" and shares the
 * long form with ZtVariable; here the long form always includes the pid.
 */
#include "common/job/ZtVariableId.h"

#include <ostream>

#include "utils/diag/ZtDebug.h"

ZtVariableId::ZtVariableId() : m_pid(-1), m_cls(0) {}

ZtVariableId::ZtVariableId(int pid) : ZtVariableId() { m_pid = pid; }

ZtVariableId::ZtVariableId(int pid, const ZtString& name) : ZtVariableId() {
  m_pid = pid;
  m_name = name;
}

ZtVariableId::ZtVariableId(const ZtString& text) : ZtVariableId() { value(text); }

ZtVariableId::ZtVariableId(const ZtVariableId& other) : ZtVariableId() { copy(other); }

ZtVariableId& ZtVariableId::operator=(const ZtVariableId& other) {
  copy(other);
  return *this;
}

ZtVariableId::~ZtVariableId() = default;

void ZtVariableId::copy(const ZtVariableId& other) { fields().copy(*this, other); }

// Tags and kinds are written to the wire: never renumber them.
const ZtFieldTable<ZtVariableId>& ZtVariableId::fields() {
  static const ZtFieldTable<ZtVariableId> t{
      {1, "pid", &ZtVariableId::m_pid},
      {2, "name", &ZtVariableId::m_name},
      {3, "cls", &ZtVariableId::m_cls},
  };
  return t;
}

ZtString ZtVariableId::value() const {
  ZtString s;
  s += m_pid;
  // An empty name leaves the pid alone: pid 7 with name "x" gives "7_x", and with no name gives
  // "7".
  if (m_name.length() > 0) {
    s += '_';
    s += m_name;
  }
  return s;
}

void ZtVariableId::value(const ZtString& text) {
  int n = text.length();
  int i = 0;
  while (i < n && text.get(i) != '_') ++i;
  m_pid = text.substr(0, i).integervalue();
  if (i < n) {
    ZtString rest = text.substr(i + 1, n);
    // The rest is appended to the current name. From the text constructor the name starts empty,
    // so it becomes exactly the rest.
    m_name += rest;
  }
}

ZtString ZtVariableId::clsstring() const { return zt_variable_class_string(m_cls); }

void ZtVariableId::clsstring(const ZtString& text) { m_cls = zt_variable_class_int(text); }

// The false flag keeps the pid even for a global variable: pid 7, class 2, name "x" gives
// "7-global.x".
ZtString ZtVariableId::fullname() const { return zt_variable_fullname(m_pid, m_cls, m_name, false); }

void ZtVariableId::fullname(const ZtString& text) {
  zt_variable_parse_fullname(text, m_pid, m_cls, m_name);
}

std::ostream& operator<<(std::ostream& out, const ZtVariableId& id) { return out << id.value(); }

ZtDebug& operator<<(ZtDebug& out, const ZtVariableId& id) { return out << id.value(); }
