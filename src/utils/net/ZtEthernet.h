#ifndef ZT_ETHERNET_H
#define ZT_ETHERNET_H

#include "utils/net/ZtMacAddress.h"

class ZtMacAddressList;

// The machine's Ethernet interfaces and their hardware addresses, as the
// kernel lists them for the calling process's network namespace.  An
// Ethernet interface is any link of hardware type Ethernet with a six-byte
// address (wired, wireless and virtual ones alike); addresses of six zero
// bytes are passed over.
class ZtEthernet {
 public:
  // The address of the primary Ethernet interface: the one that carries the
  // IPv4 default route with the lowest metric when that is an Ethernet
  // interface with an address, otherwise the Ethernet interface with the
  // lowest interface index that has one.  Blank when there is none.  When
  // the interfaces cannot be listed, "primarymacaddress: getifaddrs()
  // failed" is written to standard error and the result is blank.
  static ZtMacAddress primarymacaddress();

  // Empties list, then appends a new address for every Ethernet interface
  // whose address is not all zero, in interface index order.  True when at
  // least one Ethernet interface was examined and the listing succeeded.
  static bool getAllMacAddresses(ZtMacAddressList& list);
};

#endif
