#ifndef ZT_HOSTNAME_LIST_H
#define ZT_HOSTNAME_LIST_H

#include "utils/record/ZtList.h"
#include "utils/net/ZtHostname.h"

// A list of owned ZtHostname records (record type 64, XML "host_name_list"):
// the count under tag 1, one nested record per element under tag 10.
// Clearing or destroying the list deletes its elements.
class ZtHostnameList : public ZtList<ZtHostname> {
 public:
  ZtHostnameList();
  ZtHostnameList(const ZtHostnameList& o);
  ZtHostnameList& operator=(const ZtHostnameList& o);
  ~ZtHostnameList() override;

  ZT_RECORD(HostnameList)
};

#endif
