/*
 * Gives the callback identifier list its record type 198 and XML name. Copying and assignment
 * defer entirely to the generic list base, which carries the elements.
 */
#include "common/job/ZtCallbackIdList.h"

ZtCallbackIdList::ZtCallbackIdList() = default;

ZtCallbackIdList::ZtCallbackIdList(const ZtCallbackIdList& o) : ZtList<ZtCallbackId>(o) {}

ZtCallbackIdList& ZtCallbackIdList::operator=(const ZtCallbackIdList& o) {
  ZtList<ZtCallbackId>::operator=(o);
  return *this;
}

ZtCallbackIdList::~ZtCallbackIdList() = default;

int ZtCallbackIdList::type() const { return 198; }

const char* ZtCallbackIdList::typeXML() const { return "callback_id_list"; }
