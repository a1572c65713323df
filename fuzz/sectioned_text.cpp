// The sectioned configuration reader and the path map on arbitrary text,
// and the path map's binary and XML decoders on arbitrary bytes.
// Properties: a parsed path map lists every key once and each listed key
// has an entry; translation ends; decoding never reads past its input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "utils/config/ZtConfigFile.h"
#include "utils/files/ZtPath.h"
#include "utils/config/ZtPathMap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  const char* bytes = reinterpret_cast<const char*>(data);
  ZtString text(bytes, static_cast<int>(size));

  {
    ZtConfigFile file;
    file.parse(text);
    ZtStringList names;
    file.keys(names);
    for (int i = 0; i < names.length(); ++i)
      if (!file.config(*names.get(i))) abort();

    ZtPathMap map;
    map.parse(text);
    map.parse(text);
    const ZtStringList& keys = map.directmap_keys();
    if (keys.length() != map.directmap().length()) abort();
    for (int i = 0; i < keys.length(); ++i) {
      if (keys.find(*keys.get(i)) != i) abort();
      if (!map.directmap().get(*keys.get(i))) abort();
    }
    (void)ZtPath(text).translate(map);
    (void)map.convert();
  }

  // Exactly-sized copies, so that a read past the end is seen.
  std::unique_ptr<char[]> copy(new char[size ? size : 1]);
  std::memcpy(copy.get(), data, size);
  ZtPathMap binary;
  binary.unpack(copy.get(), static_cast<int>(size));
  (void)ZtPath(ZtString("/mnt/a/b")).translate(binary);
  ZtPathMap xml;
  xml.unpackXML(copy.get(), static_cast<int>(size));
  (void)xml.convert();
  return 0;
}
