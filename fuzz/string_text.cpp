// Number and hexadecimal readers of ZtString on arbitrary text.
// Property: a number read from text and written back reads as the same number.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "utils/base/ZtString.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  ZtString s(reinterpret_cast<const char*>(data), static_cast<int>(size));

  int i = s.integervalue();
  long long ll = s.longlongvalue();
  (void)s.floatvalue();
  (void)s.hexchar();
  (void)s.hexvalue();
  (void)s.isinteger();
  (void)s.isfloat();
  (void)s.removecontrolchars();
  (void)s.LFtoCRLF();
  (void)s.tolower().toupper();

  if (ZtString(i).integervalue() != i) abort();
  if (ZtString(ll).longlongvalue() != ll) abort();

  // Splitting the input in two gives a pattern and a replacement.
  int half = s.length() / 2;
  ZtString from = s.substr(0, half / 2);
  ZtString to = s.substr(half / 2, half);
  ZtString rest = s.substr(half, s.length());
  (void)rest.replacevalue(from, to, 0);
  (void)rest.find(from);
  (void)rest.compare(from, 1);
  return 0;
}
