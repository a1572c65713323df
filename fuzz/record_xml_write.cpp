// Writing the XML record form from records whose texts are arbitrary
// bytes: the input is decoded from the binary form into a record of every
// row of the registry (RecordRows.h tells how the input chooses one), so
// its text and char fields hold whatever bytes the input brings.
// Property: packXML either writes a text that reads back to a record with
// the same binary bytes, or refuses, leaves the buffer empty and names a
// field in its error, and then some text of the record is one that XML
// cannot carry.  Never a write that reads back differently.
//
// Values the XML form writes lossily by its own rules (floats as "%f",
// flags as 1 or 0, a zero char as an empty element) are first brought to
// values it keeps, so that only the texts are left to differ.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "RecordRows.h"
#include "utils/diag/ZtError.h"
#include "utils/diag/ZtErrorNumbers.h"

namespace {

// Whether XML 1.0 text can hold these bytes as they are (a carriage return
// is written as a reference, so it counts as held).
bool xmlText(const unsigned char* p, long long n) {
  for (long long i = 0; i < n;) {
    const unsigned c = p[i];
    if (c < 0x80) {
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
      ++i;
      continue;
    }
    int k;
    unsigned point;
    if (c >= 0xC2 && c <= 0xDF) {
      k = 2, point = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      k = 3, point = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      k = 4, point = c & 0x07;
    } else {
      return false;
    }
    if (n - i < k) return false;
    for (int j = 1; j < k; ++j) {
      if ((p[i + j] & 0xC0) != 0x80) return false;
      point = (point << 6) | (p[i + j] & 0x3F);
    }
    if (point < (k == 2 ? 0x80u : k == 3 ? 0x800u : 0x10000u)) return false;
    if ((point >= 0xD800 && point <= 0xDFFF) || point == 0xFFFE || point == 0xFFFF ||
        point > 0x10FFFF)
      return false;
    i += k;
  }
  return true;
}

// Walks well-formed items (as pack writes them, no version word).  With
// canonical, rewrites floats, flags and zero chars in place; answers
// whether every text and char item is one XML can hold.
bool walkItems(unsigned char* p, long long n, bool canonical, int depth = 0) {
  bool held = true;
  while (n >= 4 && depth <= ZT_PACK_MAX_NESTING + 2) {
    const int kind = _rc_int16(reinterpret_cast<const char*>(p + 2));
    p += 4;
    n -= 4;
    long long skip = 0;
    switch (kind) {
      case ZT_PACK_INT: skip = 4; break;
      case ZT_PACK_LONG: skip = 8; break;
      case ZT_PACK_FLOAT:
        if (n < 4) return held;
        if (canonical) {
          // A quarter step between -32 and 31.75: "%f" writes it exactly.
          const float f = static_cast<float>(p[3]) / 4.0f - 32.0f;
          uint32_t bits;
          std::memcpy(&bits, &f, 4);
          p[0] = static_cast<unsigned char>(bits >> 24);
          p[1] = static_cast<unsigned char>(bits >> 16);
          p[2] = static_cast<unsigned char>(bits >> 8);
          p[3] = static_cast<unsigned char>(bits);
        }
        skip = 4;
        break;
      case ZT_PACK_BYTE:
        if (n < 1) return held;
        if (canonical) p[0] &= 1;
        skip = 1;
        break;
      case ZT_PACK_CHAR:
        if (n < 1) return held;
        if (canonical && p[0] == 0) p[0] = 'z';
        if (!xmlText(p, 1)) held = false;
        skip = 1;
        break;
      case ZT_PACK_STRING: {
        if (n < 4) return held;
        const long long len = static_cast<unsigned>(_rc_int32(reinterpret_cast<const char*>(p)));
        if (len > n - 4) return held;
        if (!xmlText(p + 4, len)) held = false;
        skip = 4 + len;
        break;
      }
      case ZT_PACK_OBJECT: {
        if (n < 8) return held;
        const long long len = static_cast<unsigned>(_rc_int32(reinterpret_cast<const char*>(p + 4)));
        if (len > n - 8) return held;
        if (!walkItems(p + 8, len, canonical, depth + 1)) held = false;
        skip = 8 + len;
        break;
      }
      default: return held;
    }
    if (skip > n) return held;
    p += skip;
    n -= skip;
  }
  return held;
}

std::string packedBytes(ZtPack& r) {
  if (!r.pack()) abort();
  return std::string(r.packContents(), static_cast<size_t>(r.packSize()));
}

bool textsHeld(std::string packed) {
  auto* p = reinterpret_cast<unsigned char*>(&packed[0]);
  return walkItems(p + 4, static_cast<long long>(packed.size()) - 4, false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzrecord::RecordInput in;
  if (!fuzzrecord::recordInput(data, size, in)) return 0;
  const ZtRecordRow& row = *in.row;
  const size_t n = in.size;
  char* const bytes = in.bytes.get();

  // The record the input makes, re-encoded with lossy values brought to
  // kept ones and decoded again.
  std::unique_ptr<ZtPack> decoded(row.make());
  if (decoded->unpack(bytes, static_cast<int>(n)) != 0) return 0;
  std::string canonical = packedBytes(*decoded);
  walkItems(reinterpret_cast<unsigned char*>(&canonical[0]) + 4,
            static_cast<long long>(canonical.size()) - 4, true);
  std::unique_ptr<ZtPack> first(row.make());
  const int answer = first->unpack(canonical.data(), static_cast<int>(canonical.size()));
  if (answer != 0 && answer != 2) return 0;
  const std::string binary = packedBytes(*first);

  first->packXML();
  if (first->packSize() == 0) {
    // A refusal names a field, and the record holds a text XML cannot.
    if (ZtPack::xmlError().integervalue() != ZtErr::XmlText) abort();
    if (textsHeld(binary)) abort();
    return 0;
  }
  if (ZtPack::xmlError().integervalue() != -1) abort();
  const std::string text =
      "<pack>\n" + std::string(first->packContents(), static_cast<size_t>(first->packSize())) +
      "\n</pack>";

  std::unique_ptr<ZtPack> second(row.make());
  if (second->unpackXML(text.data(), static_cast<int>(text.size())) != 0) abort();
  const std::string again = packedBytes(*second);
  if (again != binary && !fuzzrecord::slottedPacked(row, binary)) abort();
  return 0;
}
