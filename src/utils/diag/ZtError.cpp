/*
 * Implements the numbered error record: it stores only the number and a ZtMacro of named values,
 * and value() and detailed() rebuild the message on each call by looking the number up with
 * zt_error_text and expanding the template through those values. Assignment goes through the field
 * table, so it copies the number and the values together.
 */
#include "utils/diag/ZtError.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "utils/diag/ZtErrorNumbers.h"

ZtError::ZtError() : m_number(-1) {}

ZtError::ZtError(int number) : m_number(number) {}

ZtError::ZtError(const ZtError& other) : ZtPack(other), m_number(other.m_number), m_macros(other.m_macros) {}

ZtError& ZtError::operator=(const ZtError& other) {
  copy(other);
  return *this;
}

void ZtError::copy(const ZtError& other) {
  fields().copy(*this, other);
}

ZtError::~ZtError() = default;

void ZtError::value(int number) { m_number = number; }

int ZtError::integervalue() const { return m_number; }

void ZtError::set(const ZtString& name, const ZtString& value) { m_macros.set(name, value); }

ZtString ZtError::value() const { return m_macros.parse(ZtString(zt_error_text(m_number))); }

ZtString ZtError::get(const ZtString& name) const {
  ZtString out;
  m_macros.get(name, out);
  return out;
}

ZtString ZtError::detailed() const {
  ZtString message = value();
  const ZtString reason = get(ZtString("ERROR"));
  const std::string text = zt_error_text(m_number);
  // Example: AccessDenied (2054, "access denied") with ERROR set to "no farm" gives "access
  // denied: no farm", while Openssl (2, "openssl error: $ERROR") already shows the reason and
  // returns the expanded message alone; an unset ERROR also returns it alone.
  if (reason.length() == 0 || text.find("$ERROR") != std::string::npos) return message;
  message += ": ";
  message += reason;
  return message;
}

// Tags and kinds are written to the wire: never renumber them.
const ZtFieldTable<ZtError>& ZtError::fields() {
  static const ZtFieldTable<ZtError> t{
      {1, "number", &ZtError::m_number},
      {2, "values", &ZtError::m_macros},
  };
  return t;
}

ZtError ZtPack::xmlError() {
  ZtError error;
  ZtString field, record;
  // When _xmlRefusal reports nothing, the result keeps number -1, meaning no error.
  if (_xmlRefusal(field, record)) {
    error.value(ZtErr::XmlText);
    error.set("FIELD", field);
    error.set("RECORD", record);
  }
  return error;
}

void FATALERROR(int number) {
  fprintf(stderr, "Error: %d\n", number);
  exit(1);
}

void FATALERROR(const char* text) {
  fprintf(stderr, "OldError: %s\n", text != nullptr ? text : "");
  exit(1);
}

void FATALERROR(ZtString text) { FATALERROR(text.value()); }
