#ifndef ZT_DB_FIELD_H
#define ZT_DB_FIELD_H

#include "utils/record/ZtFieldTable.h"
#include "utils/record/ZtPack.h"
#include "utils/base/ZtString.h"

// One field of a database row as the supervisor sends it (type 201, XML
// "db_field"): a name, a data type code chosen by the sender and the value
// as text.  The library carries all three unchanged.
//
// Binary form, in this order: tag 1 name (string), tag 2 datatype (int),
// tag 3 data (string).  XML form: elements "name", "datatype", "data".
class ZtDbField : public ZtPack {
 public:
  // Empty name, datatype 0, data "0".
  ZtDbField();
  ZtDbField(const ZtString& name, int datatype, const ZtString& data);
  ZtDbField(const ZtDbField& o);
  ZtDbField& operator=(const ZtDbField& o);
  ~ZtDbField() override;
  // Takes all three values of o.
  void copy(const ZtDbField& o);

  ZtString name() const { return m_name; }
  int datatype() const { return m_datatype; }
  ZtString data() const { return m_data; }
  // The leading decimal number of data; 0 when it has none.
  int integer() const { return m_data.integervalue(); }

  ZT_RECORD(DbField)
  ZT_PACK_FIELDS(ZtDbField, ZtPack)

 private:
  ZtString m_name;
  int m_datatype;
  ZtString m_data;
};

#endif
