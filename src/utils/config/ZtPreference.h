#ifndef ZT_PREFERENCE_H
#define ZT_PREFERENCE_H

#include "utils/record/ZtFieldTable.h"
#include "utils/record/ZtPack.h"
#include "utils/base/ZtString.h"

// A preference setting as it travels between a client and the supervisor
// (type 204, XML "preference"): six texts and a flag, carried unchanged.
//
// Binary form, in this order: tags 1 to 6 the strings type, entity_path,
// entity_value, tier, preset and user; tag 7 the mandate byte.  XML form:
// elements of the same names, "mandate" written as 1 or 0 and read as 1
// for any non-zero number.
class ZtPreference : public ZtPack {
 public:
  // Every text empty, mandate 0.
  ZtPreference();
  ZtPreference(const ZtPreference& o);
  ZtPreference& operator=(const ZtPreference& o);
  ~ZtPreference() override;
  // Takes all seven fields of o.
  void copy(const ZtPreference& o);

  // The record's type number, 204.  The text field of the same name is
  // read with typetext(): C++ cannot tell the two apart by result alone.
  ZT_RECORD(Preference)

  ZtString typetext() const { return m_type; }
  void type(const ZtString& s) { m_type = s; }
  ZtString entity_path() const { return m_entity_path; }
  void entity_path(const ZtString& s) { m_entity_path = s; }
  ZtString entity_value() const { return m_entity_value; }
  void entity_value(const ZtString& s) { m_entity_value = s; }
  ZtString tier() const { return m_tier; }
  void tier(const ZtString& s) { m_tier = s; }
  ZtString preset() const { return m_preset; }
  void preset(const ZtString& s) { m_preset = s; }
  ZtString user() const { return m_user; }
  void user(const ZtString& s) { m_user = s; }
  // Any non-zero byte means set; the byte is kept as given.
  unsigned char mandate() const { return m_mandate; }
  void mandate(unsigned char m) { m_mandate = m; }

  ZT_PACK_FIELDS(ZtPreference, ZtPack)

 private:
  ZtString m_type;
  ZtString m_entity_path;
  ZtString m_entity_value;
  ZtString m_tier;
  ZtString m_preset;
  ZtString m_user;
  unsigned char m_mandate;
};

#endif
