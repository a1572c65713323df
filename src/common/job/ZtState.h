#ifndef ZT_STATE_H
#define ZT_STATE_H

#include <iosfwd>

#include "utils/base/ZtString.h"
#include "utils/record/ZtFieldTable.h"
#include "utils/record/ZtPack.h"

// State codes of hosts and supervisors.  Written to the wire: never
// renumber.  They have no bit meaning and are unrelated to the status
// codes of the same names.
enum ZtStateCode : int {
  ZT_STATE_NONE = 0,
  ZT_STATE_ACTIVE = 1,
  ZT_STATE_PANIC = 2,
  ZT_STATE_REGISTERING = 3,
  ZT_STATE_DOWN = 257,
};

// The state of a host or a supervisor: one code (record type 8, XML
// "state"), named "none", "active", "panic", "registering" or "down"; any
// other code is named "none".
//
// Record form: the code under tag 1 (int), XML element "value".  A missing
// item or element leaves the code as it was.
class ZtState : public ZtPack {
 public:
  // Code 0 ("none").
  ZtState();
  explicit ZtState(int code);
  explicit ZtState(const ZtString& name);
  ZtState(const ZtState& o);
  ~ZtState() override;

  ZtState& operator=(const ZtState& o);
  void copy(const ZtState& o);
  // Both as value(name).
  ZtState& operator=(const ZtString& name);
  void copy(const ZtString& name);
  // A bare number would be read as a name: set codes with value(int).
  ZtState& operator=(int) = delete;
  void copy(int) = delete;

  // The name of the code; "none" for a code without one.
  ZtString value() const;
  void value(int code) { m_code = code; }
  // The code whose name equals the text exactly; 0 for any other text.
  void value(const ZtString& name);
  int integervalue() const { return m_code; }

  bool active() const { return m_code == ZT_STATE_ACTIVE; }
  bool registering() const { return m_code == ZT_STATE_REGISTERING; }
  bool down() const { return m_code == ZT_STATE_DOWN; }

  int type() const override;             // 8
  const char* typeXML() const override;  // "state"
  ZT_PACK_FIELDS(ZtState, ZtPack)

 private:
  int m_code;
};

// Writes value(), the name.
std::ostream& operator<<(std::ostream& out, const ZtState& s);

#endif
