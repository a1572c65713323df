#ifndef CONFIG_TEST_TEXT_H
#define CONFIG_TEST_TEXT_H

// Text helpers of the configuration tests.

#include <string>

#include "utils/config/ZtConfig.h"
#include "utils/base/ZtString.h"

namespace configtest {

inline std::string str(const ZtString& s) {
  return std::string(s.value(), static_cast<size_t>(s.length()));
}

inline ZtString zs(const std::string& s) { return ZtString(s.data(), static_cast<int>(s.size())); }

// Line breaks, NUL and bytes of 0x80 and above made visible.
inline std::string visible(const std::string& s) {
  static const char hexdigits[] = "0123456789ABCDEF";
  std::string out;
  for (char c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\0') out += "\\0";
    else if (u >= 0x80) out += std::string("\\x") + hexdigits[u >> 4] + hexdigits[u & 15];
    else out += c;
  }
  return out;
}

// The options in order as "name=[value]", separated by blanks.
inline std::string render(const ZtConfig& c) {
  ZtStringList names;
  c.labels(names);
  std::string out;
  for (int i = 0; i < names.length(); ++i) {
    const ZtString& n = *names.get(i);
    if (i) out += ' ';
    out += visible(str(n)) + "=[" + visible(str(c.option(n))) + "]";
  }
  return out;
}

}  // namespace configtest

#endif
