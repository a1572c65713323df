#ifndef ZT_FILTER_H
#define ZT_FILTER_H

#include "common/job/ZtField.h"
#include "utils/base/ZtString.h"
#include "utils/record/ZtFieldTable.h"
#include "utils/record/ZtPack.h"
#include "utils/record/ZtList.h"

// A named condition of a query or command: a name, a negation flag, a list
// of fields and a sign of its own (record type 20, XML "filter").  The
// supervisor gives name, negation and signs their meaning.
//
// Record form: name (tag 1, string; XML "name"), neg (tag 3, unsigned
// char; "neg", written 1 or 0), fields (tag 4, field list; "fields"),
// sign (tag 5, char; "sign").  Tag 2 is not used.
class ZtFilter : public ZtPack {
 public:
  // Empty name, no fields, neg 0, sign "=".
  ZtFilter();
  explicit ZtFilter(const ZtString& name);
  // One field made with ZtField(value): a leading sign of the value goes to
  // that field, not to the filter.
  ZtFilter(const ZtString& name, const ZtString& value);
  ZtFilter(const ZtString& name, char sign, const ZtString& value);
  // Copies name, neg, sign and deep copies of the fields.
  ZtFilter(const ZtFilter& o);
  ~ZtFilter() override;
  ZtFilter& operator=(const ZtFilter& o);
  void copy(const ZtFilter& o);

  const ZtString& name() const { return m_name; }
  void name(const ZtString& name) { m_name = name; }
  unsigned char neg() const { return m_neg; }
  void neg(unsigned char neg) { m_neg = neg; }
  char sign() const { return m_sign; }
  void sign(char c) { m_sign = c; }
  // The filter's own fields, for reading and filling; the list owns what
  // is pushed into it.
  ZtFieldList& fields() { return m_fields; }
  const ZtFieldList& fields() const { return m_fields; }

  ZT_RECORD(Filter)

  // The field table.  fields() names the filter's field list here, so the
  // codec that ZT_PACK_FIELDS would declare is spelled out over this name.
  static const ZtFieldTable<ZtFilter>& fieldTable();
  void encode() override { fieldTable().encode(*this); }
  void decode() override { fieldTable().decode(*this); }
  void encodeXML() override { fieldTable().encodeXML(*this); }
  void decodeXML() override { fieldTable().decodeXML(*this); }

 private:
  ZtString m_name;
  unsigned char m_neg;
  ZtFieldList m_fields;
  char m_sign;
};

// Filters in order (record type 21, XML "filter_list"): the count under tag
// 1, one nested record per element under tag 10 in list order; XML: one
// "item" element each. Clearing or destroying the list deletes its elements.
ZT_RECORD_LIST(FilterList, ZtFilter)

#endif
