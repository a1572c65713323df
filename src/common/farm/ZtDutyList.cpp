/*
 * Special members are defaulted, leaving element handling to ZtList<ZtDuty>.
 */
#include "common/farm/ZtDutyList.h"

ZtDutyList::ZtDutyList() = default;
ZtDutyList::ZtDutyList(const ZtDutyList& o) = default;
ZtDutyList& ZtDutyList::operator=(const ZtDutyList& o) = default;
ZtDutyList::~ZtDutyList() = default;
