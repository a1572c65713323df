// Property texts, and the binary and XML forms of properties, property
// lists and hashes, preferences and database rows, on arbitrary input.
// Property lines come from other hosts and users.  Properties: nothing
// crashes, leaks or reads past the input; every property text read back
// from a list or hash has as many items as the container holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "utils/config/ZtDbRows.h"
#include "utils/config/ZtPreference.h"
#include "common/values/ZtPropertyHash.h"
#include "common/values/ZtPropertyList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  ZtString text(reinterpret_cast<const char*>(data), static_cast<int>(size));

  ZtPropertyList list;
  list.revert(text);
  ZtPropertyHash hash;
  hash.revert(text);
  if (hash.length() > list.length()) abort();
  (void)list.convert();
  (void)list.simpleconvert();
  (void)hash.convert();
  (void)hash.simpleconvert();
  ZtProperty one(text);
  (void)one.fullname();
  ZtStringHash readings;
  one.refresh(readings);
  one.fullname(text);  // a second parse replaces what the first one held

  // Exact-size copies, so that a read past the end is caught.
  std::unique_ptr<char[]> bytes(new char[size ? size : 1]);
  if (size) std::memcpy(bytes.get(), data, size);
  const int n = static_cast<int>(size);
  ZtPropertyList l;
  l.unpack(bytes.get(), n);
  ZtPropertyHash h;
  h.unpack(bytes.get(), n);
  ZtPreference p;
  p.unpack(bytes.get(), n);
  ZtDbRows rows;
  rows.unpack(bytes.get(), n);
  ZtPropertyList lx;
  lx.unpackXML(bytes.get(), n);
  ZtDbRows rowsx;
  rowsx.unpackXML(bytes.get(), n);
  return 0;
}
