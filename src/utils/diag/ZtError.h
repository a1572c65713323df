#ifndef ZT_ERROR_H
#define ZT_ERROR_H

#include "utils/text/ZtMacro.h"
#include "utils/record/ZtFieldTable.h"
#include "utils/record/ZtPack.h"
#include "utils/base/ZtString.h"

// A numbered error with the named values that its message needs.  The
// message is not stored: value() looks the number up in the library's fixed
// table of templates and expands the template's references ("$ERROR",
// "$VERSION", "$SIZE") from the values set here.  Number -1 means no error;
// a number the table does not list reads "general error".
// Record type 175, XML name "err".
class ZtError : public ZtPack {
 public:
  ZtError();                   // number -1, no values
  explicit ZtError(int number);
  ZtError(const ZtError& other);
  // Copy the number and the values.
  ZtError& operator=(const ZtError& other);
  void copy(const ZtError& other);
  ~ZtError() override;

  // Sets the number; the values already defined stay.
  void value(int number);
  int integervalue() const;
  // Defines a value for the template; the name has no dollar sign.
  void set(const ZtString& name, const ZtString& value);

  // The message of the current number, built on every call.
  ZtString value() const;
  // The value defined under name (empty when none is).
  ZtString get(const ZtString& name) const;
  // The message, followed by ": " and the value "ERROR" when one is set
  // and the number's template does not show it ("access denied: this
  // farm does not serve ...").
  ZtString detailed() const;

  ZT_RECORD(Error)
  ZT_PACK_FIELDS(ZtError, ZtPack)

 private:
  int m_number;
  ZtMacro m_macros;
};

// Write "Error: <number>" or "OldError: <text>" and a line feed to standard
// error, then end the process with exit(1).  They never return.
[[noreturn]] void FATALERROR(int number);
[[noreturn]] void FATALERROR(const char* text);
[[noreturn]] void FATALERROR(ZtString text);

#endif
