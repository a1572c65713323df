#include "common/job/ZtQuery.h"

// Tags and kinds are written to the wire, fields before filters: never
// renumber or reorder them.
const ZtFieldTable<ZtQuery>& ZtQuery::fieldTable() {
  static const ZtFieldTable<ZtQuery> t{
      {2, "field_list", &ZtQuery::m_fields},
      {1, "filter_list", &ZtQuery::m_filters},
  };
  return t;
}

ZtQuery::ZtQuery() = default;

ZtQuery::ZtQuery(const ZtQuery& o) : ZtPack(o) { copy(o); }

ZtQuery::~ZtQuery() = default;

ZtQuery& ZtQuery::operator=(const ZtQuery& o) {
  if (this != &o) {
    ZtPack::operator=(o);
    copy(o);
  }
  return *this;
}

void ZtQuery::copy(const ZtQuery& o) { fieldTable().copy(*this, o); }

int ZtQuery::type() const { return 24; }

const char* ZtQuery::typeXML() const { return "query"; }
