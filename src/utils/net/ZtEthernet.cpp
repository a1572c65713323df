#include "utils/net/ZtEthernet.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <net/route.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "utils/net/ZtMacAddressList.h"

namespace {

struct Interface {
  int index;
  std::string name;
  unsigned char bytes[6];
  bool zero;
};

// Lists the Ethernet links through the packet family of getifaddrs, which
// reports every link of the namespace, up or down.  False when the listing
// fails.
bool listEthernet(std::vector<Interface>& out) {
  ifaddrs* all = nullptr;
  if (getifaddrs(&all) != 0) return false;
  for (ifaddrs* a = all; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET) continue;
    sockaddr_ll ll;
    std::memcpy(&ll, a->ifa_addr, sizeof ll);
    if (ll.sll_hatype != ARPHRD_ETHER || ll.sll_halen != 6) continue;
    Interface i;
    i.index = ll.sll_ifindex;
    i.name = a->ifa_name ? a->ifa_name : "";
    std::memcpy(i.bytes, ll.sll_addr, 6);
    i.zero = std::all_of(i.bytes, i.bytes + 6, [](unsigned char b) { return b == 0; });
    out.push_back(i);
  }
  freeifaddrs(all);
  std::sort(out.begin(), out.end(),
            [](const Interface& a, const Interface& b) { return a.index < b.index; });
  return true;
}

ZtMacAddress toMac(const Interface& i) {
  ZtString text;
  for (int k = 0; k < 6; ++k) {
    if (k) text += ':';
    text.hexvalue(static_cast<char>(i.bytes[k]));
  }
  return ZtMacAddress(text);
}

// The interface of the IPv4 default route with the lowest metric, from the
// routing table of this process's namespace; empty when there is none.
std::string defaultRouteInterface() {
  FILE* f = std::fopen("/proc/net/route", "re");
  if (!f) return std::string();
  std::string best;
  unsigned long bestMetric = 0;
  char line[512];
  // The header line names the columns; the table is short, but the loop is
  // bounded all the same.
  for (int n = 0; n < 4096 && std::fgets(line, sizeof line, f); ++n) {
    char name[IFNAMSIZ + 1];
    unsigned long dest, gateway, flags, refcnt, use, metric, mask;
    if (std::sscanf(line, "%16s %lx %lx %lx %lu %lu %lu %lx", name, &dest, &gateway, &flags,
                    &refcnt, &use, &metric, &mask) != 8)
      continue;
    if (dest != 0 || mask != 0 || !(flags & RTF_UP)) continue;
    if (best.empty() || metric < bestMetric) {
      best = name;
      bestMetric = metric;
    }
  }
  std::fclose(f);
  return best;
}

}  // namespace

ZtMacAddress ZtEthernet::primarymacaddress() {
  std::vector<Interface> links;
  if (!listEthernet(links)) {
    std::fputs("primarymacaddress: getifaddrs() failed\n", stderr);
    return ZtMacAddress();
  }
  std::string route = defaultRouteInterface();
  if (!route.empty()) {
    for (const Interface& i : links)
      if (i.name == route && !i.zero) return toMac(i);
  }
  for (const Interface& i : links)
    if (!i.zero) return toMac(i);
  return ZtMacAddress();
}

bool ZtEthernet::getAllMacAddresses(ZtMacAddressList& list) {
  list.clear();
  std::vector<Interface> links;
  if (!listEthernet(links)) return false;
  for (const Interface& i : links)
    if (!i.zero) list.push(std::make_unique<ZtMacAddress>(toMac(i)));
  return !links.empty();
}
