#ifndef ZT_STATUS_H
#define ZT_STATUS_H

#include <iosfwd>

#include "utils/base/ZtString.h"
#include "utils/record/ZtFieldTable.h"
#include "utils/record/ZtPack.h"

class ZtDebug;

// Status codes of jobs, job instances and work items.  Bit 0x100 marks an
// active status; a status without it is done.  Codes are written to the
// wire and stored by the supervisor: never renumber them.
enum ZtStatusCode : int {
  ZT_STATUS_NONE = 0,
  ZT_STATUS_SAVED = 5,
  ZT_STATUS_COMPLETE = 16,
  ZT_STATUS_WARNING = 21,
  ZT_STATUS_FAILED = 32,
  ZT_STATUS_KILLED = 48,
  ZT_STATUS_DYING = 261,
  ZT_STATUS_EXITING = 262,
  ZT_STATUS_REGISTERING = 265,
  ZT_STATUS_BLOCKED = 272,
  ZT_STATUS_PAUSED = 293,
  ZT_STATUS_SUSPENDED = 304,
  ZT_STATUS_PENDING = 320,
  ZT_STATUS_WAITING = 323,
  ZT_STATUS_BADLOGIN = 325,
  ZT_STATUS_RUNNING = 336,
  ZT_STATUS_ACTIVE_BIT = 0x100,
};

// The status of a job, a job instance or a work item: one code (record type
// 2, XML "status").  Any integer may be held; the named codes are those of
// ZtStatusCode, named "none", "saved", "complete", "warning", "failed",
// "killed", "dying", "exiting", "registering", "blocked", "paused",
// "suspended", "pending", "waiting", "badlogin" and "running".  A code
// without a name is named "none" too.
//
// Record form: the code under tag 1 (int), XML element "value".  A missing
// item or element leaves the code as it was.
class ZtStatus : public ZtPack {
 public:
  // Code 0 ("none").
  ZtStatus() : m_code(ZT_STATUS_NONE) {}
  explicit ZtStatus(int code);
  // The code of the name (see value(name)).
  explicit ZtStatus(const ZtString& name);
  ZtStatus(const ZtStatus& o);
  ~ZtStatus() override = default;

  ZtStatus& operator=(const ZtStatus& o);
  void copy(const ZtStatus& o);
  // Both as value(name).
  ZtStatus& operator=(const ZtString& name);
  void copy(const ZtString& name);
  // A bare number would be taken as a name through ZtString(int) and read
  // as code 0: set codes with value(int).
  ZtStatus& operator=(int) = delete;
  void copy(int) = delete;

  // The name of the code; "none" for a code without one.
  ZtString value() const;
  void value(int code) { m_code = code; }
  // The code whose name equals the text exactly (case and blanks count);
  // 0 for any other text.
  void value(const ZtString& name);
  int integervalue() const { return m_code; }

  bool none() const { return m_code == ZT_STATUS_NONE; }
  bool saved() const { return m_code == ZT_STATUS_SAVED; }
  bool complete() const { return m_code == ZT_STATUS_COMPLETE; }
  bool warning() const { return m_code == ZT_STATUS_WARNING; }
  bool failed() const { return m_code == ZT_STATUS_FAILED; }
  bool killed() const { return m_code == ZT_STATUS_KILLED; }
  bool dying() const { return m_code == ZT_STATUS_DYING; }
  bool exiting() const { return m_code == ZT_STATUS_EXITING; }
  bool registering() const { return m_code == ZT_STATUS_REGISTERING; }
  bool blocked() const { return m_code == ZT_STATUS_BLOCKED; }
  bool paused() const { return m_code == ZT_STATUS_PAUSED; }
  bool suspended() const { return m_code == ZT_STATUS_SUSPENDED; }
  bool pending() const { return m_code == ZT_STATUS_PENDING; }
  bool waiting() const { return m_code == ZT_STATUS_WAITING; }
  bool badlogin() const { return m_code == ZT_STATUS_BADLOGIN; }
  bool running() const { return m_code == ZT_STATUS_RUNNING; }

  // Bit 0x100 of the code.
  bool active() const { return (m_code & ZT_STATUS_ACTIVE_BIT) != 0; }
  bool done() const { return !active(); }
  // Running, waiting, suspended, dying or exiting.
  bool assigned() const;

  // True when the word is the status's own name; for "done", "active" and
  // "assigned", the answer of that test; false otherwise.  Words compare
  // exactly.
  bool equals(const ZtString& word) const;

  ZT_RECORD(Status)
  ZT_PACK_FIELDS(ZtStatus, ZtPack)

 private:
  int m_code;
};

// Write value(), the name.
std::ostream& operator<<(std::ostream& out, const ZtStatus& s);
ZtDebug& operator<<(ZtDebug& out, const ZtStatus& s);

#endif
