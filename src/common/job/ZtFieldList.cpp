/*
 * Copying and assignment pass straight to ZtList<ZtField>, which copies the elements; this file
 * only adds the record's type number and XML name.
 */
#include "common/job/ZtFieldList.h"

ZtFieldList::ZtFieldList() = default;

// The base copy constructor builds the element copies; no member of this class needs copying.
ZtFieldList::ZtFieldList(const ZtFieldList& o) : ZtList<ZtField>(o) {}

ZtFieldList& ZtFieldList::operator=(const ZtFieldList& o) {
  ZtList<ZtField>::operator=(o);
  return *this;
}

ZtFieldList::~ZtFieldList() = default;

int ZtFieldList::type() const { return 23; }

const char* ZtFieldList::typeXML() const { return "field_list"; }
