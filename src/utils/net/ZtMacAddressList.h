#ifndef ZT_MAC_ADDRESS_LIST_H
#define ZT_MAC_ADDRESS_LIST_H

#include "utils/net/ZtMacAddress.h"
#include "utils/record/ZtList.h"

// A list of owned ZtMacAddress records (record type 177, XML "macaddress_list"):
// the count under tag 1, one nested record per element under tag 10.
// Clearing or destroying the list deletes its elements.
ZT_RECORD_LIST(MacAddressList, ZtMacAddress)

#endif
