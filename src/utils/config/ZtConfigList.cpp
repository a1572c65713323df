/*
 * Special members are defaulted, so copying and destroying follow what ZT_RECORD_LIST declares.
 */
#include "utils/config/ZtConfigList.h"

ZtConfigList::ZtConfigList() = default;
ZtConfigList::ZtConfigList(const ZtConfigList& o) = default;
ZtConfigList& ZtConfigList::operator=(const ZtConfigList& o) = default;
ZtConfigList::~ZtConfigList() = default;
