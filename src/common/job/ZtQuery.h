#ifndef ZT_QUERY_H
#define ZT_QUERY_H

#include "common/job/ZtField.h"
#include "common/job/ZtFilter.h"
#include "utils/record/ZtFieldTable.h"
#include "utils/record/ZtPack.h"

// A selection sent to the supervisor: a list of filters and a list of
// fields (record type 24, XML "query").
//
// Record form, in this order: fields (tag 2, field list; XML
// "field_list"), then filters (tag 1, filter list; "filter_list").
class ZtQuery : public ZtPack {
 public:
  // Two empty lists.
  ZtQuery();
  // Deep copies of the fields, then of the filters.
  ZtQuery(const ZtQuery& o);
  ~ZtQuery() override;
  ZtQuery& operator=(const ZtQuery& o);
  void copy(const ZtQuery& o);

  // The query's own lists, for reading and filling.
  ZtFilterList& filters() { return m_filters; }
  const ZtFilterList& filters() const { return m_filters; }
  ZtFieldList& fields() { return m_fields; }
  const ZtFieldList& fields() const { return m_fields; }

  ZT_RECORD(Query)

  // The field table.  fields() names the query's field list here, so the
  // codec that ZT_PACK_FIELDS would declare is spelled out over this name.
  static const ZtFieldTable<ZtQuery>& fieldTable();
  void encode() override { fieldTable().encode(*this); }
  void decode() override { fieldTable().decode(*this); }
  void encodeXML() override { fieldTable().encodeXML(*this); }
  void decodeXML() override { fieldTable().decodeXML(*this); }

 private:
  ZtFieldList m_fields;
  ZtFilterList m_filters;
};

#endif
