#ifndef ZT_OPTION_H
#define ZT_OPTION_H

#include "utils/record/ZtFieldTable.h"
#include "utils/record/ZtPack.h"
#include "utils/base/ZtString.h"

// One option: a numeric tag, a name, a text value and a presence flag
// (type 53, XML "option").
//
// No field travels: encode, decode, encodeXML and decodeXML write and read
// nothing, so an option is sent as an empty record and a decoded option
// keeps its defaults.  Copying takes every field, the value included.
class ZtOption : public ZtPack {
 public:
  // Tag 0, empty name and value, not existing.
  ZtOption();
  // The given tag and name, empty value, not existing.
  ZtOption(int tag, const ZtString& name);
  ZtOption(const ZtOption& o);
  ZtOption& operator=(const ZtOption& o);
  ~ZtOption() override;

  ZT_RECORD(Option)

  // Takes tag, name, value and presence flag of o.
  void copy(const ZtOption& o);

  // The tag is set only by construction or copying.
  int tag() const { return m_tag; }
  const ZtString& name() const { return m_name; }
  void name(const ZtString& n) { m_name = n; }
  const ZtString& value() const { return m_value; }
  void value(const ZtString& v) { m_value = v; }
  unsigned char exists() const { return m_exists; }
  // Stores the byte as given.
  void exists(unsigned char e) { m_exists = e; }

  // The length of text when text is a leading part of the name, compared
  // byte for byte with case; 0 when it is not, and for an empty text.
  int match(const ZtString& text) const;

  ZT_PACK_FIELDS(ZtOption, ZtPack)

 private:
  int m_tag = 0;
  ZtString m_name;
  ZtString m_value;
  unsigned char m_exists = 0;
};

#endif
