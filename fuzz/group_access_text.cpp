// The group-access text form ("5:render"), and the record forms of the
// access, group-access and password records and their lists, on arbitrary
// input.  Properties: reading a text sets only access and name; a written
// text reads back to the same access and name; the number stops at the
// first colon; decoding never reads past the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "FuzzParts.h"
#include "RecordRoundTrip.h"
#include "common/farm/ZtAccess.h"
#include "common/farm/ZtGroupAccess.h"
#include "common/farm/ZtPassword.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  // Exact-size copies, so that a read past the end is caught.
  std::unique_ptr<char[]> bytes(new char[size ? size : 1]);
  if (size) std::memcpy(bytes.get(), data, size);
  const int n = static_cast<int>(size);
  ZtString text(bytes.get(), n);

  ZtGroupAccess g;
  g.user(ZtString("user"));
  g.valid(3);
  g.fullname(text);
  FUZZ_CHECK(g.user() == ZtString("user"));
  FUZZ_CHECK(g.valid() == 3);
  FUZZ_CHECK(g.lastupdate().value() == 0);
  const void* colon = n > 0 ? std::memchr(bytes.get(), ':', size) : nullptr;
  if (colon) {
    int head = static_cast<int>(static_cast<const char*>(colon) - bytes.get());
    FUZZ_CHECK(g.name().length() == n - head - 1);
    FUZZ_CHECK(g.name().length() == 0 ||
               std::memcmp(g.name().value(), bytes.get() + head + 1,
                           static_cast<size_t>(g.name().length())) == 0);
  } else {
    FUZZ_CHECK(g.name().length() == 0);
  }
  ZtGroupAccess back;
  back.fullname(g.fullname());
  FUZZ_CHECK(back.access() == g.access());
  FUZZ_CHECK(back.name().length() == g.name().length());
  FUZZ_CHECK(back.name().length() == 0 ||
             std::memcmp(back.name().value(), g.name().value(),
                         static_cast<size_t>(g.name().length())) == 0);

  decodeBothForms<ZtGroupAccess>(bytes.get(), n);
  decodeBothForms<ZtGroupAccessList>(bytes.get(), n);
  decodeBothForms<ZtAccess>(bytes.get(), n);
  decodeBothForms<ZtAccessList>(bytes.get(), n);
  decodeBothForms<ZtPassword>(bytes.get(), n);
  decodeBothForms<ZtPasswordList>(bytes.get(), n);
  return 0;
}
