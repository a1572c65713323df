// Shared by the fuzz targets that read several texts from one input.
#ifndef ZT_FUZZ_PARTS_H
#define ZT_FUZZ_PARTS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "utils/base/ZtString.h"

// Names the property that failed before stopping.
#define FUZZ_CHECK(condition)                                    \
  do {                                                           \
    if (!(condition)) {                                          \
      std::fprintf(stderr, "property failed: %s\n", #condition); \
      std::abort();                                              \
    }                                                            \
  } while (false)

// The input cut at its first count - 1 NUL bytes into count texts (missing
// ones empty; the last one takes the rest, NUL bytes included).
inline std::vector<ZtString> fuzzParts(const uint8_t* data, size_t size, int count) {
  std::vector<ZtString> parts;
  const char* p = reinterpret_cast<const char*>(data);
  const char* end = p + size;
  for (int i = 0; i < count; ++i) {
    const char* stop = end;
    if (i + 1 < count) {
      const void* nul = std::memchr(p, 0, static_cast<size_t>(end - p));
      if (nul) stop = static_cast<const char*>(nul);
    }
    parts.emplace_back(p, static_cast<int>(stop - p));
    p = stop < end ? stop + 1 : end;
  }
  return parts;
}

inline bool sameBytes(const ZtString& a, const ZtString& b) {
  return a.length() == b.length() &&
         std::memcmp(a.value(), b.value(), static_cast<size_t>(a.length())) == 0;
}

#endif
