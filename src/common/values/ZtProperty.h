#ifndef ZT_PROPERTY_H
#define ZT_PROPERTY_H

#include <iosfwd>

#include "utils/record/ZtFieldTable.h"
#include "utils/record/ZtPack.h"
#include "utils/base/ZtString.h"
#include "utils/record/ZtStringHash.h"

class ZtValue;

// A named setting of one host or of the whole farm (type 90, XML
// "property"), written as class word, ".", name, "=", value:
// host.memory=2048, global.site='north wing'.
//
// Class codes: 2 host, 3 global, anything else unknown (written "unknown";
// every word but "host" and "global" reads back as 0).  The name may hold
// further periods.  The value is plain text or mirrors a value kind
// (ZtValue and its kinds), the typed value, which the property owns and
// deletes.
//
// Binary form, in this order: tag 2 value (string), tag 1 name (string),
// tag 3 class (int).  XML form: elements "value", "name", "cls".  The typed
// value travels in neither form: a decoded property holds plain text.
class ZtProperty : public ZtPack {
 public:
  // Class 0, empty name and value, no typed value.
  ZtProperty();
  // An empty property, then fullname(text).
  explicit ZtProperty(const ZtString& text);
  ZtProperty(int cls, const ZtString& name, const ZtString& value);
  // Takes o's class, name and value; no typed value.
  ZtProperty(const ZtProperty& o);
  // Takes o's class, name and value; the own typed value stays as it is.
  ZtProperty& operator=(const ZtProperty& o);
  void copy(const ZtProperty& o);
  // Set the value text only.
  ZtProperty& operator=(const ZtString& text);
  void copy(const ZtString& text);
  // Deletes the typed value.
  ~ZtProperty() override;

  int cls() const { return m_cls; }
  void cls(int c) { m_cls = c; }
  const ZtString& name() const { return m_name; }
  void name(const ZtString& n) { m_name = n; }
  const ZtString& value() const { return m_value; }
  void value(const ZtString& v) { m_value = v; }

  // Takes ownership of v as the typed value (deleting a different one held
  // before), then refreshes it with no readings so that the value text
  // mirrors the kind.  A null v drops the typed value.
  void value(ZtValue* v);
  // The typed value, still owned by the property, or null.
  ZtValue* objectvalue() const { return m_object; }
  // Refreshes the typed value with the readings and copies its text into
  // the value.  True when the value text changed; false when it did not
  // or there is no typed value.
  bool refresh(ZtStringHash& readings);

  // "host", "global" or "unknown".
  ZtString clsstring() const;
  // Sets the class from its word: exactly "host" 2, "global" 3, else 0.
  void clsstring(const ZtString& word);
  // Class word, ".", name.
  ZtString resname() const;
  // Sets class and name from text split at its first period; the name is
  // empty when there is none.
  void resname(const ZtString& text);

  // Class word, ".", name, "=", the value text (in single quotes when it
  // holds white space).  The typed value plays no part.
  ZtString simplename() const;
  // As simplename(), but a typed value is written as its class word and
  // argument text: after " {" and before "}" when the argument spans
  // lines, in " '...'" when it holds a blank or tab, else after a blank.
  ZtString fullname() const;
  // Reads a property text into this property.  Without "=" nothing
  // changes.  Otherwise white space is dropped from the key before "=",
  // which sets class and name as resname(key) does; a value text that
  // names a value kind becomes the typed value (replacing, and deleting, a
  // typed value held before); otherwise, for a host or global property,
  // the first value token (quotes and braces removed) becomes the value.
  // An unknown class, or no token, leaves the value as it was.
  void fullname(const ZtString& text);

  ZT_RECORD(Property)
  ZT_PACK_FIELDS(ZtProperty, ZtPack)

 private:
  int m_cls;
  ZtString m_name;
  ZtString m_value;
  ZtValue* m_object;  // owned, may be null
};

// Writes fullname().
std::ostream& operator<<(std::ostream& out, const ZtProperty& p);

#endif
