#ifndef ZT_VARIABLE_ID_H
#define ZT_VARIABLE_ID_H

#include <iosfwd>

#include "common/job/ZtVariable.h"
#include "utils/base/ZtString.h"
#include "utils/record/ZtFieldTable.h"
#include "utils/record/ZtPack.h"
#include "utils/record/ZtList.h"

class ZtDebug;

// Names a variable without its value (record type 130, XML
// "variable_id"), for looking it up or deleting it.
//
// Record form, in this order: pid (tag 1, int; XML "pid"), name (2,
// string; "name"), class (3, int; "cls").
class ZtVariableId : public ZtPack {
 public:
  // pid -1, class 0, empty name.
  ZtVariableId();
  explicit ZtVariableId(int pid);
  ZtVariableId(int pid, const ZtString& name);
  // Class 0, empty name, then value(text).
  explicit ZtVariableId(const ZtString& text);
  ZtVariableId(const ZtVariableId& other);
  ZtVariableId& operator=(const ZtVariableId& other);
  ~ZtVariableId() override;
  void copy(const ZtVariableId& other);

  ZT_RECORD(VariableId)

  int pid() const { return m_pid; }
  void pid(int v) { m_pid = v; }
  const ZtString& name() const { return m_name; }
  void name(const ZtString& v) { m_name = v; }
  int cls() const { return m_cls; }
  void cls(int v) { m_cls = v; }

  // Short form: the pid, then "_" and the name when there is one
  // ("1234_frame", "-1").
  ZtString value() const;
  // Reads the short form: pid from the bytes before the first "_" (their
  // leading integer, 0 when none); the bytes after it are appended to the
  // name (which is not emptied first).  The class stays.
  void value(const ZtString& text);

  ZtString clsstring() const;
  void clsstring(const ZtString& text);

  // Long form: always "<pid>-<class>.<name>", global ids included.
  ZtString fullname() const;
  // The reader of ZtVariable::fullname.
  void fullname(const ZtString& text);

  ZT_PACK_FIELDS(ZtVariableId, ZtPack)

 private:
  int m_pid;
  ZtString m_name;
  int m_cls;
};

// Both write value().
std::ostream& operator<<(std::ostream& out, const ZtVariableId& id);
ZtDebug& operator<<(ZtDebug& out, const ZtVariableId& id);

// An ordered list of owned variable ids (type 131, XML "variable_id_list").
ZT_RECORD_LIST(VariableIdList, ZtVariableId)

#endif
