#include "utils/config/ZtConfigHash.h"

ZtConfigHash::ZtConfigHash() = default;
ZtConfigHash::ZtConfigHash(const ZtConfigHash& o) = default;
ZtConfigHash& ZtConfigHash::operator=(const ZtConfigHash& o) = default;
ZtConfigHash::~ZtConfigHash() = default;

int ZtConfigHash::type() const { return 51; }

const char* ZtConfigHash::typeXML() const { return "config_list"; }
