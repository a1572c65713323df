#include "utils/config/ZtConfigList.h"

ZtConfigList::ZtConfigList() = default;
ZtConfigList::ZtConfigList(const ZtConfigList& o) = default;
ZtConfigList& ZtConfigList::operator=(const ZtConfigList& o) = default;
ZtConfigList::~ZtConfigList() = default;

int ZtConfigList::type() const { return 51; }

const char* ZtConfigList::typeXML() const { return "config_list"; }
