#ifndef ZT_HOST_STATS_H
#define ZT_HOST_STATS_H

#include "utils/net/ZtMacAddress.h"
#include "utils/record/ZtFieldTable.h"
#include "utils/record/ZtPack.h"

// One load sample of a host (record type 181, XML "host_stats"): the
// host's MAC address and six counters as the sending worker measured them.
// The library fills none itself; it carries them as given.
//
// Record form, in this order (tag, kind, XML element):
//   macaddress 1 ZtMacAddress "mac_address"
//   user_load 2 int "user_load"       system_load 3 int "system_load"
//   user_memory 4 int "user_memory"   system_memory 5 int "system_memory"
//   user_swap 6 int "user_swap"       system_swap 7 int "system_swap"
// A blank address and 0 counters to start with.
class ZtHostStats : public ZtPack {
 public:
  ZtHostStats();
  ZtHostStats(const ZtHostStats& o);
  ZtHostStats& operator=(const ZtHostStats& o);
  ~ZtHostStats() override;
  // All seven fields.
  void copy(const ZtHostStats& o);

  const ZtMacAddress& macaddress() const { return m_macaddress; }
  void macaddress(const ZtMacAddress& v) { m_macaddress = v; }
  int user_load() const { return m_user_load; }
  void user_load(int v) { m_user_load = v; }
  int system_load() const { return m_system_load; }
  void system_load(int v) { m_system_load = v; }
  int user_memory() const { return m_user_memory; }
  void user_memory(int v) { m_user_memory = v; }
  int system_memory() const { return m_system_memory; }
  void system_memory(int v) { m_system_memory = v; }
  int user_swap() const { return m_user_swap; }
  void user_swap(int v) { m_user_swap = v; }
  int system_swap() const { return m_system_swap; }
  void system_swap(int v) { m_system_swap = v; }

  ZT_RECORD(HostStats)
  ZT_PACK_FIELDS(ZtHostStats, ZtPack)

 private:
  ZtMacAddress m_macaddress;
  int m_user_load = 0;
  int m_system_load = 0;
  int m_user_memory = 0;
  int m_system_memory = 0;
  int m_user_swap = 0;
  int m_system_swap = 0;
};

#endif
