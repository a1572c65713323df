// The path helpers on arbitrary text.  Input: a path and a pattern
// separated by a NUL byte.
// Properties: split gives non-empty components free of separators;
// normalising leaves no backslash and keeps the length; chomp ends in
// "/"; match is 0 or at most the pattern's component count; strip of a
// pattern that matches nothing leaves the path as it was.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FuzzParts.h"
#include "utils/files/ZtPath.h"
#include "utils/record/ZtStringList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  std::vector<ZtString> part = fuzzParts(data, size, 2);
  const ZtString& path = part[0];
  const ZtString& pattern = part[1];

  int type = ZtPath::analyse(path);
  FUZZ_CHECK(type >= ZT_PATH_UNKNOWN && type <= ZT_PATH_NFS);
  ZtPath p(path);
  FUZZ_CHECK(p.pathtype() == type);
  (void)p.isFullPath();
  (void)p.pathtypestring();

  ZtStringList components;
  ZtPath::split(path, components);
  for (int i = 0; i < components.length(); ++i) {
    const ZtString& c = *components.get(i);
    FUZZ_CHECK(c.length() > 0);
    FUZZ_CHECK(!std::memchr(c.value(), '/', static_cast<size_t>(c.length())));
    FUZZ_CHECK(!std::memchr(c.value(), '\\', static_cast<size_t>(c.length())));
  }

  ZtString normal = ZtPath::normalize(path);
  FUZZ_CHECK(normal.length() == path.length());
  FUZZ_CHECK(!std::memchr(normal.value(), '\\', static_cast<size_t>(normal.length())));

  for (int count : {0, 1, 2, 7}) {
    ZtString chomped = ZtPath::chomp(path, count);
    FUZZ_CHECK(chomped.length() > 0 && chomped.get(chomped.length() - 1) == '/');
  }

  int matched = ZtPath::match(pattern, path);
  ZtStringList patternComponents;
  ZtPath::split(pattern, patternComponents);
  FUZZ_CHECK(matched >= 0 && matched <= patternComponents.length());
  for (int style = 0; style <= 5; ++style) {
    ZtString stripped = p.strip(pattern, style);
    if (matched == 0) FUZZ_CHECK(sameBytes(stripped, path));
  }

  ZtPath rooted(path);
  rooted.root(pattern);
  if (p.isFullPath()) FUZZ_CHECK(sameBytes(rooted.value(), path));
  return 0;
}
