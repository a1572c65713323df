#ifndef ZT_CONFIG_LIST_H
#define ZT_CONFIG_LIST_H

#include "utils/config/ZtConfig.h"
#include "utils/record/ZtList.h"

// An ordered list of owned option sets (type 51, XML "config_list"),
// travelling in the list form: count under tag 1, one set per element
// under tag 10.  Shares type number and XML name with ZtConfigHash.
// Copies are deep (ZtConfig::copy per set).
ZT_RECORD_LIST(ConfigList, ZtConfig)

#endif
