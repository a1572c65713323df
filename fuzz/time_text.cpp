// Time texts and the time record's binary and XML forms on arbitrary input.
// Properties: every token of a time text is non-empty; every time reads
// back from its own text; decoding never reads past the input.
#include <stdlib.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "utils/record/ZtStringList.h"
#include "common/values/ZtTime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  static bool zoned = false;
  if (!zoned) {
    setenv("TZ", "UTC0", 1);
    tzset();
    zoned = true;
  }
  ZtString text(reinterpret_cast<const char*>(data), static_cast<int>(size));

  ZtStringList tokens;
  zt_time_tokenize(text, tokens);
  for (int i = 0; i < tokens.length(); ++i)
    if (tokens.get(i)->length() == 0) abort();

  ZtTime local(12345), utc(12345);
  local.ascii(text);
  utc.ascii_utc(text);
  (void)local.ascii();
  (void)local.counter();
  (void)local.day();
  (void)local.hour();

  // Exact-size copies, so that a read past the end is caught.
  std::unique_ptr<char[]> bytes(new char[size ? size : 1]);
  if (size) std::memcpy(bytes.get(), data, size);
  ZtTime decoded(7);
  decoded.unpack(bytes.get(), static_cast<int>(size));
  ZtTime fromXML(7);
  fromXML.unpackXML(bytes.get(), static_cast<int>(size));

  // With local time equal to UTC, every library value reads back from its
  // own text.
  int v = 0;
  if (size >= 4) std::memcpy(&v, data, 4);
  if (v != 0) {
    ZtTime t(v), back(0), backUTC(0);
    back.ascii(t.ascii());
    backUTC.ascii_utc(t.ascii());
    if (back.value() != v || backUTC.value() != v) abort();
  }
  return 0;
}
