// zlib bodies as a peer sends them: a stated inflated size, then the
// compressed bytes.  Properties: uncompact answers exactly the stated size
// or nothing; compact then uncompact gives the input back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "utils/text/ZtCompress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > 65536) return 0;
  int stated = static_cast<int>((uint32_t(data[0]) << 24) | (uint32_t(data[1]) << 16) |
                                (uint32_t(data[2]) << 8) | data[3]);
  // Keep the fuzzer's memory bounded; the size checks are what is tested.
  if (stated > (1 << 24)) stated = -stated;
  const int n = static_cast<int>(size - 4);
  std::unique_ptr<char[]> body(new char[n ? n : 1]);
  std::memcpy(body.get(), data + 4, n);

  int length = stated;
  char* out = ZtCompress::uncompact(length, body.get(), n);
  if (length != stated) abort();
  delete[] out;

  int packed = 0;
  char* z = ZtCompress::compact(packed, body.get(), n);
  if (!z) abort();
  int back = n;
  char* plain = ZtCompress::uncompact(back, z, packed);
  if (!plain || back != n || std::memcmp(plain, body.get(), n) != 0) abort();
  delete[] plain;
  delete[] z;
  return 0;
}
