#ifndef ZT_RESOURCE_CLASS_H
#define ZT_RESOURCE_CLASS_H

#include "utils/base/ZtString.h"

// Classes of resources and reservations.  The codes are written to the
// wire and the words are those of resource and reservation strings: never
// change either.
enum ZtResourceClass : int {
  ZT_RESOURCE_UNKNOWN = 0,
  ZT_RESOURCE_UNLIMITED = 1,
  ZT_RESOURCE_HOST = 2,
  ZT_RESOURCE_GLOBAL = 3,
  ZT_RESOURCE_SCOPED = 4,
  ZT_RESOURCE_LICENSE = 5,
  ZT_RESOURCE_SCOPEDLICENSE = 6,
  ZT_RESOURCE_GLOBAL_HOST = 7,
  ZT_RESOURCE_LICENSE_HOST = 8,
};

// "unlimited", "host", "global", "scoped", "license", "scopedlicense",
// "global_host", "license_host" for codes 1 to 8; "unknown" for any other
// code.
ZtString zt_resource_class_string(int cls);
// The code whose word equals the text exactly (case included, no blanks
// trimmed); 0 for any other text, "unknown" and the empty text included.
int zt_resource_class_int(const ZtString& word);

#endif
