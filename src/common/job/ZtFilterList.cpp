/*
 * Copying and assignment pass straight to ZtList<ZtFilter>, which copies the elements; this file
 * only adds the record's type number and XML name.
 */
#include "common/job/ZtFilterList.h"

ZtFilterList::ZtFilterList() = default;

// The base copy constructor builds the element copies; no member of this class needs copying.
ZtFilterList::ZtFilterList(const ZtFilterList& o) : ZtList<ZtFilter>(o) {}

ZtFilterList& ZtFilterList::operator=(const ZtFilterList& o) {
  ZtList<ZtFilter>::operator=(o);
  return *this;
}

ZtFilterList::~ZtFilterList() = default;

int ZtFilterList::type() const { return 21; }

const char* ZtFilterList::typeXML() const { return "filter_list"; }
