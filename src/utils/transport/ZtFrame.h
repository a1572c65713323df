#ifndef ZT_FRAME_H
#define ZT_FRAME_H

#include <cstdint>

// The two framed wire shapes of the transport, apart from any socket, so
// that their rules can be read and tested on bytes alone.  All integers are
// big-endian signed 32-bit values.
//
//   stream frame:   marker 2, compressed length, uncompressed length, the
//                   body as one zlib stream of the compressed length;
//   datagram frame: marker 2, body length, the body (not compressed).
//
// The header checks answer the connection's error numbers, so that a
// reader reports the same number whichever way its bytes arrived.
class ZtFrame {
 public:
  static const unsigned char kMarker = 2;
  static const int kStreamHeader = 9;
  static const int kDatagramHeader = 5;
  // A datagram frame, header included, stays below this size.
  static const int kDatagramLimit = 65535;

  static void putInt32(unsigned char* p, int32_t v);
  static int32_t getInt32(const unsigned char* p);

  // Writes the 9 header bytes of a stream frame.
  static void streamHeader(unsigned char* out, int compressed, int length);

  // Checks the first got bytes (0 to 9) of a stream frame header, each
  // field as soon as all its bytes are there, against maxLength, the
  // largest uncompressed body accepted.  Answers 0 while nothing is wrong,
  // 18 for a marker other than 2, 20 for a length of 0 or below, 14 for a
  // length beyond what maxLength allows (the compressed length may exceed
  // it by what zlib adds to incompressible data).  compressed and length
  // are set once their bytes are there.
  // maxStated, when 0 or above, bounds the uncompressed length instead (a
  // reader that never inflates more than maxLength of a larger body).
  static int checkStreamHeader(const unsigned char* header, int got, int64_t maxLength,
                               int& compressed, int& length, int64_t maxStated = -1);

  // Reads one received datagram of n bytes.  Answers 0 and sets length to
  // the body length, the body starting at data + 5; otherwise the error
  // number: 30 for 5 bytes or fewer or a length of 0 or below, 31 for a
  // marker other than 2, 29 for a length that would make the frame 65535
  // bytes or more (length is then -1), for one beyond maxLength, and for
  // one beyond the bytes that arrived.  length is the declared length in
  // every other case of failure once the header was read.
  static int readDatagram(const unsigned char* data, int n, int64_t maxLength, int& length);
};

#endif
