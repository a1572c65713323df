/*
 * Converts variable classes between codes and names, and converts a variable's fields to and from
 * the long text form. ZtVariable and ZtVariableId both use the free functions here. Copies go
 * through the five-field table.
 */
#include "common/job/ZtVariable.h"

#include <ostream>

ZtString zt_variable_class_string(int cls) {
  switch (cls) {
    case ZT_VARIABLE_JOB:
      return ZtString("job");
    case ZT_VARIABLE_GLOBAL:
      return ZtString("global");
    case ZT_VARIABLE_HOST:
      return ZtString("host");
    case ZT_VARIABLE_SCOPED:
      return ZtString("scoped");
    default:
      // Any other code, such as 3, writes "unknown", which zt_variable_class_int reads back as 0
      // rather than as the original code.
      return ZtString("unknown");
  }
}

int zt_variable_class_int(const ZtString& name) {
  if (name == ZtString("host")) return ZT_VARIABLE_HOST;
  if (name == ZtString("scoped")) return ZT_VARIABLE_SCOPED;
  if (name == ZtString("global")) return ZT_VARIABLE_GLOBAL;
  if (name == ZtString("job")) return ZT_VARIABLE_JOB;
  return ZT_VARIABLE_UNKNOWN;
}

void zt_variable_parse_fullname(const ZtString& text, int& pid, int& cls, ZtString& name) {
  int n = text.length();
  int i = 0;
  while (i < n && text.get(i) != '-' && text.get(i) != '.') ++i;
  ZtString first = text.substr(0, i);
  ++i;  // over the byte that ended the field
  ZtString clsname;
  if (first.isinteger()) {
    pid = first.integervalue();
    int begin = i;
    while (i < n && text.get(i) != '.') ++i;
    clsname = text.substr(begin, i);
    ++i;
  } else {
    clsname = first;
  }
  cls = zt_variable_class_int(clsname);
  // Everything after the class field is the name, so "12-job.a.b" is named "a.b".
  name = text.substr(i, n);
}

ZtVariable::ZtVariable() : m_pid(-1), m_cls(0) {}

ZtVariable::ZtVariable(int pid) : ZtVariable() { m_pid = pid; }

ZtVariable::ZtVariable(const ZtString& value) : ZtVariable() { m_value = value; }

// Delegating to the default constructor sets pid -1 and class 0 before the copy overwrites every
// field.
ZtVariable::ZtVariable(const ZtVariable& other) : ZtVariable() { copy(other); }

ZtVariable& ZtVariable::operator=(const ZtVariable& other) {
  copy(other);
  return *this;
}

ZtVariable::~ZtVariable() = default;

void ZtVariable::copy(const ZtVariable& other) { fields().copy(*this, other); }

// Tags and kinds are written to the wire: never renumber them.
const ZtFieldTable<ZtVariable>& ZtVariable::fields() {
  static const ZtFieldTable<ZtVariable> t{
      {1, "pid", &ZtVariable::m_pid},
      {2, "name", &ZtVariable::m_name},
      {3, "value", &ZtVariable::m_value},
      {4, "cls", &ZtVariable::m_cls},
      {5, "last_update", &ZtVariable::m_lastupdate},
  };
  return t;
}

ZtString ZtVariable::clsstring() const { return zt_variable_class_string(m_cls); }

void ZtVariable::clsstring(const ZtString& text) { m_cls = zt_variable_class_int(text); }

ZtString zt_variable_fullname(int pid, int cls, const ZtString& name, bool globalWithoutPid) {
  ZtString s;
  // With pid 12, class 2 and name "x", this writes "global.x" when the flag is set and
  // "12-global.x" when it is not.
  if (!globalWithoutPid || cls != ZT_VARIABLE_GLOBAL) {
    s += pid;
    s += '-';
  }
  s += zt_variable_class_string(cls);
  s += '.';
  s += name;
  return s;
}

ZtString ZtVariable::fullname() const { return zt_variable_fullname(m_pid, m_cls, m_name, true); }

void ZtVariable::fullname(const ZtString& text) {
  zt_variable_parse_fullname(text, m_pid, m_cls, m_name);
}

std::ostream& operator<<(std::ostream& out, const ZtVariable& v) { return out << v.value(); }
