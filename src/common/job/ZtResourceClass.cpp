/*
 * Maps resource class codes to their words and back by position in one table, the code being the
 * index plus one.
 */
#include "common/job/ZtResourceClass.h"

namespace {

// Words of codes 1 to 8, in code order.
const char* const kWords[] = {"unlimited", "host",          "global",      "scoped",
                              "license",   "scopedlicense", "global_host", "license_host"};
const int kCount = static_cast<int>(sizeof kWords / sizeof kWords[0]);

}  // namespace

ZtString zt_resource_class_string(int cls) {
  // Code 3 gives kWords[2], "global"; codes 0 and 9 fall outside and give "unknown".
  if (cls < 1 || cls > kCount) return "unknown";
  return kWords[cls - 1];
}

int zt_resource_class_int(const ZtString& word) {
  for (int i = 0; i < kCount; ++i)
    if (word == ZtString(kWords[i])) return i + 1;
  return ZT_RESOURCE_UNKNOWN;
}
