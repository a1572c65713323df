#ifndef ZT_RECORD_REGISTRY_H
#define ZT_RECORD_REGISTRY_H

// The record registry: for every row of ZT_RECORD_TYPES
// (utils/record/ZtRecordTypes.h), its number, XML name, class name, use
// and a factory of empty records.  It is made from that list in one source
// file that includes every record class, so it stands above every layer
// that holds records; the classes themselves take their numbers from the
// list, not from here.

#include "utils/record/ZtRecordTypes.h"

class ZtPack;

struct ZtRecordRow {
  int type;          // type number, ZtType::Name
  const char* xml;   // XML element name, ZtTypeXML::Name
  const char* name;  // class name, for messages
  ZtRecordUse use;   // Content: rebuilt from a received content type
  ZtPack* (*make)(); // a new default-built record, owned by the caller
};

// Every row, in table order.
struct ZtRecordRows {
  const ZtRecordRow* first;
  int count;
  const ZtRecordRow* begin() const { return first; }
  const ZtRecordRow* end() const { return first + count; }
};
ZtRecordRows zt_record_rows();

// The row a type number stands for: of the rows with that number, the
// Content one (51 is a ZtConfigList), else the only one; null for a number
// of no row.
const ZtRecordRow* zt_record_row(int type);

// A new empty record of zt_record_row(type)'s class, owned by the caller;
// null for a number of no row.
ZtPack* zt_record_make(int type);

#endif
