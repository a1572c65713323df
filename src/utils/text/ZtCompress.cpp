#include "utils/text/ZtCompress.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <new>

char* ZtCompress::compact(int& length, char* data, int size) {
  length = 0;
  if (size < 0 || (size > 0 && data == nullptr)) return nullptr;
  // 2 x size + 12 is the room the wire format has always allowed; computed in
  // 64 bits so that no size can overflow it, and never below what zlib needs.
  uint64_t room = 2 * static_cast<uint64_t>(size) + 12;
  room = std::max<uint64_t>(room, compressBound(static_cast<uLong>(size)));
  char* out = new (std::nothrow) char[room];
  if (out == nullptr) return nullptr;
  uLongf outLen = static_cast<uLongf>(room);
  int rc = compress(reinterpret_cast<Bytef*>(out), &outLen,
                    reinterpret_cast<const Bytef*>(data), static_cast<uLong>(size));
  if (rc != Z_OK || outLen > static_cast<uLongf>(INT32_MAX)) {
    delete[] out;
    return nullptr;
  }
  length = static_cast<int>(outLen);
  return out;
}

char* ZtCompress::uncompact(int& length, char* data, int size) {
  if (length < 0 || length > kMaxInflated) return nullptr;
  if (size < 0 || (size > 0 && data == nullptr)) return nullptr;
  // One spare byte so that an empty result still has an array to answer.
  char* out = new (std::nothrow) char[static_cast<size_t>(length) + 1];
  if (out == nullptr) return nullptr;
  // Room for exactly the stated size: zlib answers Z_BUF_ERROR when the data
  // would inflate to more, and a shorter result is caught below, so the
  // caller never reads bytes that inflation did not write.
  uLongf outLen = static_cast<uLongf>(length);
  int rc = uncompress(reinterpret_cast<Bytef*>(out), &outLen,
                      reinterpret_cast<const Bytef*>(data), static_cast<uLong>(size));
  if (rc != Z_OK || outLen != static_cast<uLongf>(length)) {
    delete[] out;
    return nullptr;
  }
  return out;
}
