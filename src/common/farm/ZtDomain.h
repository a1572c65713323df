#ifndef ZT_DOMAIN_H
#define ZT_DOMAIN_H

#include "utils/base/ZtString.h"
#include "utils/record/ZtFieldTable.h"
#include "utils/record/ZtPack.h"

// A named farm domain with a region and a numeric id (record type 62, XML
// "domain").  Supervisor discovery sends one built from the configured
// domain and region and reads the id from the one a supervisor answers
// with.
//
// Record form, in this order: name 1 string "name", id 2 int "id",
// region 3 string "region".  The name is read and set through value().
class ZtDomain : public ZtPack {
 public:
  // Empty name and region, id -1.
  ZtDomain();
  // Region empty, id -1.
  explicit ZtDomain(const ZtString& name);
  // Region empty.
  ZtDomain(const ZtString& name, int id);
  // Id -1.
  ZtDomain(const ZtString& name, const ZtString& region);
  ZtDomain(const ZtString& name, const ZtString& region, int id);
  ZtDomain(const ZtDomain& o);
  ~ZtDomain() override;
  ZtDomain& operator=(const ZtDomain& o);
  // Name, id and region.
  void copy(const ZtDomain& o);

  const ZtString& value() const { return m_name; }
  void value(const ZtString& v) { m_name = v; }
  const ZtString& region() const { return m_region; }
  void region(const ZtString& v) { m_region = v; }
  int id() const { return m_id; }
  void id(int v) { m_id = v; }

  ZT_RECORD(Domain)
  ZT_PACK_FIELDS(ZtDomain, ZtPack)

 private:
  ZtString m_name;
  ZtString m_region;
  int m_id = -1;
};

#endif
