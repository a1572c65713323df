#ifndef ZT_SUPE_H
#define ZT_SUPE_H

#include "common/job/ZtState.h"
#include "common/values/ZtTime.h"
#include "utils/base/ZtString.h"
#include "utils/net/ZtAddress.h"
#include "utils/record/ZtFieldTable.h"
#include "utils/record/ZtPack.h"
#include "utils/record/ZtList.h"

// One supervisor of the farm as a supervisor reports it (record type 172,
// XML "supe").  A plain carrier: flags and total are kept as the
// supervisor fills them; nothing here reads them.
//
// Record form, in this order (tag, kind, XML element):
//   name 1 string "name"              address 2 ZtAddress "address"
//   state 3 ZtState "state"           flags 4 int "flags"
//   id 5 int "id" (-1)                lastsync 6 ZtTime "lastsync"
//   total 7 int "total"               domain 8 string "domain"
//   region 9 string "region"
// Strings start empty, the address blank, the state 0 (none), the time 0,
// flags and total 0.
class ZtSupe : public ZtPack {
 public:
  ZtSupe();
  ZtSupe(const ZtSupe& o);
  ~ZtSupe() override;
  ZtSupe& operator=(const ZtSupe& o);
  // All nine fields.
  void copy(const ZtSupe& o);

  const ZtString& name() const { return m_name; }
  void name(const ZtString& v) { m_name = v; }
  const ZtString& domain() const { return m_domain; }
  void domain(const ZtString& v) { m_domain = v; }
  const ZtString& region() const { return m_region; }
  void region(const ZtString& v) { m_region = v; }
  const ZtState& state() const { return m_state; }
  void state(const ZtState& v) { m_state = v; }
  const ZtAddress& address() const { return m_address; }
  void address(const ZtAddress& v) { m_address = v; }
  int flags() const { return m_flags; }
  void flags(int v) { m_flags = v; }
  int id() const { return m_id; }
  void id(int v) { m_id = v; }
  int total() const { return m_total; }
  void total(int v) { m_total = v; }
  const ZtTime& lastsync() const { return m_lastsync; }
  void lastsync(const ZtTime& v) { m_lastsync = v; }

  ZT_RECORD(Supe)
  ZT_PACK_FIELDS(ZtSupe, ZtPack)

 private:
  ZtString m_name;
  ZtString m_domain;
  ZtString m_region;
  ZtState m_state;
  ZtAddress m_address;
  int m_flags = 0;
  int m_id = -1;
  int m_total = 0;
  ZtTime m_lastsync;
};

// Supervisor records in order (record type 173, XML "supe_list").
// The count under tag 1, one nested record per element under tag 10 in list
// order; XML: one "item" element each.  Clearing or destroying the list
// deletes its elements.
ZT_RECORD_LIST(SupeList, ZtSupe)

#endif
