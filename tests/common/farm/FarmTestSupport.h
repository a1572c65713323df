#ifndef FARM_TEST_SUPPORT_H
#define FARM_TEST_SUPPORT_H

// What the farm-record tests share: the top-level items of a binary form,
// and resource strings compared as sets of items.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "utils/record/ZtPack.h"

namespace farmtest {

// One item of a binary form: its tag, kind, nested type (kind 4, else 0)
// and its whole bytes, head included.
struct Item {
  int tag;
  int kind;
  int nested;
  std::string bytes;
};

// The items of a body without version word; stops at damage (an item that
// does not fit makes the test fail where it compares).
inline std::vector<Item> items(const std::string& body) {
  std::vector<Item> out;
  size_t at = 0;
  while (body.size() - at >= 4) {
    const char* p = body.data() + at;
    Item it{_rc_int16(p), _rc_int16(p + 2), 0, std::string()};
    size_t size = 4;
    const size_t left = body.size() - at - 4;
    switch (it.kind) {
      case ZT_PACK_INT: size += 4; break;
      case ZT_PACK_BYTE: size += 1; break;
      case ZT_PACK_STRING:
        if (left < 4) return out;
        size += 4 + static_cast<uint32_t>(_rc_int32(p + 4));
        break;
      case ZT_PACK_OBJECT:
        if (left < 8) return out;
        it.nested = _rc_int32(p + 4);
        size += 8 + static_cast<uint32_t>(_rc_int32(p + 8));
        break;
      default: return out;
    }
    if (size > body.size() - at) return out;
    it.bytes = body.substr(at, size);
    out.push_back(it);
    at += size;
  }
  return out;
}

// The items of a record's binary form, version word dropped.
inline std::vector<Item> packedItems(ZtPack& r) {
  r.pack();
  std::string all(r.packContents(), static_cast<size_t>(r.packSize()));
  return items(all.size() >= 4 ? all.substr(4) : std::string());
}

// A nested record's items as they travel (no version word).
inline std::string nestedItems(ZtPack& r) {
  r._package();
  return std::string(r.packContents(), static_cast<size_t>(r.packSize()));
}

// A comma-separated text as a sorted list of its items, for texts written
// in hash order.
inline std::vector<std::string> itemSet(const std::string& text) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    out.push_back(text.substr(start, comma == std::string::npos ? std::string::npos
                                                                : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace farmtest

#endif
