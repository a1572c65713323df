// Regular expressions from users (job-log searches): a pattern and a text
// separated by the first NUL byte.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "utils/text/ZtRegEx.h"
#include "utils/record/ZtStringList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 2048) return 0;
  const char* p = reinterpret_cast<const char*>(data);
  const void* nul = std::memchr(p, 0, size);
  const size_t cut = nul ? static_cast<const char*>(nul) - p : size / 2;
  ZtString pattern(p, static_cast<int>(cut));
  ZtString text(p + cut, static_cast<int>(size - cut));
  ZtRegEx re(pattern);
  ZtStringList groups;
  re.match(text);
  re.caseless(1);
  re.match(text, groups);
  return 0;
}
