#include "utils/transport/ZtFrame.h"

#include <zlib.h>

void ZtFrame::putInt32(unsigned char* p, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  p[0] = static_cast<unsigned char>(u >> 24);
  p[1] = static_cast<unsigned char>(u >> 16);
  p[2] = static_cast<unsigned char>(u >> 8);
  p[3] = static_cast<unsigned char>(u);
}

int32_t ZtFrame::getInt32(const unsigned char* p) {
  uint32_t u = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
  return static_cast<int32_t>(u);
}

void ZtFrame::streamHeader(unsigned char* out, int compressed, int length) {
  out[0] = kMarker;
  putInt32(out + 1, compressed);
  putInt32(out + 5, length);
}

int ZtFrame::checkStreamHeader(const unsigned char* header, int got, int64_t maxLength,
                               int& compressed, int& length) {
  if (got >= 1 && header[0] != kMarker) return 18;
  if (got >= 5) {
    compressed = getInt32(header + 1);
    if (compressed <= 0) return 20;
    // zlib's compress never writes more than compressBound of its input.
    if (compressed > static_cast<int64_t>(compressBound(static_cast<uLong>(maxLength)))) return 14;
  }
  if (got >= 9) {
    length = getInt32(header + 5);
    if (length <= 0) return 20;
    if (length > maxLength) return 14;
  }
  return 0;
}

int ZtFrame::readDatagram(const unsigned char* data, int n, int64_t maxLength, int& length) {
  if (n <= kDatagramHeader) return 30;
  if (data[0] != kMarker) return 31;
  int32_t declared = getInt32(data + 1);
  length = declared;
  if (static_cast<int64_t>(declared) + kDatagramHeader >= kDatagramLimit) {
    length = -1;
    return 29;
  }
  if (declared <= 0) return 30;
  if (declared > maxLength || declared > n - kDatagramHeader) return 29;
  return 0;
}
