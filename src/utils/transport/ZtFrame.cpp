/*
 * Builds and checks the headers of the frames: 32-bit integers stored big-endian, the nine-byte
 * stream header (marker, compressed size, inflated length), and the datagram header check, each
 * answering 0 or an error number.
 */
#include "utils/transport/ZtFrame.h"

#include <zlib.h>

#include "utils/diag/ZtErrorNumbers.h"

// Most significant byte first, so 258 is written as 00 00 01 02; getInt32 reads it back the same
// way.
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

// Checks only the fields the first got bytes fully hold, so a partial header can be checked early;
// a negative maxStated means maxLength bounds the length.
int ZtFrame::checkStreamHeader(const unsigned char* header, int got, int64_t maxLength,
                               int& compressed, int& length, int64_t maxStated) {
  if (got >= 1 && header[0] != kMarker) return ZtErr::TcpVersion;
  if (got >= 5) {
    compressed = getInt32(header + 1);
    if (compressed <= 0) return ZtErr::TcpNoData;
    // zlib's compress never writes more than compressBound of its input.
    if (compressed > static_cast<int64_t>(compressBound(static_cast<uLong>(maxLength)))) return ZtErr::NoMemory;
  }
  if (got >= 9) {
    length = getInt32(header + 5);
    if (length <= 0) return ZtErr::TcpNoData;
    if (length > (maxStated >= 0 ? maxStated : maxLength)) return ZtErr::NoMemory;
  }
  return 0;
}

int ZtFrame::readDatagram(const unsigned char* data, int n, int64_t maxLength, int& length) {
  if (n <= kDatagramHeader) return ZtErr::UdpBlank;
  if (data[0] != kMarker) return ZtErr::UdpVersion;
  int32_t declared = getInt32(data + 1);
  length = declared;
  // The sum is taken in 64 bits so a declared size near the int32 maximum cannot overflow.
  if (static_cast<int64_t>(declared) + kDatagramHeader >= kDatagramLimit) {
    length = -1;
    return ZtErr::UdpLength;
  }
  if (declared <= 0) return ZtErr::UdpBlank;
  // The body must also fit in the bytes actually received after the header.
  if (declared > maxLength || declared > n - kDatagramHeader) return ZtErr::UdpLength;
  return 0;
}
