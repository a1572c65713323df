/*
 * Special members are defaulted, so copying and destruction follow the ZtHash base.
 */
#include "utils/config/ZtConfigHash.h"

ZtConfigHash::ZtConfigHash() = default;
ZtConfigHash::ZtConfigHash(const ZtConfigHash& o) = default;
ZtConfigHash& ZtConfigHash::operator=(const ZtConfigHash& o) = default;
ZtConfigHash::~ZtConfigHash() = default;
