// The flat configuration reader and writer on arbitrary text.
// Properties: whatever the reader takes, the writer either refuses or
// writes a text that reads back as exactly the same options; a line the
// writer makes for a name and value reads back as that one option.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "utils/config/ZtConfig.h"
#include "utils/record/ZtStringList.h"

namespace {

bool sameBytes(const ZtString& a, const ZtString& b) {
  return a.length() == b.length() &&
         std::memcmp(a.value(), b.value(), static_cast<size_t>(a.length())) == 0;
}

bool same(const ZtConfig& a, const ZtConfig& b) {
  ZtStringList na, nb;
  a.labels(na);
  b.labels(nb);
  if (na.length() != nb.length()) return false;
  for (int i = 0; i < na.length(); ++i) {
    if (!sameBytes(*na.get(i), *nb.get(i))) return false;
    if (!sameBytes(a.option(*na.get(i)), b.option(*nb.get(i)))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  ZtString text(reinterpret_cast<const char*>(data), static_cast<int>(size));

  ZtConfig c;
  c.parse(text);
  ZtString out;
  if (c.convert(out)) {
    ZtConfig back;
    back.parse(out);
    if (!same(c, back)) abort();
  }
  ZtString rewritten;
  (void)c.usetemplate(text, rewritten);

  // The input split in two: a name and a value.
  int half = text.length() / 2;
  ZtString name = text.substr(0, half), value = text.substr(half, text.length());
  ZtString line;
  if (ZtConfig::writeline(name, value, line)) {
    ZtConfig one;
    one.parse(line);
    ZtStringList names;
    one.labels(names);
    if (names.length() != 1 || !sameBytes(*names.get(0), name) || !sameBytes(one.option(name), value))
      abort();
  }
  return 0;
}
