#ifndef FUZZ_RECORD_ROWS_H
#define FUZZ_RECORD_ROWS_H

// The record-form fuzzers decode into every row of the record registry.
//
// Input: two bytes, big-endian, choose the row: the low 15 bits are a type
// number, and the top bit takes the second row of a number that two rows
// share (0x0033 a ZtConfigList, 0x8033 a ZtConfigHash).  A choice of no
// row takes row (choice % rows), so that every input decodes.  The rest of
// the input is the record's bytes or text.
//
// Hashes encode their entries in slot order, which depends on insertion
// order and on growth sizes drawn from rand(): an encoding that holds a
// hash (the record itself, or a nested record of a hash's type) is not
// compared byte for byte.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

#include "common/ZtRecordClasses.h"
#include "common/ZtRecordRegistry.h"
#include "utils/base/ZtBaseHash.h"
#include "utils/base/ZtSimpleHash.h"
#include "utils/record/ZtPack.h"

namespace fuzzrecord {

template <class T>
std::true_type hashed(const ZtBaseHash<T>*);
template <class T>
std::true_type hashed(const ZtSimpleHash<T>*);
std::false_type hashed(const void*);

struct Order {
  int type;
  const char* xml;
  bool slotted;  // encodes its entries in slot order
};
#define FUZZ_RECORD_ORDER_(Name, number, xml, Class, Use) \
  Order{number, xml, decltype(hashed(static_cast<Class*>(nullptr)))::value},
const Order kOrder[] = {ZT_RECORD_TYPES(FUZZ_RECORD_ORDER_)};
#undef FUZZ_RECORD_ORDER_

constexpr size_t kChoiceBytes = 2;

// The row chosen by the first two bytes (size >= 2).
inline const ZtRecordRow& chooseRow(const uint8_t* data) {
  const int choice = (data[0] << 8) | data[1];
  const int type = choice & 0x7fff;
  const int second = choice >> 15;
  ZtRecordRows rows = zt_record_rows();
  const ZtRecordRow* first = nullptr;
  for (const ZtRecordRow& r : rows) {
    if (r.type != type) continue;
    if (!first) first = &r;
    if (second == 0) return r;
    if (&r != first) return r;
  }
  if (first) return *first;
  return rows.first[choice % rows.count];
}

// A fuzz input split into the row its first two bytes choose and an
// exact-size copy of the rest (so that a read past the end is caught).
struct RecordInput {
  const ZtRecordRow* row = nullptr;
  std::unique_ptr<char[]> bytes;
  size_t size = 0;
};

// False for inputs too short to choose a row or over 64 KiB.
inline bool recordInput(const uint8_t* data, size_t size, RecordInput& in) {
  if (size < kChoiceBytes || size > 65536) return false;
  in.row = &chooseRow(data);
  in.size = size - kChoiceBytes;
  in.bytes.reset(new char[in.size ? in.size : 1]);
  std::memcpy(in.bytes.get(), data + kChoiceBytes, in.size);
  return true;
}

// Whether any row of this number encodes in slot order.
inline bool slottedType(int type) {
  for (const Order& o : kOrder)
    if (o.type == type && o.slotted) return true;
  return false;
}

// Whether the record's encoding may list entries in slot order: the row
// itself is a hash, or the items (no version word) hold a nested record of
// a hash's number.  Unreadable items count as slotted.
inline bool slottedItems(const char* p, long long n, int depth = 0) {
  if (depth > ZT_PACK_MAX_NESTING + 2) return true;
  while (n >= 4) {
    const int kind = _rc_int16(p + 2);
    p += 4;
    n -= 4;
    long long skip;
    switch (kind) {
      case ZT_PACK_INT:
      case ZT_PACK_FLOAT: skip = 4; break;
      case ZT_PACK_CHAR:
      case ZT_PACK_BYTE: skip = 1; break;
      case ZT_PACK_LONG: skip = 8; break;
      case ZT_PACK_STRING:
        if (n < 4) return true;
        skip = 4LL + static_cast<unsigned>(_rc_int32(p));
        break;
      case ZT_PACK_OBJECT: {
        if (n < 8) return true;
        const long long len = static_cast<unsigned>(_rc_int32(p + 4));
        if (slottedType(_rc_int32(p)) || len > n - 8) return true;
        if (slottedItems(p + 8, len, depth + 1)) return true;
        skip = 8 + len;
        break;
      }
      default: return true;
    }
    if (skip > n) return true;
    p += skip;
    n -= skip;
  }
  return false;
}

inline bool slottedPacked(const ZtRecordRow& row, const std::string& packed) {
  return slottedType(row.type) || packed.size() < 4 ||
         slottedItems(packed.data() + 4, static_cast<long long>(packed.size()) - 4);
}

// The same for XML text: any object of a hash's XML name.
inline bool slottedXML(const ZtRecordRow& row, const std::string& text) {
  if (slottedType(row.type)) return true;
  for (const Order& o : kOrder)
    if (o.slotted && text.find(std::string("<object type = '") + o.xml + "'>") != std::string::npos)
      return true;
  return false;
}

}  // namespace fuzzrecord

#endif
