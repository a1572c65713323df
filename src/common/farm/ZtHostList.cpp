/*
 * Every special member is defaulted, so each one simply runs ZtList<ZtHost>'s.
 */
#include "common/farm/ZtHostList.h"

ZtHostList::ZtHostList() = default;
ZtHostList::ZtHostList(const ZtHostList& o) = default;
ZtHostList& ZtHostList::operator=(const ZtHostList& o) = default;
ZtHostList::~ZtHostList() = default;
