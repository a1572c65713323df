#ifndef ZT_FIELD_H
#define ZT_FIELD_H

#include "utils/base/ZtString.h"
#include "utils/record/ZtFieldTable.h"
#include "utils/record/ZtPack.h"
#include "utils/record/ZtList.h"

// One value of a query or filter, optionally preceded by a comparison sign
// (record type 22, XML "field").  The supervisor gives the signs their
// meaning; the library only carries them.
//
// Record form: value (tag 1, string; XML "name", not "value"), sign (tag
// 2, char, 0 for none; XML "sign").
class ZtField : public ZtPack {
 public:
  // Empty value, sign 0.
  ZtField();
  // Sign 0, then value(text).
  explicit ZtField(const ZtString& text);
  ZtField(const ZtField& o);
  ~ZtField() override;
  ZtField& operator=(const ZtField& o);
  void copy(const ZtField& o);

  // Sets the value from text: a first character "~", "=", ">", "<", "%"
  // or "*" becomes the sign and the rest the value; any other text is the
  // value and the sign stays as it was.
  void value(const ZtString& text);
  // The value, without its sign.
  const ZtString& value() const { return m_value; }
  char sign() const { return m_sign; }
  // Stores any character unchanged.
  void sign(char c) { m_sign = c; }

  ZT_RECORD(Field)
  ZT_PACK_FIELDS(ZtField, ZtPack)

 private:
  ZtString m_value;
  char m_sign;
};

// Query and filter fields in order (record type 23, XML "field_list"): the
// count under tag 1, one nested record per element under tag 10 in list
// order; XML: one "item" element each. Clearing or destroying the list
// deletes its elements.
ZT_RECORD_LIST(FieldList, ZtField)

#endif
