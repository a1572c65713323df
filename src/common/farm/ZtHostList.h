#ifndef ZT_HOST_LIST_H
#define ZT_HOST_LIST_H

#include "common/farm/ZtHost.h"
#include "utils/record/ZtList.h"

// An ordered list of owned hosts (record type 12, XML "host_list"): what
// the host queries receive.  Binary form: the count under tag 1, then each
// host as a nested record (type 9) under tag 10; XML: one "item" element
// per host.  copy() makes each host by ZtHost::copy, so every copy derives
// its version afresh.
class ZtHostList : public ZtList<ZtHost> {
 public:
  ZtHostList();
  ZtHostList(const ZtHostList& o);
  ZtHostList& operator=(const ZtHostList& o);
  ~ZtHostList() override;

  ZT_RECORD(HostList)
};

#endif
