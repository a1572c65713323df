/*
 * Defaulted special members; copying, assigning and destroying are left to ZtList<ZtEvent>.
 */
#include "common/job/ZtEventList.h"

ZtEventList::ZtEventList() = default;
ZtEventList::ZtEventList(const ZtEventList& o) = default;
ZtEventList& ZtEventList::operator=(const ZtEventList& o) = default;
ZtEventList::~ZtEventList() = default;
