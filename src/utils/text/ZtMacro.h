#ifndef ZT_MACRO_H
#define ZT_MACRO_H

#include "utils/record/ZtFieldTable.h"
#include "utils/record/ZtPack.h"
#include "utils/base/ZtString.h"
#include "utils/record/ZtStringHash.h"

// A table of named values that expands references to them in a text:
// "$NAME" (letters, digits and "_") or "$(any text)".  Names are compared
// byte for byte.  A name that the table does not define is handed to the
// resolver, when one is installed; otherwise the reference vanishes.
// Record type 98, XML name "macro"; only the table travels, the resolver is
// neither serialised nor copied.
class ZtMacro : public ZtPack {
 public:
  // Writes the value of `name` to `out` and answers non-zero, or answers 0.
  typedef unsigned char (*Resolver)(const ZtString& name, ZtString& out);

  ZtMacro();
  // Copies the table; the new object has no resolver.
  ZtMacro(const ZtMacro& other);
  // Replace the table by copies of the other's entries; the resolver stays.
  ZtMacro& operator=(const ZtMacro& other);
  void copy(const ZtMacro& other);
  ~ZtMacro() override;

  // Defines `name`, or replaces its value; the table keeps its own copy.
  void set(const ZtString& name, const ZtString& value);
  // Installs the resolver (null removes it).
  void set(Resolver resolver);
  // Assigns the value of `name` to `out`; leaves `out` untouched when the
  // name is not defined.
  void get(const ZtString& name, ZtString& out) const;

  // The text with every reference expanded.  Values are inserted as they
  // are, never scanned again.  "$(" without a closing ")" takes the rest of
  // the text as the name.
  ZtString parse(const ZtString& text) const;

  ZT_RECORD(Macro)
  ZT_PACK_FIELDS(ZtMacro, ZtPack)

 private:
  ZtStringHash m_table;
  Resolver m_resolver;
};

#endif
