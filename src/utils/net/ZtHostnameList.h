#ifndef ZT_HOSTNAME_LIST_H
#define ZT_HOSTNAME_LIST_H

#include "utils/net/ZtHostname.h"
#include "utils/record/ZtList.h"

// A list of owned ZtHostname records (record type 64, XML "host_name_list"):
// the count under tag 1, one nested record per element under tag 10.
// Clearing or destroying the list deletes its elements.
ZT_RECORD_LIST(HostnameList, ZtHostname)

#endif
