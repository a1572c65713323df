#include "common/job/ZtEventList.h"

ZtEventList::ZtEventList() = default;
ZtEventList::ZtEventList(const ZtEventList& o) = default;
ZtEventList& ZtEventList::operator=(const ZtEventList& o) = default;
ZtEventList::~ZtEventList() = default;

int ZtEventList::type() const { return 17; }

const char* ZtEventList::typeXML() const { return "event_list"; }
