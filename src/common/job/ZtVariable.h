#ifndef ZT_VARIABLE_H
#define ZT_VARIABLE_H

#include <iosfwd>

#include "common/values/ZtTime.h"
#include "utils/base/ZtString.h"
#include "utils/record/ZtFieldTable.h"
#include "utils/record/ZtPack.h"
#include "utils/record/ZtList.h"
#include "utils/record/ZtHash.h"

// Variable classes.  Written to the wire: never renumber.
enum ZtVariableClass {
  ZT_VARIABLE_UNKNOWN = 0,
  ZT_VARIABLE_JOB = 1,
  ZT_VARIABLE_GLOBAL = 2,
  ZT_VARIABLE_HOST = 256,
  ZT_VARIABLE_SCOPED = 257,
};

// The name of a class code: "job", "global", "host", "scoped", otherwise
// "unknown".
ZtString zt_variable_class_string(int cls);
// The code of a class name, compared exactly; 0 for any other text.
int zt_variable_class_int(const ZtString& name);
// Reads a long text form "[pid-]class.name" (see ZtVariable::fullname):
// sets pid only when the text begins with an integer field.
void zt_variable_parse_fullname(const ZtString& text, int& pid, int& cls, ZtString& name);
// Writes the long text form "pid-class.name"; without "pid-" for a global
// variable when globalWithoutPid is set (ZtVariable::fullname; a
// ZtVariableId always writes its pid).
ZtString zt_variable_fullname(int pid, int cls, const ZtString& name, bool globalWithoutPid);

// A named text value shared by jobs, hosts and the farm (record type 120,
// XML "variable"): the id of the owning job (pid), a class, a name, a value
// and the time of its last change.
//
// Record form, in this order: pid (tag 1, int; XML "pid"), name (2,
// string; "name"), value (3, string; "value"), class (4, int; "cls"), last
// update (5, time; "last_update").
class ZtVariable : public ZtPack {
 public:
  // pid -1, class 0, empty name and value, time 0.
  ZtVariable();
  explicit ZtVariable(int pid);
  explicit ZtVariable(const ZtString& value);
  ZtVariable(const ZtVariable& other);
  ZtVariable& operator=(const ZtVariable& other);
  ~ZtVariable() override;
  void copy(const ZtVariable& other);

  ZT_RECORD(Variable)

  int pid() const { return m_pid; }
  void pid(int v) { m_pid = v; }
  const ZtString& name() const { return m_name; }
  void name(const ZtString& v) { m_name = v; }
  // The length bytes at data (nothing for a null pointer; 0 or less
  // empties).
  void name(const char* data, int length) { m_name.copy(data, length); }
  const ZtString& value() const { return m_value; }
  void value(const ZtString& v) { m_value = v; }
  void value(const char* data, int length) { m_value.copy(data, length); }
  int cls() const { return m_cls; }
  void cls(int v) { m_cls = v; }
  const ZtTime& lastupdate() const { return m_lastupdate; }
  void lastupdate(const ZtTime& t) { m_lastupdate = t; }

  ZtString clsstring() const;
  void clsstring(const ZtString& text);

  // "<pid>-<class>.<name>", or "global.<name>" for a global variable.
  ZtString fullname() const;
  // Reads "<pid>-<class>.<name>" or "<class>.<name>": a leading integer
  // field sets pid (otherwise pid stays), the next field the class (0 when
  // unknown), the rest, dots and dashes included, the name.  A negative pid
  // does not read back: "-1-job.x" is class 0 named "1-job.x".
  void fullname(const ZtString& text);

  ZT_PACK_FIELDS(ZtVariable, ZtPack)

 private:
  int m_pid;
  ZtString m_name;
  ZtString m_value;
  int m_cls;
  ZtTime m_lastupdate;
};

// Writes the value only.
std::ostream& operator<<(std::ostream& out, const ZtVariable& v);

// A hash of owned variables (type 122, XML "variable_hash"), each under
// the key its filler chose; decoding keeps the keys that arrive.
ZT_RECORD_HASH(VariableHash, ZtVariable)

// An ordered list of owned variables (type 121, XML "variable_list").
ZT_RECORD_LIST(VariableList, ZtVariable)

#endif
